# Helpers of the tmux tests, sourced after $sock is set: the session "t"'s
# screen on failure, and waiting for a text on it.
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux $sock capture-pane -p -t t 2>/dev/null; exit 1; }
wait_for() {  # text, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    tmux $sock capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
