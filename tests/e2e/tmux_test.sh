#!/usr/bin/env bash
# Runs the real program in tmux at 80x25 as a user would: it starts, shows
# its screen, quits through its menu and leaves the terminal as it found it.
set -u
binary=$1
work=$(mktemp -d)
trap 'tmux -L "zorbeltest$$" kill-server 2>/dev/null; rm -rf "$work"' EXIT
export TERM=xterm-256color
sock="-L zorbeltest$$"
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux $sock capture-pane -p -t t 2>/dev/null; exit 1; }
wait_for() {  # text, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    tmux $sock capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
mkdir -p "$work/c"
cat > "$work/session.sh" <<EOS
cd "$work/c"
stty -g > "$work/stty.before"
env -u COMSPEC DOSDRIVE_C="$work/c" DOSCLOCK="1990-05-03 12:05:09" DOSSOUND=off "$binary"
echo "exit=\$?" > "$work/exit"
stty -g > "$work/stty.after"
echo DONE
exec sleep 30
EOS
tmux $sock -f /dev/null new-session -d -s t -x 80 -y 25 "bash $work/session.sh" || fail "tmux did not start"
wait_for "Zorbel" 10 || fail "no title screen"
tmux $sock send-keys -t t Enter
wait_for "QUIT to DOS" 10 || fail "no main menu"
# Dos Shell: the command interpreter on a plain terminal, then the identical
# main menu again (the clock aside).
screen_without_clock() { tmux $sock capture-pane -p -e -t t | sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/CLOCK/g'; }
tmux $sock send-keys -t t Down Down Down Down Down Down
sleep 0.3
before=$(screen_without_clock)
tmux $sock send-keys -t t Enter
wait_for "Type 'EXIT' to return to Zorbel" 10 || fail "no Dos Shell text"
wait_for 'C:\>' 10 || fail "no interpreter prompt"
tmux $sock send-keys -t t "dir" Enter
wait_for "bytes free" 10 || fail "DIR did not list C:"
tmux $sock capture-pane -p -t t | grep -qF " Directory of C:\\" || fail "no Directory of C:\\"
tmux $sock send-keys -t t "exit" Enter
wait_for "QUIT to DOS" 10 || fail "no main menu after EXIT"
sleep 0.3
after=$(screen_without_clock)
[ "$before" = "$after" ] || fail "the main menu came back different: $(diff <(echo "$before") <(echo "$after"))"
# The keys work as before: the bar goes down to QUIT to DOS, Enter leaves.
tmux $sock send-keys -t t Down Enter
wait_for "DONE" 10 || fail "the program did not end on QUIT to DOS"
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
tmux $sock capture-pane -p -t t | grep -qF "Please remember to backup your data files" || fail "no reminder on the terminal"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored"
[ "$(tmux $sock display -p -t t '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"

# A closed terminal (SIGHUP): the program leaves within a second, without spinning.
cat > "$work/hup.sh" <<EOS
cd "$work/c"
echo \$\$ > "$work/pid"
exec env DOSDRIVE_C="$work/c" DOSSOUND=off "$binary"
EOS
tmux $sock new-session -d -s h -x 80 -y 25 "bash $work/hup.sh" || fail "tmux did not start"
for _ in $(seq 1 50); do [ -s "$work/pid" ] && break; sleep 0.1; done
pid=$(cat "$work/pid")
sleep 1
tmux $sock kill-session -t h
for _ in $(seq 1 10); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fail "still running a second after its terminal closed"; fi
echo "3 passed, 0 failed"
