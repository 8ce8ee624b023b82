#!/usr/bin/env bash
# Import a Collection in tmux at 80x25: the sample diskette images as
# `make run` makes them, imported from the main menu into a new catalogue,
# then one of them thumbed through by file name.
set -u
binary=$1
top=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$(dirname "$0")/tmux_lib.sh"
tmux_test_begin zorbelimport
mkdir -p "$work/c"
bash "$top/tools/sample_diskettes.sh" "$work/diskettes" >/dev/null 2>&1 || fail "sample diskettes not made"
start_program "DOSDRIVE_C=\"$work/c\" DOSCLOCK=\"1990-05-03 12:05:09\" DOSSOUND=off \\
  DOSPRINTER=\"file:$work/printer.prn\" bash \"$top/tools/run.sh\" \"$binary\""
keys Enter
wait_for "QUIT to DOS" 10 || fail "no main menu"

# Import a Collection: the folder of images, disk numbers from 1, tray 5.
keys m
wait_for "Import from:" 10 || fail "no path prompt"
keys "$work/diskettes" Enter
wait_for "'DISK NUMBER'" 10 || fail "no disk number prompt"
keys Enter
wait_for "'TRAY NUMBER'" 10 || fail "no tray prompt"
keys 5 Enter
wait_for "CATEGORY" 10 || fail "no category prompt"
keys Samples Enter
wait_for "SUBJECT" 10 || fail "no subject prompt"
keys Enter
wait_for "AGAIN? <Y/N>" 10 || fail "no again question"
keys n Enter
wait_for "3 images: 3 stored," 30 || fail "no summary"
screen_has "0 already in the catalogue," || fail "no skipped count"
screen_has "0 not readable" || fail "no unreadable count"
keys Enter
wait_for "QUIT to DOS" 10 || fail "no main menu after the import"

# Thumb thru Zor by file name: README.TXT of the first image, disk 1 tray 5.
keys t
wait_for "Item Selection Criteria" 10 || fail "no Item Selection Criteria menu"
keys f
wait_for "Enter 'FILENAME'" 10 || fail "no file-name prompt"
keys readme.txt Enter
wait_for "p<R>int" 10 || fail "no command line"
screen_has "README.TXT" || fail "README.TXT not shown"
screen_has "Disk# 1" || fail "no disk number"
screen_has "Tray# 5" || screen_has "Tray#  5" || screen_has "Tray# 05" || fail "no tray number"
keys Escape
wait_for "Item Selection Criteria" 10 || fail "Esc did not end the browse"
keys r q
wait_for "DONE" 10 || fail "the program did not end"
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
echo "1 passed, 0 failed"
