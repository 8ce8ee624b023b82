#!/usr/bin/env bash
# A newcomer's first catalogue in tmux at 80x25, started as `make run`
# starts the program (its sample diskettes in A:): the offer to create the
# catalogue, the form, the reading, a detail catalogue of the first sample
# diskette, and the status line counting what was stored; zorbel-db check
# agrees afterwards, and with a copy of the files taken while the program
# waits at a prompt after the stores.
set -u
binary=$1
tool=$2
top=$3
source "$(dirname "$0")/tmux_lib.sh"
tmux_test_begin zorbelcat
step() {  # keys, then the text that must follow
  local text=$1; shift
  keys "$@"
  wait_for "$text" 10 || fail "no \"$text\" after $*"
}
mkdir -p "$work/c"
bash "$top/tools/sample_diskettes.sh" "$work/diskettes" || fail "sample diskettes not made"
cp -a "$top/samples/diskette_a" "$work/b"
start_program "env -u COMSPEC DOSDRIVE_C=\"$work/c\" DOSDRIVE_A=\"$work/diskettes/*.img\" DOSDRIVE_B=\"$work/b\" \\
  DOSPRINTER=\"file:$work/printer.prn\" DOSCLOCK=\"1990-05-03 12:05:09\" DOSSOUND=off bash \"$top/tools/run.sh\" \"$binary\""
step "QUIT to DOS" Enter
# No catalogue yet: the ERROR box, then the offer to create it.
step "File not found .." c
step "C:\\zorbel.db does not exist." Enter
step "Diskette Cataloging Information" y
keys 1 Enter 1 Enter "My first diskette" Enter GAMES Enter Samples Enter "From make run" Enter
step "Enter FILTER" F1
step "Insert DISKETTE into Drive A:" Enter
step "Is this acceptable? .. <Y/N>" Enter
screen_has "Volume Label:GAMES 19.87" || fail "not the first sample diskette"
step "<N>o Label" y
step "ADD this to DATABASE? <Y/N>" n
step "Do you want a <S>UMMARY or <D>ETAIL reading?" y
step "Do you want to add COMMENTS with each file? <Y/N>" d
step "Cataloging of this diskette COMPLETE" n
# Waiting for a key after the stores, the files lie whole, as a kill now
# would leave them: a copy of them passes the check.
cp -a "$work/c" "$work/at_rest"
report=$(DOSDRIVE_C="$work/at_rest" "$tool" check zorbel) || fail "at rest: zorbel-db check: $report"
# The header and the label, README.TXT, GAMEMENU.EXE, SCORES.DAT and DOCS.
screen | head -1 | grep -qF "0000006 records in database" || fail "status line count"
step "Enter Diskette Label Info" Enter
# The next disk number, and the title, category and subject kept on the form.
form=$(screen)
for text in "This Diskette Number:[2__]" "Category: GAMES" "Subject: Samples" "Diskette Title: My first diskette"; do
  grep -qF "$text" <<<"$form" || fail "form lacks \"$text\""
done
step "QUIT to DOS" Escape
step "DONE" q
grep -q "exit=0" "$work/exit" || fail "exit code: $(cat "$work/exit")"
report=$(DOSDRIVE_C="$work/c" "$tool" check zorbel) || fail "zorbel-db check: $report"
case "$report" in "6 records, 0 holes"*) ;; *) fail "zorbel-db check: $report" ;; esac
echo "PASS"
