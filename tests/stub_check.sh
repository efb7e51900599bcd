#!/bin/sh
# The stub that velk-pack ships must start on any x86-64 Linux: a static
# program (no program interpreter, no dynamic section, so no shared library
# to find) that stays small, since every installer carries it.
# Usage: stub_check.sh STUB
set -eu
# readelf's words, not a translation of them.
export LC_ALL=C
stub=$1
fail=0
complain() {
  echo "$stub: $*" >&2
  fail=1
}

headers=$(readelf -h "$stub")
echo "$headers" | grep -q 'Class: *ELF64' || complain "not a 64-bit ELF program"
echo "$headers" | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
  complain "not an x86-64 program"

segments=$(readelf -lW "$stub")
if echo "$segments" | grep -q '^ *INTERP '; then
  complain "asks for a program interpreter:"
  echo "$segments" | grep 'interpreter' >&2
fi
if echo "$segments" | grep -q '^ *DYNAMIC '; then
  complain "has a dynamic segment"
fi
if ! readelf -d "$stub" | grep -q 'no dynamic section'; then
  complain "has a dynamic section; it needs:"
  readelf -d "$stub" | grep NEEDED >&2 || true
fi

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$stub"
size=$(wc -c <"$stripped")
echo "stripped size: $size bytes"
[ "$size" -le 65536 ] || complain "$size bytes stripped, over 64 KiB"
exit "$fail"
