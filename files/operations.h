// What the user can do with the highlighted entry of the file manager's
// list: delete, copy or move it, enter it, run it; and the command
// interpreter (F8).
// Every message goes to the message line and waits for a key.
#pragma once

#include <string>

#include "ui/window.h"

#include "reader/directory.h"

enum CopyMode : int { COPY_MODE_COPY = 1, COPY_MODE_MOVE = 2 };

// Each returns true when the list must be read again afterwards.
bool delete_entry(const DirEntry& entry);
bool copy_or_move_entry(const DirEntry& entry, CopyMode mode);
bool enter_directory(const DirEntry& entry);
// Runs a .COM or .EXE with typed arguments, or a .BAT through the command
// interpreter; the current directory stays at the program's directory.
void run_program(const DirEntry& entry);
// F8: the command interpreter on a blank screen until the user leaves it.
void file_manager_dos_shell();

// Copies source to destination (DOS paths) with the source's date and time;
// a move then deletes the source.  0 when done or declined, -1 when the
// destination drive is too full or reading or writing failed, else the DOS
// error.  The user has been told of every failure but a declined overwrite.
int copy_file(const std::string& source, const std::string& destination, CopyMode mode);

constexpr char FILE_NO_MEMORY_MESSAGE[] = "Cannot allocate more memory ... Press any key to continue";

// The look records one of the file manager's windows points to.
struct FileWindowLook {
    ShadowDef shadow;
    FrameDef frame;
    ColourPair colours;
};
// A window with the usual drop shadow and a single-line frame in black on
// frame_bg, its client cleared to black on client_bg; nullptr, after the
// error beep and FILE_NO_MEMORY_MESSAGE, when it cannot be created.
Window* file_window_create(int width, int height, FileWindowLook* look, int frame_bg, int client_bg);

// Shows the text on the message line, waits for a key and clears the line,
// with the error beep first when asked.  The bottom bar stays hidden.
void file_manager_wait(const char* text, bool beep);
