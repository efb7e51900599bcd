#!/bin/sh
# The one Wine prefix of a test run (CTest's WinePrefix fixture). "start"
# makes it, the first time only (that takes seconds), and starts its
# wineserver, kept for a minute past its last program so that no test
# waits for one, nor holds a terminal that one started under; "stop" ends
# that server. Without wine it says so and succeeds: the Windows tests then
# skip, each saying why.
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
    # Wine writes its registry out lazily: the marker says the prefix is
    # whole.
    if [ ! -f "$prefix/velk-ready" ]; then
      echo "wine_prefix: making $prefix"
      "$wine" wineboot -i >/dev/null 2>&1
      touch "$prefix/velk-ready"
    fi
    wineserver -p60 2>/dev/null || true  # one may be running already
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
