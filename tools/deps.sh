#!/usr/bin/env bash
# Checks what building and testing need; installs what is missing with
# apt-get when run as root, else names it and fails.
set -u
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v tmux >/dev/null || need+=(tmux)
pkg-config --exists ncursesw 2>/dev/null || need+=(libncurses-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# FAT image peers for the tests (mkfs.fat/fsck.fat, mtools).
command -v mkfs.fat >/dev/null || need+=(dosfstools)
command -v mcopy >/dev/null || need+=(mtools)
# Loop devices for the block-device tests, and the immutable attribute that
# makes an image write-protected even for root.
command -v losetup >/dev/null || need+=(mount)
command -v chattr >/dev/null || need+=(e2fsprogs)
# Rendering printer output to PDF and PNG, and reading it back in tests.
pkg-config --exists cairo 2>/dev/null || need+=(libcairo2-dev)
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] || need+=(fonts-dejavu-core)
command -v pdftotext >/dev/null || need+=(poppler-utils)
# Listing archives and CRC-32 (libarchive, zlib), and the archivers the
# catalogue's archive tests make their fixtures with.
pkg-config --exists libarchive 2>/dev/null || need+=(libarchive-dev)
pkg-config --exists zlib 2>/dev/null || need+=(zlib1g-dev)
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
command -v arj >/dev/null || need+=(arj)
command -v lha >/dev/null || need+=(lhasa)
command -v arc >/dev/null || need+=(arc)
command -v 7z >/dev/null || need+=(p7zip-full)
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"; } ||
    { echo "apt-get could not install: ${need[*]}" >&2; exit 1; }
  exit 0
fi
echo "Missing packages (install them, e.g. sudo apt-get install ${need[*]}): ${need[*]}" >&2
exit 1
