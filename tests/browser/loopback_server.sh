# Shared by the browser tests (sourced after wait.sh, not run): a loopback
# server that prints the port the system gave it as its first line.
#   loopback_server_start <name> <file prefix> <command...>
#       sets LOOPBACK_PORT; the server writes to <prefix>.port and
#       <prefix>.err only (the caller shows the latter on failure), never to
#       the test's own output: a server left running would hold that open
#       and stall ctest with nothing to show
#   loopback_server_stop      ends the server within 10 s, or fails saying so
#
# The server runs in a process group of its own, so a launcher in front of
# python3 (a version manager's shim, which can take seconds to start under
# load) is ended with it, whether or not it has handed over yet.

loopback_server_start() {
  local name=$1 prefix=$2
  shift 2
  LOOPBACK_NAME=$name LOOPBACK_PORT=
  # A background job of a script leads no group, so setsid needs no fork and
  # $! is the new group's id.
  setsid "$@" > "$prefix.port" 2> "$prefix.err" &
  LOOPBACK_GROUP=$!
  wait_until 60 "the $name did not report its port within 60 s (or ended)" "$LOOPBACK_GROUP" \
    ends_a_line "$prefix.port" || return 1
  read -r LOOPBACK_PORT < "$prefix.port"
}

group_gone() { process_gone "$1" && process_gone "-$1"; }

# A whole line written: the server may still be writing it.
ends_a_line() { [ -s "$1" ] && [ -z "$(tail -c 1 "$1")" ]; }

loopback_server_stop() {
  [ -n "${LOOPBACK_GROUP:-}" ] || return 0
  local group=$LOOPBACK_GROUP
  LOOPBACK_GROUP=
  # The leader too: it may not have made its group yet.
  kill -- "-$group" "$group" 2>/dev/null || true
  if ! wait_until 10 "the $LOOPBACK_NAME did not end within 10 s of SIGTERM" "" group_gone "$group"; then
    kill -9 -- "-$group" "$group" 2>/dev/null || true
    return 1
  fi
  wait "$group" 2>/dev/null || true
}
