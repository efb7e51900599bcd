#!/bin/sh
# The one Wine prefix of a test run (CTest's WinePrefix fixture). "start"
# makes it, the first time only (that takes seconds), starts its wineserver
# for ten minutes past its last program, and has Wine start its system
# processes (services.exe and the like) here: started by a test's first
# program instead, they would hold that test's terminal open as long as the
# server lives. "stop" ends the server and them. Without wine it says so
# and succeeds: the Windows tests then skip, each saying why.
# Usage: wine_prefix.sh start|stop PREFIX WINE
set -eu
action=$1
prefix=$2
wine=$3
if [ -z "$wine" ] || ! command -v "$wine" >/dev/null 2>&1; then
  echo "wine_prefix: wine not found; the Windows tests will be skipped"
  exit 0
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  start)
    # Wine writes its registry out when its server ends: the marker says
    # the prefix is whole.
    if [ ! -f "$prefix/velk-ready" ]; then
      echo "wine_prefix: making $prefix"
      if ! "$wine" wineboot -i </dev/null >/dev/null 2>&1; then
        echo "wine_prefix: wineboot could not make $prefix; the Windows" \
          "tests will be skipped"
        exit 0
      fi
      wineserver -w
      touch "$prefix/velk-ready"
    fi
    # A server left from before may be about to end: this one stays.
    wineserver -k 2>/dev/null || true
    wineserver -p600 </dev/null >/dev/null 2>&1
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
