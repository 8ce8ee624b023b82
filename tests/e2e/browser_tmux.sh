#!/usr/bin/env bash
# The browser in tmux at 80x25 as a user meets it after `make run`: the
# sample diskette (as a folder in A:) catalogued in detail into a new
# catalogue, then thumbed through by file name.
set -u
binary=$1
top=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$(dirname "$0")/tmux_lib.sh"
tmux_test_begin zorbelbrowse
mkdir -p "$work/c"
cp -a "$top/samples/diskette_a" "$work/a"
start_program "DOSDRIVE_C=\"$work/c\" DOSDRIVE_A=\"$work/a\" DOSDRIVE_B=\"$work/a\" DOSCLOCK=\"1990-05-03 12:05:09\" \\
  DOSPRINTER=\"file:$work/printer.prn\" bash \"$top/tools/run.sh\" \"$binary\""
keys Enter
wait_for "QUIT to DOS" 10 || fail "no main menu"

# Catalog a Diskette: the catalogue is created, disk 1 in tray 1 read in detail.
keys c
wait_for "File not found" 10 || fail "no ERROR box for the missing catalogue"
keys Enter
wait_for "Do you wish to create? <Y/N>" 10 || fail "no create offer"
keys y
wait_for "Enter Diskette Label Info" 10 || fail "no cataloguing form"
keys 1 Enter 1 Enter Samples Enter Letters Enter Office Enter "The sample diskette" Enter F1
wait_for "Enter FILTER" 10 || fail "no filter question"
keys Enter
wait_for "Insert DISKETTE into Drive A:" 10 || fail "no insert prompt"
keys Enter
wait_for "Is this acceptable?" 10 || fail "no summary"
keys y
wait_for "<N>o Label" 10 || fail "no label question"
keys n
wait_for "ADD this to DATABASE?" 10 || fail "no add question"
keys y
wait_for "<S>UMMARY or <D>ETAIL" 10 || fail "no summary or detail question"
keys d
wait_for "add COMMENTS with each file?" 10 || fail "no comments question"
keys n
wait_for "COMPLETE ... Press any key" 20 || fail "cataloguing did not complete"
keys Enter
wait_for "Enter Diskette Label Info" 10 || fail "no form for the next diskette"
keys Escape
wait_for "QUIT to DOS" 10 || fail "no main menu after cataloguing"

# Thumb thru Zor by file name: README.TXT, then the next name and Previous back.
keys t
wait_for "Item Selection Criteria" 10 || fail "no Item Selection Criteria menu"
keys f
wait_for "Enter 'FILENAME'" 10 || fail "no file-name prompt"
screen | grep -qE "Current mode=THUMB.*records in database" || fail "no status line"
keys readme.txt Enter
wait_for "p<R>int" 10 || fail "no command line"
screen_has "README.TXT" || fail "README.TXT not shown"
screen_has "Type FILE" || fail "no disk line with the type"
screen_has "Disk# 1" || fail "no disk number"
keys n
wait_for "UTILS" 10 || fail "Next did not show the next name"
keys p
wait_for "README.TXT" 10 || fail "Previous did not come back"
keys n n
wait_for "End of File" 10 || fail "no End of File after the last name"
keys Escape
wait_for "Enter 'FILENAME'" 10 || fail "no new search after End of File"
keys Escape
wait_for "Item Selection Criteria" 10 || fail "Esc did not end the browse"
keys r q
wait_for "DONE" 10 || fail "the program did not end"
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
echo "1 passed, 0 failed"
