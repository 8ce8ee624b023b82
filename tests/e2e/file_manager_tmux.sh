#!/usr/bin/env bash
# The file manager in tmux at 80x25 as a user walks it: the sort menu, the
# bar moving down and a page on, the help window, Esc, and the terminal
# left as it was found.  With "image" as the second argument A: is a FAT
# diskette image made with mkfs.fat and mtools instead of a folder.
set -u
binary=$1
kind=${2:-folder}
source "$(dirname "$0")/tmux_lib.sh"
tmux_test_begin zorbelfm
# The bar is the only bright-white-on-cyan text: the line it covers.
bar_line() { tmux $sock capture-pane -p -e -t t | grep -F $'\e[46m' | head -1; }
mkdir -p "$work/c" "$work/a"
for i in $(seq -w 1 20); do echo "file $i" > "$work/a/FILE$i.TXT"; done
mkdir "$work/a/SUB"
drive_a="$work/a"
if [ "$kind" = image ]; then
  drive_a="$work/a.img"
  mkfs.fat -C -n WALK "$drive_a" 1440 >/dev/null || fail "mkfs.fat"
  MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$drive_a" "$work"/a/* :: || fail "mcopy"
fi
start_program "cd \"$work/c\"
DOSDRIVE_C=\"$work/c\" DOSDRIVE_A=\"$drive_a\" DOSCLOCK=\"1990-05-03 12:05:09\" DOSSOUND=off \"$binary\" 'A:\\*.*'"
keys Enter
wait_for "Sort Selection" 10 || fail "no sort menu"
keys s
wait_for "Sorted by Size" 10 || fail "no list sorted by size"
wait_for "<ALT-H> = HELP" 5 || fail "no key line on the list"
if [ "$kind" = image ]; then
  wait_for "WALK" 5 || fail "no volume label of the image"
  wait_for "FILE01" 5 || fail "no files of the image"
fi
first=$(bar_line)
[ -n "$first" ] || fail "no bar"
keys Down
sleep 0.3
second=$(bar_line)
[ "$first" != "$second" ] || fail "the bar did not move down"
keys PageDown
sleep 0.3
[ "$(bar_line)" != "$second" ] || fail "PgDn did not move on"
keys Home
sleep 0.3
[ "$(bar_line)" = "$first" ] || fail "Home did not bring the first line back"
keys M-h
wait_for "Will DELETE selected item" 5 || fail "no help window"
keys x
sleep 0.3
screen_has "Will DELETE" && fail "help window still shown"
keys M-s
wait_for "by File Extension" 5 || fail "no sort menu on Alt-S"
keys i
wait_for "Sorted by Filename" 5 || fail "no list sorted by name"
keys Escape
wait_for "DONE" 10 || fail "the program did not end after Esc"
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
cmp -s "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored"
echo "1 passed, 0 failed"
