# Shared by the browser test and the bridge benchmark (sourced, not run):
# a machine root with the suite installed, and the bridge started in it.
#   bridge_make_root <build dir> <root> <product version>
#   bridge_start <build dir> <root>     sets BRIDGE_PID, waits for port 59191
#   bridge_stop
#   bridge_own_network "$0" "$@"   re-runs the script in a network namespace
#                                  of its own, so its fixed ports are free

bridge_own_network() {
  if [ -z "${BRIDGE_OWN_NETWORK:-}" ] && unshare -n true 2>/dev/null; then
    exec env BRIDGE_OWN_NETWORK=1 unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
  fi
}

bridge_make_root() {
  build=$1 root=$2 version=$3
  suite="$root/Program Files/Zu ZE Zivud"
  mkdir -p "$suite" "$root/registry"
  # The recorder stands in for the suite's main program; the version is read
  # from the program file beside it.
  cp "$build/platform/proc_echo" "$suite/DoRevide.exe"
  cp "$build/platform/proc_echo" "$suite/Zu ZE Zivud.exe"
  "$build/platform/stamp_version" "$suite/Zu ZE Zivud.exe" 1.0.0.0 "$version"
  cat > "$root/registry/HKLM.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1]
"InstallLocation"="$suite/"
REG
}

bridge_port_open() {
  (exec 3<>/dev/tcp/127.0.0.1/59191) 2>/dev/null
}

bridge_start() {
  build=$1 root=$2
  if bridge_port_open; then
    echo "port 59191 is already in use" >&2
    return 1
  fi
  (cd "$root" && LUMITRACK_SYSROOT="$root" QT_QPA_PLATFORM=offscreen exec "$build/webbridge/webbridge") &
  BRIDGE_PID=$!
  for _ in $(seq 100); do
    bridge_port_open && return 0
    kill -0 "$BRIDGE_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the bridge did not listen on 59191" >&2
  return 1
}

bridge_stop() {
  [ -n "${BRIDGE_PID:-}" ] || return 0
  kill "$BRIDGE_PID" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$BRIDGE_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$BRIDGE_PID" 2>/dev/null || true
  BRIDGE_PID=
}
