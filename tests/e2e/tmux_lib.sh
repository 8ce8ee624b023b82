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
# Starts the session "t" on an 80x25 screen running the shell line given
# (the program with its settings), then waits for the title screen.  The
# terminal's modes before and after go to $work/stty.before and
# $work/stty.after, the exit code to $work/exit, and "DONE" shows once the
# program has ended.
start_program() {
  cat > "$work/session.sh" <<EOS
stty -g > "$work/stty.before"
$1
echo "exit=\$?" > "$work/exit"
stty -g > "$work/stty.after"
echo DONE
exec sleep 30
EOS
  tmux $sock -f /dev/null new-session -d -s t -x 80 -y 25 "bash $work/session.sh" || fail "tmux did not start"
  wait_for "Zorbel" 10 || fail "no title screen"
}
