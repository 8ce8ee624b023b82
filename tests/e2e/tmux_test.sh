#!/usr/bin/env bash
# Runs the real program in tmux at 80x25 as a user would: it starts, shows
# its screen, quits through its menu and leaves the terminal as it found it;
# Ctrl-Z and fg under make as `make run` starts it; SIGHUP from another
# program; a terminal without cursor addressing.
set -u
binary=$1
top=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$(dirname "$0")/tmux_lib.sh"
tmux_test_begin zorbeltest
mkdir -p "$work/c"
start_program "cd \"$work/c\"
env -u COMSPEC DOSDRIVE_C=\"$work/c\" DOSCLOCK=\"1990-05-03 12:05:09\" DOSSOUND=off \"$binary\""
keys Enter
wait_for "QUIT to DOS" 10 || fail "no main menu"
# Dos Shell: the command interpreter on a plain terminal, then the identical
# main menu again (the clock aside).  The characters are compared here; the
# headless Dos Shell test compares every cell's colours.
screen_without_clock() { screen | sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/CLOCK/g'; }
keys Down Down Down Down Down Down
sleep 0.3
before=$(screen_without_clock)
keys Enter
wait_for "Type 'EXIT' to return to Zorbel" 10 || fail "no Dos Shell text"
wait_for 'C:\>' 10 || fail "no interpreter prompt"
keys "dir" Enter
wait_for "bytes free" 10 || fail "DIR did not list C:"
screen_has " Directory of C:\\" || fail "no Directory of C:\\"
keys "exit" Enter
wait_for "QUIT to DOS" 10 || fail "no main menu after EXIT"
sleep 0.3
after=$(screen_without_clock)
[ "$before" = "$after" ] || fail "the main menu came back different: $(diff <(echo "$before") <(echo "$after"))"
# The keys work as before: the bar goes down past Import a Collection to
# QUIT to DOS, Enter leaves.
keys Down Down Enter
wait_for "DONE" 10 || fail "the program did not end on QUIT to DOS"
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
screen_has "Please remember to backup your data files" || fail "no reminder on the terminal"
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

# Ctrl-Z and fg in an interactive shell, the program started by make through
# the run script as `make run` does: the whole job stops and the shell has
# the terminal; fg brings the program back, running, with its screen.
printf '.PHONY: run\nrun:\n\tbash %s/tools/run.sh %s\n' "$top" "$binary" > "$work/Makefile"
cat > "$work/rc" <<EOS
PS1='READY\$ '
EOS
tmux $sock new-session -d -s j -x 80 -y 25 "env -i PATH=$PATH HOME=$work TERM=$TERM bash --rcfile $work/rc -i" \
  || fail "tmux did not start"
wait_in j 'READY$' 10 || fail "no shell prompt"
tmux $sock send-keys -t j "stty -g > $work/j.before; echo \$\$ > $work/j.shell" Enter
tmux $sock send-keys -t j "DOSDRIVE_C=$work/c DOSDRIVE_A=$work/c DOSCLOCK='1990-05-03 12:05:09' DOSSOUND=off make -s -f $work/Makefile run" Enter
wait_in j "Zorbel" 10 || fail "no title screen under make"
tmux $sock send-keys -t j Enter
wait_in j "QUIT to DOS" 10 || fail "no main menu under make"
make_pid=$(pgrep -P "$(cat "$work/j.shell")" make)
prog=$(pgrep -P "$make_pid")
[ -n "$prog" ] || fail "the program is not make's child"
[ "$(ps -o pgid= -p "$prog")" = "$(ps -o pgid= -p "$make_pid")" ] || fail "the program left the job's process group"
state_of() { ps -o stat= -p "$1" | cut -c1; }
tmux $sock send-keys -t j C-z
for _ in $(seq 1 50); do [ "$(state_of "$prog")$(state_of "$make_pid")" = TT ] && break; sleep 0.1; done
[ "$(state_of "$prog")$(state_of "$make_pid")" = TT ] || fail "Ctrl-Z did not stop the job: $(state_of "$prog")$(state_of "$make_pid")"
wait_in j "Stopped" 10 || fail "the shell did not get the terminal back"
[ "$(tmux $sock display -p -t j '#{alternate_on}')" = 0 ] || fail "still on the alternate screen after Ctrl-Z"
tmux $sock send-keys -t j "fg" Enter
wait_in j "QUIT to DOS" 10 || fail "no redraw after fg"
for _ in $(seq 1 50); do [ "$(state_of "$prog")" != T ] && break; sleep 0.1; done
[ "$(state_of "$prog")" != T ] || fail "the program stayed stopped after fg"
tmux $sock send-keys -t j q
for _ in $(seq 1 50); do kill -0 "$prog" 2>/dev/null || break; sleep 0.1; done
kill -0 "$prog" 2>/dev/null && fail "the program did not end on Q after fg"
tmux $sock send-keys -t j "stty -g > $work/j.after; echo JOB''DONE" Enter
wait_in j "JOBDONE" 10 || fail "no shell after the program ended"
cmp -s "$work/j.before" "$work/j.after" || fail "terminal modes not restored after Ctrl-Z and fg"

# SIGHUP and SIGTERM from another program while the terminal is still there:
# the program leaves with 128 + the signal's number, without the backup
# reminder, and the terminal is given back (modes, normal screen, cursor).
for sig in HUP TERM; do
  code=$([ $sig = HUP ] && echo 129 || echo 143)
  cat > "$work/sig.sh" <<EOS
cd "$work/c"
stty -g > "$work/$sig.before"
echo \$\$ > "$work/$sig.shell"
DOSDRIVE_C="$work/c" DOSSOUND=off "$binary"
echo "exit=\$?" > "$work/$sig.exit"
stty -g > "$work/$sig.after"
echo SIGDONE
exec sleep 30
EOS
  tmux $sock new-session -d -s "g$sig" -x 80 -y 25 "bash $work/sig.sh" || fail "tmux did not start"
  wait_in "g$sig" "Zorbel" 10 || fail "no title screen"
  tmux $sock send-keys -t "g$sig" Enter
  wait_in "g$sig" "QUIT to DOS" 10 || fail "no main menu"
  kill -$sig "$(pgrep -P "$(cat "$work/$sig.shell")")"
  wait_in "g$sig" "SIGDONE" 10 || fail "the program did not leave on SIG$sig"
  grep -q "exit=$code" "$work/$sig.exit" || fail "SIG$sig exit code: $(cat "$work/$sig.exit")"
  cmp -s "$work/$sig.before" "$work/$sig.after" || fail "terminal modes not restored after SIG$sig"
  [ "$(tmux $sock display -p -t "g$sig" '#{alternate_on}')" = 0 ] || fail "still on the alternate screen after SIG$sig"
  [ "$(tmux $sock display -p -t "g$sig" '#{cursor_flag}')" = 1 ] || fail "cursor hidden after SIG$sig"
  tmux $sock capture-pane -p -t "g$sig" | grep -qF "Please remember" && fail "backup reminder after SIG$sig"
done

# TERM=dumb: refused with the same message as an unset TERM.
cat > "$work/dumb.sh" <<EOS
cd "$work/c"
TERM=dumb "$binary" 2> "$work/dumb.err"; echo "exit=\$?" > "$work/dumb.exit"
env -u TERM "$binary" 2> "$work/unset.err"
echo DUMBDONE
exec sleep 30
EOS
tmux $sock new-session -d -s d -x 80 -y 25 "bash $work/dumb.sh" || fail "tmux did not start"
wait_in d "DUMBDONE" 10 || fail "TERM=dumb was not refused"
grep -q "exit=1" "$work/dumb.exit" || fail "TERM=dumb exit code: $(cat "$work/dumb.exit")"
grep -q "cannot be used" "$work/dumb.err" || fail "TERM=dumb message: $(cat "$work/dumb.err")"
[ "$(sed 's/TERM=[a-z]*/TERM=/' "$work/dumb.err")" = "$(cat "$work/unset.err")" ] \
  || fail "TERM=dumb and an unset TERM get different messages"
echo "7 passed, 0 failed"
