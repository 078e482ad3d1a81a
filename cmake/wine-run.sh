#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the Windows programs of a cross build under Wine: headless, quiet, in a prefix of the build's
# own ($WINEPREFIX, which the toolchain file sets to <build dir>/wineprefix).
#
#   wine-run.sh PROGRAM [ARG...]   runs the program; its exit status is the script's
#   wine-run.sh --start            makes the prefix if it is missing, starts a wineserver that stays,
#                                  and warms it up (the set-up of the test run)
#   wine-run.sh --stop             stops that wineserver and waits until it is gone (the clean-up)
#
# Why --start: a wineserver and its helper processes started by a test inherit the test's output
# pipe and hold it open after the test has ended, so ctest waits seconds for every test. Started
# here with their output on /dev/null, they serve every later program at once.
set -eu

: "${WINEPREFIX:?WINEPREFIX must name the prefix to run in}"
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;explorer.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# The real loader: the `wine` script wants a 32-bit Wine as well.
wine=${TSLV_WINE:-/usr/lib/wine/wine64}
wineserver=${TSLV_WINESERVER:-wineserver}

quietly() {
  "$@" </dev/null >/dev/null 2>&1
}

# A new prefix takes seconds and prints lines WINEDEBUG cannot hide; make it once, under a lock so
# that programs started together do not make it twice.
ensure_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      quietly "$wine" wineboot -i
      # The registry reaches the prefix's files when the wineserver exits.
      quietly "$wineserver" -w
    fi
  ) 9>"$WINEPREFIX.lock"
}

case "${1:-}" in
  --start)
    ensure_prefix
    # A server still running for this prefix (left by a run that was cut short, or a transient
    # one) would keep the new one from starting: end it first.
    quietly "$wineserver" -k || true
    quietly "$wineserver" -w || true
    quietly "$wineserver" -p
    quietly "$wine" cmd /c exit
    ;;
  --stop)
    quietly "$wineserver" -k || true
    quietly "$wineserver" -w || true
    ;;
  '' | -*)
    echo "usage: wine-run.sh PROGRAM [ARG...] | --start | --stop" >&2
    exit 2
    ;;
  *)
    ensure_prefix
    exec "$wine" "$@"
    ;;
esac
