#!/usr/bin/env bash
# Runs programs of the Windows build under Wine (Debian's wine64), in a prefix of their own.
#   tools/wine.sh start PREFIX                 a new, empty prefix with its server and system
#                                              processes already running, so that none of them is
#                                              started by a test and holds that test's output
#   tools/wine.sh run PREFIX PROGRAM [ARG...]  runs a Windows program in the prefix (made first,
#                                              with a server that stops by itself, when missing)
#   tools/wine.sh stop PREFIX                  stops the prefix's server and removes the prefix
set -euo pipefail
command=${1:?usage: wine.sh start|run|stop PREFIX [PROGRAM ARG...]}
prefix=${2:?usage: wine.sh start|run|stop PREFIX [PROGRAM ARG...]}
shift 2
wine=${KRV_WINE:-/usr/lib/wine/wine64}
server=${KRV_WINESERVER:-/usr/lib/wine/wineserver}

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No prompt for the .NET and HTML runtimes, no desktop menu entries, and no debugger waiting
# on a program that crashed: it ends, and its test fails at once.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export WINEARCH=win64

# A fresh prefix. Its first session (which writes the prefix) is let run to its end; then a
# server that lingers `linger` seconds after its last program ("" = until stopped) and the
# system processes are started with no terminal and none of the caller's output (Wine's own
# messages go to PREFIX.log). The steps' exit codes say little; the prefix is checked instead.
# With `desktop` set, the desktop is started as well and runs until the server is stopped.
make_prefix() {
  local linger=$1 desktop=${2:-} log="$prefix.log"
  "$server" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  {
    "$wine" wineboot -i || echo "wine.sh: wineboot -i exited with $?"
    "$server" -w || true
    "$server" "-p$linger" || echo "wine.sh: wineserver -p$linger exited with $?"
    "$wine" wineboot || echo "wine.sh: wineboot exited with $?"
    if [ -n "$desktop" ]; then
      # No display here: Wine's null graphics driver gives the desktop that user32 needs. It runs
      # from the start, so that no program of the caller's has to start it.
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || echo "wine.sh: reg exited with $?"
      "$wine" explorer.exe /desktop &
    fi
  } </dev/null >"$log" 2>&1 9>&- # none of them holds the lock of `run` below
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine.sh: no prefix was made in $prefix; Wine said:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  # A mark Wine never rewrites (unlike its registry files), for `run` to tell a made prefix by.
  touch "$prefix/.krv-made"
}

case $command in
  start)
    make_prefix "" desktop
    ;;
  run)
    program=${1:?usage: wine.sh run PREFIX PROGRAM [ARG...]}
    shift
    if [ ! -f "$prefix/.krv-made" ]; then
      mkdir -p "$(dirname "$prefix")"
      exec 9>"$prefix.lock"
      flock 9
      [ -f "$prefix/.krv-made" ] || make_prefix 10
      exec 9>&-
    fi
    # A server of the caller's making would hold the caller's output: start one here unless
    # one runs already (a second one just leaves again).
    "$server" -p10 </dev/null >/dev/null 2>&1 || true
    exec "$wine" "$program" "$@"
    ;;
  stop)
    "$server" -k >/dev/null 2>&1 || true
    rm -rf "$prefix" "$prefix.lock" "$prefix.log"
    ;;
  *)
    echo "wine.sh: unknown command '$command'" >&2
    exit 2
    ;;
esac
