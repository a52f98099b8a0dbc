#!/usr/bin/env bash
# The demo: a private machine root with a suite installed by the stand-ins, a
# reference update server with a newer release, and the programs at work.
# The same steps run the Windows programs under Wine (./run demo-windows), which
# sets DEMO_RUNNER (the loader every program is run with), DEMO_EXE (".exe")
# and DEMO_CODEPAGE (the system code page of the programs there, in which the
# updater writes its log and its language template).
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
RUNNER=${DEMO_RUNNER:-}
EXE=${DEMO_EXE:-}
CODEPAGE=${DEMO_CODEPAGE:-}
ROOT=$(mktemp -d /tmp/lumitrack-demo.XXXXXX)

# What every program is started with (a command, so that $! is the program).
RUN=()
[ -z "$RUNNER" ] || RUN=("$RUNNER")
# A path as the programs see it: under Wine through its Z: drive, the root of
# the file system in every prefix.
host_path() { if [ -n "$RUNNER" ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
# Text in that code page as UTF-8, and the other way round.
as_utf8() { if [ -n "$CODEPAGE" ]; then iconv -c -f "$CODEPAGE" -t UTF-8; else cat; fi; }
in_codepage() { if [ -n "$CODEPAGE" ]; then printf '%s' "$1" | iconv -f UTF-8 -t "$CODEPAGE"; else printf '%s' "$1"; fi; }

SUITE_SIM=$BUILD/tools/suite-sim/suite-sim$EXE
UPDATE_SERVER=$BUILD/tools/update-server/update-server$EXE
UPDATE_CHECK=$BUILD/tools/update-check/update-check$EXE
UPDATER=$BUILD/update/app/update$EXE
WEBBRIDGE=$BUILD/webbridge/webbridge$EXE
WIN_SEND=$BUILD/platform/win_send$EXE

export LUMITRACK_SYSROOT
LUMITRACK_SYSROOT=$(host_path "$ROOT")
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$ROOT"; }
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }
# Log lines without their time stamp; lines that continue a message (the
# server's answer) have none and stay whole.
unstamp() { sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //'; }

SUITE="$ROOT/drives/c/Program Files/Zu ZE Zivud"
step "machine root $ROOT: install the Zu edition 3.0.0.1 (stand-in programs)"
mkdir -p "$ROOT/drives/c"
printf "[System]\r\nWindowsVersion=6.1\r\n" > "$ROOT/machine.ini"   # a Windows 7 machine
"${RUN[@]}" "$SUITE_SIM" install --root "$(host_path "$ROOT")" --edition 1 --dir "$(host_path "$SUITE")" --version 3.0.0.1
ls "$SUITE" | indent

step "publish release 3.1.0.0 on the reference update server"
mkdir -p "$ROOT/release/Bin"
printf 'new suite files\n' > "$ROOT/release/Bin/readme.txt"
cp "$SUITE_SIM" "$ROOT/release/Setup.exe"
printf '<html><body><h1>3.1.0.0</h1><ul><li>更稳定的连接</li><li>Faster downloads</li></ul></body></html>' \
  > "$ROOT/changelog.html"
"${RUN[@]}" "$UPDATE_SERVER" publish --root "$(host_path "$ROOT/server")" --edition 1 --version 3.1.0.0 \
  --from-folder "$(host_path "$ROOT/release")" --changelog "$(host_path "$ROOT/changelog.html")" --p2p 0 | indent
"${RUN[@]}" "$UPDATE_SERVER" serve --root "$(host_path "$ROOT/server")" --port 0 > "$ROOT/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 300); do grep -q 'listening on' "$ROOT/server.out" && break; sleep 0.1; done
URL=$(sed -n 's/.*listening on //p' "$ROOT/server.out")
echo "   serving on $URL"

printf '[1]\r\nUpdateServer=%s\r\n' "$URL" > "$SUITE/Servers.ini"
mkdir -p "$SUITE/Logs"
# A Linux tool: the Windows build has none.
if [ -f "$UPDATE_CHECK" ]; then
  step "the updater's check, run from the suite folder (Servers.ini points at the server)"
  cp "$UPDATE_CHECK" "$SUITE/"
  "$SUITE/update-check" | indent || true
  echo "   -- its log, $SUITE/Logs/update.txt:"
  unstamp < "$SUITE/Logs/update.txt" | indent
  echo "   -- server counters: $(curl -s "$URL/_counters" | tr '\n' ' ')"
fi

if [ -f "$UPDATER" ]; then
  step "update /language: the built-in language template"
  cp "$UPDATER" "$SUITE/update.exe"
  "${RUN[@]}" "$SUITE/update.exe" /language 2>/dev/null | as_utf8 | head -5 | indent
fi

if [ -f "$WEBBRIDGE" ]; then
  step "webbridge: a web page asks the local JSONP port for the suite, and hands it a message"
  mkdir -p "$ROOT/suite-sim"
  printf '[DoRevide.exe]\r\nRunMs=2000\r\n' > "$ROOT/suite-sim/control.ini"   # the started suite ends by itself
  "${RUN[@]}" "$WEBBRIDGE" > "$ROOT/bridge.out" 2>&1 &
  BRIDGE_PID=$!
  PORT=
  for _ in $(seq 50); do
    for p in 59191 59291 59391 59491 59591; do
      curl -s -o /dev/null "http://127.0.0.1:$p/" 2>/dev/null && { PORT=$p; break 2; }
    done
    sleep 0.1
  done
  if [ -n "$PORT" ]; then
    echo "   GET http://127.0.0.1:$PORT/?jsoncallback=show ->"
    curl -s -i "http://127.0.0.1:$PORT/?jsoncallback=show" | indent
    curl -s -o /dev/null "http://127.0.0.1:$PORT/jsonp/message.php?msg_body=open%20app;id=42&jsoncallback=x"
    started() { grep -s '"program":"DoRevide.exe"' "$ROOT/suite-sim/record.jsonl" | grep '"event":"start"'; }
    for _ in $(seq 100); do started > /dev/null && break; sleep 0.1; done
    echo "   the suite's main program was started with:"
    started | sed 's/.*"argv":\(\[[^]]*\]\).*/\1/' | indent || echo "   (not started)"
  else
    echo "   the bridge did not answer on any of its ports"
  fi
  kill "$BRIDGE_PID" 2>/dev/null || true
  sleep 2
fi

step "a whole update, as the user sees it"
# The updater lives in the suite's folder; its texts come from the language
# pack, which /language writes.
cp "$UPDATER" "$SUITE/update.exe"
LANG_FILE="$SUITE/Products/Zu/Language/zh-CN.lang"
mkdir -p "$(dirname "$LANG_FILE")" "$SUITE/updateTest"
# A UTF-8 file; the template comes in the system code page.
"${RUN[@]}" "$SUITE/update.exe" /language 2>/dev/null | as_utf8 > "$LANG_FILE"
PICTURES="$BUILD/demo-pictures"
rm -rf "$PICTURES"; mkdir -p "$PICTURES"
export LUMITRACK_PANEL_PICTURES
LUMITRACK_PANEL_PICTURES=$(host_path "$PICTURES")
# The release is incremental: its files are copied over the installed ones.
printf 'new suite files, 3.1.0.0\n' > "$ROOT/release/Bin/readme.txt"
printf 'settings of 3.1.0.0\n' > "$ROOT/release/Settings.ini"
rm -f "$ROOT/release/Setup.exe"
printf '<html><body><h1>3.1.1.0</h1><ul><li>更稳定的连接</li><li>Settings kept across updates</li></ul></body></html>' \
  > "$ROOT/changelog-3.1.1.0.html"
"${RUN[@]}" "$UPDATE_SERVER" publish --root "$(host_path "$ROOT/server")" --edition 1 --version 3.1.1.0 \
  --from-folder "$(host_path "$ROOT/release")" --changelog "$(host_path "$ROOT/changelog-3.1.1.0.html")" \
  --update-type 1 | indent
# The suite's version record: DisplayVersion of its uninstall key.
version() { awk '/17E82814-95A9-477D-935E-74B82513E787/ {key = 1} key && /DisplayVersion/ {print; exit}' \
  "$ROOT/registry/HKLM.reg" | cut -d'"' -f4; }
echo "   installed version before: $(version)"
(cd "$SUITE" && find . -type f ! -path './Logs/*' -printf '%P %s\n' | sort) > "$ROOT/files.before"
LOG="$SUITE/Logs/update.txt"
: > "$LOG"
wait_for_log() {  # text, seconds
  local spelt; spelt=$(in_codepage "$1")
  for _ in $(seq $(($2 * 10))); do grep -qF "$spelt" "$LOG" && return 0; sleep 0.1; done
  echo "   (the updater did not log \"$1\" within $2 s)"; return 1
}

# The Wine demo starts an X server of its own when there is no display, and
# says so in DEMO_ATTENDED.
if [ -n "${DEMO_ATTENDED-${DISPLAY:-}}" ]; then
  echo "   A display is there: the panel waits for you. Click 立即升级 (update now) to go on."
  "${RUN[@]}" "$SUITE/update.exe" || true
else
  echo "   No display: ${DEMO_RENDERER:-the offscreen platform} renders the panel; test markers answer for the user."
  echo "   1) the panel shows the change log; the user closes it from the tray menu (nothing is recorded)"
  "${RUN[@]}" "$SUITE/update.exe" > /dev/null 2>&1 &
  UPDATER_PID=$!
  for _ in $(seq 600); do [ -s "$PICTURES/change-log.png" ] && break; sleep 0.1; done
  "${RUN[@]}" "$WIN_SEND" message UpdateSDF14D1F756S1F7A81 273 32772 0 > /dev/null || true
  wait "$UPDATER_PID" || true
  echo "   2) the suite is running: after the download the panel asks to close it; the user chooses later"
  printf '[DoRevide.exe]\r\nRunMs=2000\r\n[Zu ZE Zivud.exe]\r\nRunMs=600000\r\n' > "$ROOT/suite-sim/control.ini"
  "${RUN[@]}" "$SUITE/Zu ZE Zivud.exe" > /dev/null 2>&1 &
  LAUNCHER_PID=$!
  touch "$SUITE/updateTest/updateNow.txt"
  "${RUN[@]}" "$SUITE/update.exe" /test > /dev/null 2>&1 &
  UPDATER_PID=$!
  if wait_for_log "显示用户确认界面隐藏其他窗口" 120; then
    sleep 0.5
    # The tray menu's exit closes the panel, as its close button would.
    "${RUN[@]}" "$WIN_SEND" message UpdateSDF14D1F756S1F7A81 273 32772 0 > /dev/null || true
  fi
  wait "$UPDATER_PID" || true
  kill "$LAUNCHER_PID" 2>/dev/null || true; wait "$LAUNCHER_PID" 2>/dev/null || true
  grep -o 'DOWN_OVER=[a-z]*' "$ROOT/Users/Public/Documents/Zu ZE Zivud/Update/deploy.ini" 2>/dev/null | sed 's/^/   kept for later: /' || true
  echo "   3) the next run: the suite is closed; the kept package is installed without downloading it again"
  "${RUN[@]}" "$SUITE/update.exe" /test > /dev/null 2>&1 || true
fi
echo "   installed version after:  $(version)"
(cd "$SUITE" && find . -type f ! -path './Logs/*' -printf '%P %s\n' | sort) > "$ROOT/files.after"
echo "   files added or replaced in the suite folder:"
comm -13 "$ROOT/files.before" "$ROOT/files.after" | grep -v '^updateTest\|^update.exe' | cut -d' ' -f1 | indent
echo "   the suite was started again with: $(grep '"program":"DoRevide.exe"' "$ROOT/suite-sim/record.jsonl" | grep '"event":"start"' | tail -1 | sed 's/.*"argv":\(\[[^]]*\]\).*/\1/')"
echo "   feedback the server received:"
sed 's/&info=\([^|]*\).*/ \1/' "$ROOT/server/feedback.log" 2>/dev/null | indent
echo "   the updater's log (from the check on):"
as_utf8 < "$LOG" | sed -n '/检查更新/,$p' | grep -v '强制进程退出操作\|查找到需要kill\|多线程进度' | unstamp | indent

step "a package whose checksum does not match is refused (error screen)"
DOCS="$ROOT/Users/Public/Documents/Zu ZE Zivud/Update"
mkdir -p "$DOCS"
# A local copy of the answer with a wrong check code ("/noexistv5" reads it).
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<UpdateInfo><NeedUpdate>1</NeedUpdate><VersionCode>3.1.1.0</VersionCode>' > "$DOCS/update.xml"
printf '<UpdateType>1</UpdateType><DownloadUrl>%s/packages/1/3.1.1.0/update_3.1.1.0.zip</DownloadUrl>' "$URL" >> "$DOCS/update.xml"
printf '<CheckCode>00000000000000000000000000000000</CheckCode><Size>%s</Size></UpdateInfo>\r\n' \
  "$(stat -c %s "$ROOT/server/packages/1/3.1.1.0/update_3.1.1.0.zip")" >> "$DOCS/update.xml"
: > "$LOG"
touch "$SUITE/updateTest/updateNow.txt"
"${RUN[@]}" "$SUITE/update.exe" /test /noexistv5 > /dev/null 2>&1 &
UPDATER_PID=$!
# A refused package ends the run by itself; an error screen still up after
# that (a failed download waits for the user) is closed from the tray menu.
if wait_for_log "显示错误界面隐藏其他窗口" 120; then
  for _ in $(seq 200); do kill -0 "$UPDATER_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$UPDATER_PID" 2>/dev/null; then
    echo "   (the error screen stayed up; closed from the tray menu)"
    "${RUN[@]}" "$WIN_SEND" message UpdateSDF14D1F756S1F7A81 273 32772 0 > /dev/null || true
  fi
fi
wait "$UPDATER_PID" || true
as_utf8 < "$LOG" | grep -F -e '校验' -e 'MD5' -e '多线程下载失败' -e 'LTnet Error' | unstamp | indent

step "pictures of the panel's screens"
ls "$PICTURES" | sed "s#^#   $PICTURES/#"
