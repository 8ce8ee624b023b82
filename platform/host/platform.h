// The host room: what the stand-in takes from the host - start-up and its
// settings, the clock and the timer's ticks, safe points and the way out
// (internal.h), child processes (process.h), printer 0 and the page
// renderer (printer.h, page_render.h), the speaker (speaker.h), work memory
// (work_memory.h) and the fault injection of the tests (fault.h).  It hides
// signals, host time, pipes and cairo from the rest of the program.
//
// Starting the stand-in for the PC, BIOS and DOS, and its settings.
//
// The settings belong to the stand-in, like a PC emulator's mount table; the
// program itself reads no options.  They come from the environment:
//   DOSDRIVE_A..Z  host folder that is that drive's root (C: defaults to the
//                  working folder); the program starts on C: in the folder
//                  of C: that the working folder is.  Or a FAT diskette
//                  image, a block device, or a changer list of images
//                  ("a.img:b.img:/disks/*.img").
//   DOSLABEL_A..Z  volume label a folder drive reports.
//   DOSCLOCK       "YYYY-MM-DD HH:MM:SS": the date and time of day at start.
//   DOSSOUND       "bell" (default) or "off".
//   DOSVIDEO       "color" (default) or "mono".
//   DOSCWD         "A:\DIR;C:\;D:\X\Y": the current drive (the first entry)
//                  and the current directory of each drive listed.  The
//                  program sets it for the programs it starts, so that they
//                  carry on where it stands.
//   DOSPRINTER     where printer 0's bytes go: file:PATH, device:PATH or
//                  |COMMAND (platform/host/printer.h); default file:zorbel.prn in
//                  the working folder.  A relative PATH is taken from there.
//   DOSPRINTER_TIMEOUT  milliseconds a busy printer is waited for before
//                  the BIOS answers time-out (default 20000).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/printer.h"

struct PlatformSettings {
    std::string drive_root[26];   // empty: drive not mapped
    std::string drive_label[26];  // empty: no volume label
    bool clock_pinned = false;
    long long clock_start_seconds = 0;  // local time at start, seconds since 1970 (as if UTC)
    bool sound_off = false;
    bool video_mono = false;
    int start_drive = 2;              // 0 = A
    std::string start_directory;      // DOS form without drive, "\" at the root
    std::string drive_directory[26];  // other drives' current directories ("" root)
    PrinterDestination printer;       // an empty target refuses every job
    uint32_t printer_timeout_ms = PRINTER_DEFAULT_TIMEOUT_MS;
};

// Reads the settings from the environment.  Returns false and a message in
// *error when a setting cannot be used (a DOSCLOCK that is not a date).
bool platform_read_settings(PlatformSettings* settings, std::string* error);

// Starts the stand-in on the real terminal: settings, signal handlers, then
// the terminal front-end.  Prints the reason and returns false when it cannot.
bool platform_start();
// Starts it on the headless front-end of the test harness (platform/terminal/harness.h).
bool platform_start_headless(const PlatformSettings& settings);
// Starts it for a program without a screen of its own (platform/terminal/stdcon.h):
// settings and drives, the host's clock, no front-end.  Refuses, as
// platform_start does, drives whose image another program holds.
bool platform_start_console(std::string* error);

const PlatformSettings& platform_settings();
// Unit tests of the services: takes these settings (and resets the DOS state
// from them) without starting any front-end; time runs virtually.
void platform_use_settings(const PlatformSettings& settings);

// ---- drives of diskette images -----------------------------------------------------
// Disk changers (a DOSDRIVE_x listing several images): puts the next image of
// every changer drive into its drive, as the stand-in's Ctrl-F4 does (the
// program never sees that key), and shows which image is in which drive in
// the terminal's title.  Returns that text ("A: disk03.img (3/120)").
std::string platform_swap_diskettes();
std::string platform_drives_title();
// Takes the diskette out of a drive (removed) or puts it back: the test
// harness's hand at the drive door.
void platform_remove_diskette(int drive, bool removed);
// Around a child program that may use the same drives: hand_over writes
// what is pending, lets go of every image and device (their locks too) and
// names the image now in each changer drive in the child's DOSDRIVE_x;
// take_back trusts nothing cached afterwards (every medium is checked
// again at its next use, as after a swap).
void platform_drives_hand_over();
void platform_drives_take_back();
// Start-up: false, with a message naming the file, when another program
// holds an image file or device that a drive is set to.  Claiming also
// names the changers' diskettes in the terminal's title.
bool platform_drives_free(std::string* message);
bool platform_claim_drives(std::string* message);
// The comment of the preservation image (ImageDisk, Teledisk, CopyQM) in a
// drive, as one line; "" for any other medium, or when none is mounted.
std::string platform_image_comment(int drive);
// Drives set to a single path that does not exist: one warning each,
// naming the variable and the path.
std::vector<std::string> platform_drives_missing();
// Why a drive was last found not ready ("/disks/a.img is in use by another
// program", "/disks/a.img does not exist"); "" when the slot is simply empty.
std::string platform_drive_not_ready_reason(int drive);
// Back at a menu with no file open: every image and device is let go (its
// lock too), so that another program may use it meanwhile; the next use
// opens it again and checks the diskette, as after a swap.
void platform_drives_release();
// A batch reading images one after another: the diskette in a drive becomes
// the image file at host_path; "" gives the drive back as the settings have it.
void platform_insert_image(int drive, const std::string& host_path);
// The sectors an image file holds as a drive serves them: the file itself
// for a plain image, decoded for a preservation image.  False with the
// reason when it cannot be read.
bool platform_image_bytes(const std::string& host_path, std::vector<uint8_t>* bytes, std::string* reason);
