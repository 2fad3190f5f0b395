#!/bin/sh
# Makes the wine prefix for the Windows tests: wineboot, then the font substitutes that render
# Chinese and a virtual desktop of 1024x768 (window closes stay fast, captions are drawn),
# applied while wineserver is stopped. Usage: make_prefix.sh <prefix directory>
set -eu
# wine takes only an absolute prefix.
prefix=$(realpath -m "$1")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
here=$(cd "$(dirname "$0")" && pwd)

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
       LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
unset DISPLAY

# The marker holds the hash of the settings it was made with: changed settings make it anew.
settings=$(cat "$here/prefix.reg" "$0" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$prefix/.vela-ready" 2>/dev/null)" = "$settings" ]; then
  # A proxy configuration that a test set and could not remove (killed at its time-out) would
  # send every later run through it: each run starts from the prefix's direct connection.
  "$wine" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /f >/dev/null 2>&1 || true
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix"
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
"$wine" regedit /S "Z:$(echo "$here/prefix.reg" | tr / '\\')" >/dev/null 2>&1
"$wineserver" -w
echo "$settings" >"$prefix/.vela-ready"
