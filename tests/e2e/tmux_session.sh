# Sourced by the tmux tests with the name of their tmux server: a work
# folder and the server, both gone at exit, and the helpers that read the
# pane of the session "t".
work=$(mktemp -d)
sock="-L ${1:?tmux server name}$$"
trap 'tmux $sock kill-server 2>/dev/null; rm -rf "$work"' EXIT
export TERM=xterm-256color
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux $sock capture-pane -p -t t 2>/dev/null; exit 1; }
wait_for() {  # text, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    tmux $sock capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
