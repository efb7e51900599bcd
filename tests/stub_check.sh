#!/bin/sh
# The stub must stay small and depend on the C library alone.
set -eu
stub=$1
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$stub"
size=$(wc -c <"$stripped")
echo "stripped size: $size bytes"
if [ "$size" -gt 65536 ]; then
  echo "the stub is over 64 KiB" >&2
  exit 1
fi
others=$(ldd "$stub" | grep -v -E 'linux-vdso|libc\.so|ld-linux' || true)
if [ -n "$others" ]; then
  echo "the stub needs more than the C library:" >&2
  echo "$others" >&2
  exit 1
fi
