#!/bin/sh
# What `make install` installs (through cmake --install, with DESTDIR and a
# prefix): velk-pack and its manual page and nothing else, and a velk-pack
# that works from there on its own.
# Usage: install_check.sh BUILD-DIR
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "install_check: $*" >&2
  exit 1
}

DESTDIR="$root/dest" cmake --install "$build" --prefix /opt/velk >/dev/null
pack="$root/dest/opt/velk/bin/velk-pack"
page="$root/dest/opt/velk/share/man/man1/velk-pack.1"
installed=$(cd "$root/dest" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./opt/velk/bin/velk-pack ./opt/velk/share/man/man1/velk-pack.1 " ] ||
  fail "installed: $installed"

[ -x "$pack" ] || fail "$pack is not executable"
"$pack" --version | grep -q '^velk-pack [0-9]' || fail "no version"
mkdir "$root/tree"
echo hello >"$root/tree/A.TXT"
"$pack" build --from "$root/tree" -o "$root/setup" >/dev/null ||
  fail "the installed velk-pack cannot build"
"$pack" verify "$root/setup" >/dev/null || fail "what it built does not verify"

for section in NAME SYNOPSIS COMMANDS SCRIPTS "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH \"*$section" "$page" || fail "the manual page has no $section"
done
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
fi
