#!/usr/bin/env bash
# Runs a cross-built test with a notification area of its own:
#   wine_tray_host.sh RUNNER... PROGRAM [ARGS...]
# (RUNNER...: how every Windows test is run). The run's Wine prefix has the
# null graphics driver, which has no notification area; here an X server
# (Xvfb) with a system tray (trayer) and a prefix on Wine's X11 driver, made
# from the run's own by hard links (its registry files copied: Wine replaces
# them), with a Wine server of its own. Listing the tests needs none of it.
set -uo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
for tool in Xvfb trayer xwininfo wineserver; do
  command -v "$tool" >/dev/null || { echo "wine_tray_host: $tool is missing: run ./run deps (xvfb, trayer, x11-utils, wine)" >&2; exit 1; }
done
base=${WINEPREFIX:-$HOME/.wine}
if [ ! -f "$base/system.reg" ]; then
  echo "wine_tray_host: no Wine prefix at $base to start from: run the tests with ./run test-windows" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-tray-host.XXXXXX") || exit 1
prefix=$(mktemp -d "$base-tray.XXXXXX") || exit 1
XVFB_PID= TRAYER_PID=
# The X server ends politely, so that it takes its lock and socket files away.
cleanup() {
  WINEPREFIX=$prefix wineserver --kill 2>/dev/null
  stop_host
  rm -rf "$prefix" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Polls `command` for up to `tenths` tenths of a second.
within() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

host_runs() { xwininfo -root -tree 2>/dev/null | grep -qF '("panel" "trayer")'; }
stop_host() {
  [ -z "$TRAYER_PID" ] || { kill "$TRAYER_PID"; wait "$TRAYER_PID"; } 2>/dev/null
  [ -z "$XVFB_PID" ] || { kill "$XVFB_PID"; wait "$XVFB_PID"; } 2>/dev/null
  TRAYER_PID= XVFB_PID=
}
# An X server whose display goes before the tray host is up (another server
# of the machine going away with the same number, say) is started again.
start_host() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  XVFB_PID=$!
  within 100 grep -q . "$work/display" || return 1
  export DISPLAY=:$(head -1 "$work/display")
  trayer >"$work/trayer.log" 2>&1 &
  TRAYER_PID=$!
  within 100 host_runs
}
for attempt in 1 2 3; do
  start_host && break
  if [ "$attempt" = 3 ]; then
    echo "wine_tray_host: no tray host on an X server:" >&2; cat "$work/xvfb.log" "$work/trayer.log" >&2; exit 1
  fi
  echo "wine_tray_host: the tray host did not come up on ${DISPLAY:-no display}; starting again" >&2
  stop_host
done

cp -al "$base/." "$prefix/"
for hive in "$base"/*.reg; do cp --remove-destination "$hive" "$prefix/"; done
# The driver is set in the registry file before any Wine program starts: one
# started to change it would bring up the desktop on the null driver.
# Without the value, X11 is the default.
sed -i 's/^"Graphics"=.*$/"Graphics"="x11"/' "$prefix/user.reg"
export WINEPREFIX=$prefix
# Wine's system processes and its desktop process (which the notification
# area belongs to) start here, on no pipe of the test's: started by the test
# they would hold its output open and ctest would wait for them. A shell
# window keeps the desktop for the whole run.
loader=$2
wineserver --persistent
"$loader" wineboot </dev/null >/dev/null 2>&1
"$loader" explorer.exe </dev/null >/dev/null 2>&1 &
desktop_runs() { xwininfo -root -tree 2>/dev/null | grep -qF '("explorer.exe" "explorer.exe")'; }
if ! within 300 desktop_runs; then
  echo "wine_tray_host: Wine's desktop process did not come up on $DISPLAY" >&2; exit 1
fi

export LT_WINE_TRAY_HOST=$DISPLAY
"$@"
