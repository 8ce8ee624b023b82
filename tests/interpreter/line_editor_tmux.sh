#!/usr/bin/env bash
# The interpreter's prompt on a real terminal (tmux, 80x25): the cursor and
# function keys edit the line as DOS's keys did, their escape sequences
# never land in it, and input from a pipe stays line by line.
set -u
binary=$1
source "$(dirname "$0")/../e2e/tmux_lib.sh"
tmux_test_begin zorcmdtest
mkdir -p "$work/c"
cat > "$work/session.sh" <<EOS
cd "$work/c"
env -u COMSPEC DOSDRIVE_C="$work/c" "$binary"
echo "exit=\$?"
exec sleep 30
EOS
tmux $sock -f /dev/null new-session -d -s t -x 80 -y 25 "bash $work/session.sh" || fail "tmux did not start"
wait_for 'C:\>' 10 || fail "no prompt"
send() { keys "$@"; sleep 0.2; }
send 'echo hello' Enter
wait_for 'hello' 5 || fail "no echo"
# Up recalls the line; End and typing add to it.
send Up
send End ' world' Enter
wait_for 'hello world' 5 || fail "Up did not recall the line"
# F10 and F5 are ignored; F1 F1 then F3 rebuild the line from the template;
# Home, Right, Ins and Del edit it.
send F10 F5 F1 F1
send F3
send Home Right Right Right Right Right Insert X Delete Enter
wait_for 'echo Xello world' 5 || fail "template keys and editing"
screen_has '[' && fail "an escape sequence reached the screen"
# Esc clears what was typed.
send 'junk' Escape
send 'ver' Enter
wait_for 'Version 5.00' 5 || fail "Esc did not clear the line"
screen_has 'junkver' && fail "Esc left the text"
send 'exit 3' Enter
wait_for 'exit=3' 5 || fail "EXIT did not end the session"
# Piped input is read line by line, escape bytes and all.
printf 'echo a\033[Ab\nexit\n' | env -u COMSPEC DOSDRIVE_C="$work/c" "$binary" > "$work/piped"
grep -qF 'echo a' "$work/piped" || { cat "$work/piped"; echo "FAIL: piped input"; exit 1; }
echo PASS
