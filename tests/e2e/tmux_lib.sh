# Helpers of the tmux tests.  A test sources this file, then calls
# tmux_test_begin with a name for its tmux server; the helpers work on the
# session "t" of that server unless they take a session.

# Sets $work (a scratch folder) and $sock (the tmux options that reach a
# server of this test's own: NAME and the process id) and TERM; the server
# and the folder go when the test ends.
tmux_test_begin() {  # name
  work=$(mktemp -d)
  sock="-L $1$$"
  trap 'tmux $sock kill-server 2>/dev/null; rm -rf "$work"' EXIT
  export TERM=xterm-256color
}
keys() { tmux $sock send-keys -t t "$@"; }
screen() { tmux $sock capture-pane -p -t t; }
screen_has() { screen | grep -qF -- "$1"; }
fail() { echo "FAIL: $*"; echo "--- screen:"; screen 2>/dev/null; exit 1; }
wait_in() {  # session, text, seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do
    tmux $sock capture-pane -p -t "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
wait_for() { wait_in t "$1" "$2"; }  # text, seconds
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
