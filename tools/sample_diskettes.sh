#!/usr/bin/env bash
# Makes the sample diskette images of `make run` in the folder given, from
# the files in samples/diskettes: volume labels, sub-directories, hidden,
# system and read-only files, and dates from the 1980s and 1990s.
set -eu
out=$1
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/samples/diskettes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC
mkdir -p "$out"

# put IMAGE SOURCE DOSPATH DATE [ATTRIBUTES]: copies with that date and time.
put() {
    cp "$src/$2" "$work/file"
    touch -d "$4" "$work/file"
    mcopy -m -o -i "$1" "$work/file" "::$3"
    [ -z "${5:-}" ] || mattrib -i "$1" $5 "::$3"
}

# folder IMAGE NAME DATE: a sub-directory of the root made on that date.
folder() {
    rm -rf "$work/dir" && mkdir -p "$work/dir/$2"
    touch -d "$3" "$work/dir/$2"
    mcopy -s -m -i "$1" "$work/dir/$2" ::/
}

# label_date IMAGE "YYYY MM DD hh mm ss": the date of the label entry, the
# first entry of the root directory.
label_date() {
    local bps res fats fsz root y mo d h mi s date time
    bps=$(od -An -tu2 -j11 -N2 "$1"); res=$(od -An -tu2 -j14 -N2 "$1")
    fats=$(od -An -tu1 -j16 -N1 "$1"); fsz=$(od -An -tu2 -j22 -N2 "$1")
    root=$(( (res + fats * fsz) * bps ))
    read -r y mo d h mi s <<<"$2"
    date=$(( (y - 1980) << 9 | 10#$mo << 5 | 10#$d )); time=$(( 10#$h << 11 | 10#$mi << 5 | 10#$s / 2 ))
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((time & 255)) $((time >> 8)) $((date & 255)) $((date >> 8)))" |
        dd of="$1" bs=1 seek=$((root + 0x16)) conv=notrunc status=none
}

img="$out/disk01.img"
mkfs.fat -C -F 12 -n "GAMES 1987" -i 19870614 "$img" 360 >/dev/null
label_date "$img" "1987 06 14 10 11 30"
put "$img" disk1/README.TXT /README.TXT "1987-06-14 10:12:00"
put "$img" disk1/GAMEMENU.EXE /GAMEMENU.EXE "1987-06-12 16:40:08"
put "$img" disk1/SCORES.DAT /SCORES.DAT "1988-01-03 21:05:30" +h
folder "$img" DOCS "1987-06-10 08:58:00"
put "$img" disk1/DOCS/MANUAL.TXT /DOCS/MANUAL.TXT "1987-06-10 09:00:00" +r
put "$img" disk1/DOCS/KEYS.TXT /DOCS/KEYS.TXT "1987-06-10 09:02:14"

img="$out/disk02.img"
mkfs.fat -C -F 12 -n "SYSTEM 1991" -i 19910305 "$img" 720 >/dev/null
label_date "$img" "1991 03 05 05 00 00"
put "$img" disk2/IO.SYS /IO.SYS "1991-03-05 05:00:00" "+h +s +r"
put "$img" disk2/MSDOS.SYS /MSDOS.SYS "1991-03-05 05:00:00" "+h +s +r"
put "$img" disk2/COMMAND.COM /COMMAND.COM "1991-03-05 05:00:00"
put "$img" disk2/CONFIG.SYS /CONFIG.SYS "1991-04-22 18:31:46"
put "$img" disk2/AUTOEXEC.BAT /AUTOEXEC.BAT "1991-04-22 18:33:02"
folder "$img" LETTERS "1991-03-12 11:10:00"
put "$img" disk2/LETTERS/LETTER1.DOC /LETTERS/LETTER1.DOC "1991-03-12 11:15:40"
put "$img" disk2/LETTERS/LETTER2.DOC /LETTERS/LETTER2.DOC "1991-05-02 14:58:12" -a

img="$out/disk03.img"
mkfs.fat -C -F 12 -n "BACKUP 93" -i 19931102 "$img" 1440 >/dev/null
label_date "$img" "1993 11 02 17 44 58"
put "$img" disk3/BACKUP.001 /BACKUP.001 "1993-11-02 17:45:20"
put "$img" disk3/CONTROL.001 /CONTROL.001 "1993-11-02 17:45:22" +r
put "$img" disk3/LEDGER.TXT /LEDGER.TXT "1993-10-30 08:12:56"
