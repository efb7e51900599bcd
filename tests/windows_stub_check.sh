#!/bin/sh
# The stubs that velk-pack puts in front of Windows installers must start on
# any 64-bit Windows as they are: console programs that need no DLL but the
# system's own, and that stay small, since every installer carries one.
# Usage: windows_stub_check.sh STUB OBJDUMP STRIP [MAX-KIB]   (64 by default)
set -eu
export LC_ALL=C
stub=$1
objdump=$2
strip=$3
max_kib=${4:-64}
fail=0
complain() {
  echo "$stub: $*" >&2
  fail=1
}

headers=$("$objdump" -p "$stub")
echo "$headers" | grep -q 'file format pei-x86-64' ||
  complain "not a 64-bit Windows program"
echo "$headers" | grep -q 'Subsystem.*(Windows CUI)' ||
  complain "not a console program"
for dll in $(echo "$headers" | sed -n 's/^.*DLL Name: //p'); do
  case $(echo "$dll" | tr 'a-z' 'A-Z') in
    KERNEL32.DLL | MSVCRT.DLL) ;;
    *) complain "needs $dll, which Windows does not bring" ;;
  esac
done

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"$strip" -o "$stripped" "$stub"
size=$(wc -c <"$stripped")
echo "stripped size: $size bytes"
[ "$size" -le $((max_kib * 1024)) ] ||
  complain "$size bytes stripped, over $max_kib KiB"
exit "$fail"
