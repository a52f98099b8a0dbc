# Shared by the browser tests (sourced, not run): waiting on a condition.
#   wait_until <seconds> <what failed> <pid, -group or ""> <command...>
# Polls the command until it succeeds; gives up early when the given process
# (or group) has ended, after one last look, and then says what did not happen.
wait_until() {
  local deadline=$((SECONDS + $1)) what=$2 pid=$3
  shift 3
  while ! "$@"; do
    if [ "$SECONDS" -ge "$deadline" ] || { [ -n "$pid" ] && process_gone "$pid"; }; then
      "$@" && return 0
      echo "FAIL: $what" >&2
      return 1
    fi
    sleep 0.1
  done
}

# For wait_until: the process or process group (a negative id) has ended.
process_gone() { ! kill -0 -- "$1" 2>/dev/null; }
