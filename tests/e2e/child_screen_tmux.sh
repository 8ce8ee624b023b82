#!/usr/bin/env bash
# A child program on the terminal, in tmux at 80x25: F10 on a batch file
# shows what it printed above "Press any key ...", and after the key the
# file manager's screen is back whole; F8 opens the shell on a cleared
# screen.  With "image" as the second argument A: is a FAT diskette image.
set -u
binary=$1
kind=${2:-folder}
source "$(dirname "$0")/tmux_lib.sh"
tmux_test_begin zorbelchild
mkdir -p "$work/c" "$work/a"
printf '@echo HELLO-FROM-BAT\r\n' > "$work/a/SHOW.BAT"
drive_a="$work/a"
if [ "$kind" = image ]; then
  drive_a="$work/a.img"
  mkfs.fat -C "$drive_a" 1440 >/dev/null || fail "mkfs.fat"
  MTOOLS_SKIP_CHECK=1 mcopy -i "$drive_a" "$work/a/SHOW.BAT" :: || fail "mcopy"
fi
start_program "cd \"$work/c\"
unset COMSPEC
DOSDRIVE_C=\"$work/c\" DOSDRIVE_A=\"$drive_a\" DOSCLOCK=\"1990-05-03 12:05:09\" DOSSOUND=off \"$binary\" 'A:\\*.*'"
keys Enter
wait_for "Sort Selection" 10 || fail "no sort menu"
keys i
wait_for "Sorted by Filename" 10 || fail "no list"
wait_for "SHOW     BAT" 5 || fail "no batch file in the list"

keys F10
wait_for "Press any key ..." 10 || fail "no Press any key after F10"
shown=$(screen)
line=$(grep -nF "HELLO-FROM-BAT" <<<"$shown" | head -1 | cut -d: -f1)
press=$(grep -nF "Press any key ..." <<<"$shown" | head -1 | cut -d: -f1)
[ -n "$line" ] || fail "the batch file's output is not on the screen"
[ "$line" -lt "$press" ] || fail "the output is not above Press any key"
grep -qF "Sorted by" <<<"$shown" && fail "the list is still shown over the child's screen"
keys Enter
wait_for "Sorted by Filename" 10 || fail "the file manager did not come back"
sleep 0.3
shown=$(screen)
grep -qF "HELLO-FROM-BAT" <<<"$shown" && fail "the child's output is left on the file manager's screen"
grep -qF "SHOW     BAT" <<<"$shown" || fail "the list is not whole"
grep -qF "<ALT-H> = HELP" <<<"$shown" || fail "the key line is not whole"

keys F8
wait_for "Type 'EXIT' to return to Zorbel" 10 || fail "no shell after F8"
wait_for '>' 10 || fail "no prompt"
grep -qF "HELLO-FROM-BAT" <<<"$(screen)" && fail "F8's shell opened above earlier output"
keys "exit" Enter
wait_for "Sorted by Filename" 10 || fail "no list after EXIT"

keys Escape
wait_for "DONE" 10 || fail "the program did not end after Esc"
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored"
echo "1 passed, 0 failed"
