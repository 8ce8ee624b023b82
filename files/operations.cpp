/*
 * Carries out the file manager's operations on one entry: delete, copy or move, change directory,
 * run a program and open a command shell. Each first turns away an entry of the wrong kind, then
 * talks to the user through a dialog or the message line. Paths are built from the shared
 * directory_filter, which entering a directory replaces. The boolean results tell the list whether
 * to read the directory again, not whether the operation succeeded. Programs and the shell run on
 * a full-screen window that is taken down afterwards to bring the list back.
 */
#include "files/operations.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "platform/dos/dos.h"
#include "platform/host/process.h"

#include "ui/cursor.h"
#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "catalog/filter.h"

#include "screens/catalog.h"

#include "files/command_shell.h"
#include "files/paths.h"

namespace {

constexpr uint8_t FULL_BLOCK = 0xDB;
constexpr int DELETE_WIDTH = 34, COPY_WIDTH = 65, DIALOG_HEIGHT = 7;
constexpr int DESTINATION_CHARS = 40;
constexpr int DESTINATION_EDIT_COL = 30, DESTINATION_EDIT_ROW = 13;  // 1-based, the first "_"
constexpr int ARGUMENT_CHARS = 36;
// The template is placed from 0 and the editor from 1: the bracket at column 40 puts the first
// underscore at 41, which is 42 for the editor, and row 23 becomes 24 in the same way.
constexpr int ARGUMENT_TEMPLATE_COL = 40, ARGUMENT_TEMPLATE_ROW = 23;
constexpr int ARGUMENT_EDIT_COL = 42, ARGUMENT_EDIT_ROW = 24;  // 1-based
constexpr int CONSOLE_ERROR_COL = 1, CONSOLE_ERROR_ROW = 22;
constexpr int PARAGRAPH_BYTES = 16;

const char NOT_ON_ITEM_MESSAGE[] = "Cannot perform this operation on ITEM selected ... Press any key";
const char DELETE_FAILED_MESSAGE[] = "Error in deleting file ... Press any key";
const char CHDIR_FAILED_MESSAGE[] = "Problem in changing to directory ... Press any key";

bool is_yes(int key) { return key == 'Y' || key == 'y'; }
bool is_no(int key) { return key == 'N' || key == 'n'; }

// A write that takes fewer bytes than it was given: the disk is full.
constexpr int COPY_DISK_FULL = -2;
const char DISK_FULL_TEXT[] = "Insufficient disk space";

// A file operation's dialog, client black on cyan.
Window* open_dialog(int width, int frame_bg) {
    // Shared by the delete and the copy dialog, which works because each closes its window before
    // returning.
    static FileWindowLook look;
    return file_window_create(width, DIALOG_HEIGHT, &look, frame_bg, CYAN);
}

void close_window(Window** w) {
    // A null window is accepted because run_program goes on to close_full_screen even when
    // open_full_screen returned nullptr.
    if (*w == nullptr) return;
    win_hide(*w);
    win_destroy(w);
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// "Error: <text>" on the console at the message line's top row, as the
// standard error report prints it; the copy left behind is said to be
// incomplete, so that nobody takes it for a whole one.
void report_copy_error(const char* text, const std::string& destination, bool partial) {
    message_show(" ");
    sound_error_beep();
    cursor_goto(CONSOLE_ERROR_COL, CONSOLE_ERROR_ROW);
    dos_print("Error: ");
    dos_print(text);
    dos_print("\n");
    if (partial) {
        dos_print(" INCOMPLETE copy: ");
        dos_print(destination.c_str());
        dos_print(" holds only part of the file ... Press any key");
    }
    key_get();
    message_show(" ");
}

uint32_t free_bytes_of(const std::string& path, int* error) {
    int drive = 0;  // the default drive
    // Drives are numbered from 1 here, 0 being the default one: "c:" gives 'C' - 'A' + 1 = 3.
    if (path.size() >= 2 && path[1] == ':') drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
    DosFreeSpace space;
    *error = dos_free_space(drive, &space);
    // The 0 returned here is not a measurement, so a caller has to look at *error before using the
    // result.
    if (*error != DOSERR_NONE) return 0;
    // Multiplied in 64 bits and then capped at 4294967295, so that a large drive cannot wrap round
    // to a small figure and make the copy look impossible.
    const uint64_t bytes = uint64_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

int file_size(const std::string& path, uint32_t* size) {
    int handle = -1;
    int error = dos_open(path.c_str(), DOS_OPEN_READ, &handle);
    if (error != DOSERR_NONE) return error;
    // Seeking to the end reports the new position, which is the file's length. The handle is
    // closed even when the seek fails, and the seek's error is then the one returned.
    error = dos_seek(handle, 0, DOS_SEEK_END, size);
    const int closed = dos_close(handle);
    return error != DOSERR_NONE ? error : closed;
}

// Creates the destination as a new file, asking before an existing one is
// emptied.  0 with *handle open, 1 when the user keeps the existing file,
// else the DOS error.
int create_destination(const std::string& destination, int* handle) {
    // Creating and testing for existence are one call, so a file already there is not touched
    // before the user has agreed. Any other error goes straight back to the caller without a
    // question.
    int error = dos_create_new(destination.c_str(), 0, handle);
    if (error != DOSERR_FILE_EXISTS) return error;
    sound_error_beep();
    const std::string question = destination + " exists .. OVERWRITE? <Y/N> ..";
    message_show(question.c_str());
    // Keys other than Y and N are ignored, Esc included, so the loop ends with a definite answer.
    for (;;) {
        const int key = key_get();
        if (is_yes(key)) {
            error = dos_create(destination.c_str(), 0, handle);
            message_show(" ");
            return error;
        }
        if (is_no(key)) {
            message_show(" ");
            return 1;
        }
    }
}

// Copies everything from in to out through the buffer, asking each time for
// as many bytes as the buffer has paragraphs.  0, a DOS error, or
// COPY_DISK_FULL.
int copy_contents(int in, int out, char* buffer, size_t paragraphs) {
    for (;;) {
        size_t got = 0;
        // With a block of 64000 bytes paragraphs is 4000, so each read fills at most a sixteenth
        // of the buffer and cannot run past its end.
        int error = dos_read(in, buffer, paragraphs, &got);
        if (error != DOSERR_NONE) return error;
        // A read that succeeds with no bytes marks the end of the file; leaving here also keeps a
        // write of zero bytes from being issued.
        if (got == 0) return 0;
        size_t written = 0;
        error = dos_write(out, buffer, got, &written);
        if (error != DOSERR_NONE) return error;
        if (written != got) return COPY_DISK_FULL;
    }
}

// Sets up the full-screen window on which a program or the command
// interpreter starts; nullptr (after the message) when there is no memory
// for it.
Window* open_full_screen() {
    Window* w = nullptr;
    if (win_create(&w, SCREEN_COLUMNS, SCREEN_ROWS) < 0) {
        file_manager_wait(FILE_NO_MEMORY_MESSAGE, true);
        return nullptr;
    }
    static ColourPair colours;
    win_clear(w, &colours, BRIGHTWHITE, BLACK, ' ');
    win_show(w, 0, 0, 1);
    cursor_goto(0, 0);
    return w;
}

// The screen back after a program or the command interpreter: the list as
// it was, bright backgrounds, and the status line of the cataloguing form.
void close_full_screen(Window** w) {
    close_window(w);
    screen_blink(0);
    catalog_status_line(catalog_status_count(), "ADD");
    message_show(" ");
}

// The current drive and directory made the filter's, as a program
// started from the list expects.
bool change_to_filter_directory() {
    // The drive has to be switched before the directory, and it is read back because the result of
    // dos_set_drive is not used as a verdict. Numbers start at 0 here, so C is 2, while
    // free_bytes_of counts it as 3. A filter directory without a drive letter skips this step.
    const std::string directory = filter_directory(directory_filter);
    if (directory.size() >= 2 && directory[1] == ':') {
        int drives = 0;
        const int drive = std::toupper(static_cast<unsigned char>(directory[0])) - 'A';
        if (dos_set_drive(drive, &drives), dos_get_drive() != drive) return false;
    }
    return dos_chdir(directory.c_str()) == DOSERR_NONE;
}

}  // namespace

// The look is the caller's storage: the window calls receive pointers into it, and callers keep it
// static or in the ListScreen so that it lasts as long as the window. The window is returned not
// yet shown, so that text can be placed first. On nullptr the user has already been told.
Window* file_window_create(int width, int height, FileWindowLook* look, int frame_bg, int client_bg) {
    Window* w = nullptr;
    if (win_create(&w, width, height) < 0) {
        file_manager_wait(FILE_NO_MEMORY_MESSAGE, true);
        return nullptr;
    }
    look->shadow = ShadowDef{3, BLACK, FULL_BLOCK};
    win_shadow(w, &look->shadow, -1, -1, -1);
    win_frame(w, &look->frame, 'S', 'S', BLACK, frame_bg);
    win_clear(w, &look->colours, BLACK, client_bg, ' ');
    return w;
}

// Replaces whatever the message line held and leaves it blank, so a caller that still needs its
// prompt must show it again, as the destination loop does.
void file_manager_wait(const char* text, bool beep) {
    if (beep) sound_error_beep();
    message_show(text);
    key_get();
    message_show(" ");
}

// False means that no dialog was opened. Once it was, the result is true even after N or a failed
// deletion, and the list is read again.
bool delete_entry(const DirEntry& entry) {
    if (entry.is_directory()) {
        file_manager_wait(NOT_ON_ITEM_MESSAGE, true);
        return false;
    }
    Window* w = open_dialog(DELETE_WIDTH, LIGHTRED);
    if (w == nullptr) return false;
    message_show(" ");
    win_puts(w, -1, 0, BLACK, LIGHTRED, "\xB4 DELETE FILE \xC3");
    win_printf(w, -1, 2, BRIGHTWHITE, CYAN, "DELETE %8.8s.%3.3s", entry.base, entry.ext);
    sound_click();
    win_puts(w, -1, 3, YELLOW, CYAN, "ARE YOU SURE? <Y/N>");
    win_show(w, -1, -1, 1);
    for (;;) {
        const int key = key_get();
        if (is_yes(key)) {
            if (dos_delete(entry_path(directory_filter, entry).c_str()) != DOSERR_NONE)
                file_manager_wait(DELETE_FAILED_MESSAGE, true);
            break;
        }
        if (is_no(key)) break;
    }
    close_window(&w);
    return true;
}

// Returns false when the dialog never opened and true in every other case, cancelling included, so
// the list is read again whenever the dialog was up.
bool copy_or_move_entry(const DirEntry& entry, CopyMode mode) {
    if (entry.is_directory()) {
        file_manager_wait(NOT_ON_ITEM_MESSAGE, true);
        return false;
    }
    Window* w = open_dialog(COPY_WIDTH, LIGHTCYAN);
    if (w == nullptr) return false;
    const bool copy = mode == COPY_MODE_COPY;
    const std::string source = entry_path(directory_filter, entry);
    // One round asks for a destination and has it confirmed. N leaves ask set and starts over,
    // while Esc and a finished copy clear it.
    for (bool ask = true; ask;) {
        // The texts are written anew each round because the confirmation below overwrites the
        // input template on row 3.
        win_puts(w, -1, 0, BLACK, LIGHTCYAN, copy ? "\xB4 COPY FILE \xC3" : "\xB4 MOVE FILE \xC3");
        win_printf(w, -1, 2, BRIGHTWHITE, CYAN, copy ? "COPY <%8.8s.%3.3s>" : "MOVE <%8.8s.%3.3s>", entry.base,
                   entry.ext);
        win_puts(w, 3, 3, BLACK, CYAN, "DESTINATION path> [________________________________________]");
        win_show(w, -1, -1, 1);
        std::string destination;
        for (;;) {
            message_show("Enter 'DESTINATION PATH & Filename to copy file TO ...");
            // Cleared for each attempt, with one byte more than the editor may fill so that the
            // text stays terminated.
            char typed[DESTINATION_CHARS + 1] = {};
            const int ending =
                line_edit(DESTINATION_EDIT_COL, DESTINATION_EDIT_ROW, DESTINATION_CHARS, typed, FIELD_ANY);
            message_show(" ");
            if (ending == EDIT_NO_MEMORY) {
                file_manager_wait(FILE_NO_MEMORY_MESSAGE, true);
                close_window(&w);
                return true;
            }
            destination = copy_destination(typed, directory_filter, entry);
            // Also a destination that reaches the source by another way
            // (".." or the current directory, an alias, a link): creating it
            // would empty the very file about to be read.
            if (!starts_with_ignoring_case(destination, source) &&
                dos_full_path(destination) != dos_full_path(source) &&
                !dos_same_file(source.c_str(), destination.c_str()))
                break;
            file_manager_wait("Cannot COPY FILE onto itself ... Press any key", true);
        }
        // Shows the path worked out by copy_destination, not the typed text, so the user confirms
        // the name that will really be written.
        win_printf(w, 3, 3, BLACK, CYAN, "              TO> [%s", destination.c_str());
        message_show("Is TO correct? <Y/N> ... <ESC> cancels");
        sound_click();
        for (;;) {
            const int key = key_get();
            if (key == K_ESC) {
                ask = false;
                break;
            }
            if (is_no(key)) {
                sound_click();
                break;
            }
            if (is_yes(key)) {
                message_show(" ");
                copy_file(source, destination, mode);
                ask = false;
                break;
            }
        }
    }
    close_window(&w);
    message_show(" ");
    return true;
}

// The checks come before the first write: the size, the free space and the source's time must all
// be obtained before the destination is created, so a failure up to then leaves an existing
// destination as it was. After that the order is copy, close, stamp and, for a move, compare and
// delete.
int copy_file(const std::string& source, const std::string& destination, CopyMode mode) {
    // Rounds the largest block down to whole paragraphs: 100010 bytes give 6250 paragraphs and a
    // buffer of 100000 bytes. A block under 16 bytes counts as no memory.
    const size_t paragraphs = dos_largest_block() / PARAGRAPH_BYTES;
    char* buffer = paragraphs > 0 ? static_cast<char*>(dos_alloc(paragraphs * PARAGRAPH_BYTES)) : nullptr;
    if (buffer == nullptr) return DOSERR_NO_MEMORY;
    // Releases the buffer and the open handles on every way out. A handle of -1 means nothing to
    // close, so code that closes one itself must first set the field to -1, or it would be closed
    // twice.
    struct Resources {
        char* buffer;
        int in = -1, out = -1;
        ~Resources() {
            if (in >= 0) dos_close(in);
            if (out >= 0) dos_close(out);
            dos_free(buffer);
        }
    } held{buffer};

    uint32_t size = 0;
    int error = file_size(source, &size);
    if (error != DOSERR_NONE) {
        report_copy_error(dos_error_text(error), destination, false);
        return error;
    }
    const uint32_t free_bytes = free_bytes_of(destination, &error);
    if (error != DOSERR_NONE) {
        report_copy_error(dos_error_text(error), destination, false);
        return error;
    }
    // A file exactly as large as the free space passes. Should the disk fill up all the same, the
    // short write in copy_contents reports it.
    if (size > free_bytes) {
        dos_print("\a");
        message_show("Not enough disk space available .. Press any key");
        key_get();
        message_show(" ");
        return -1;
    }
    error = dos_open(source.c_str(), DOS_OPEN_READ, &held.in);
    uint16_t date = 0, time = 0;
    // Read while the source is open and kept until the copy has been written, when it is stamped
    // with them.
    if (error == DOSERR_NONE) error = dos_get_file_time(held.in, &date, &time);
    if (error != DOSERR_NONE) {
        report_copy_error(dos_error_text(error), destination, false);
        return error;
    }
    int out = -1;
    error = create_destination(destination, &out);
    // Counts as success, and the early return means that a move leaves the source in place too.
    if (error == 1) return 0;  // the existing file is kept
    if (error != DOSERR_NONE) {
        report_copy_error(dos_error_text(error), destination, false);
        return error;
    }
    held.out = out;
    error = copy_contents(held.in, held.out, buffer, paragraphs);
    // Closed here and not left to the destructor, because an error on closing must count as a
    // failed copy, and for a move must keep the source from being deleted.
    if (error == DOSERR_NONE) {
        const int out = held.out;
        held.out = -1;
        error = dos_close(out);
    }
    // From here on the destination exists and is left on the disk, hence the true that adds the
    // warning about a partial file.
    if (error != DOSERR_NONE) {
        report_copy_error(error == COPY_DISK_FULL ? DISK_FULL_TEXT : dos_error_text(error), destination, true);
        return -1;
    }
    // The copy takes the source's date and time.
    int stamped = -1;
    // Comes after the written handle is closed, since DOS gives a changed file a new time on
    // closing. A copy that cannot be stamped still counts as complete.
    if (dos_open(destination.c_str(), DOS_OPEN_READ, &stamped) == DOSERR_NONE) {
        dos_set_file_time(stamped, date, time);
        dos_close(stamped);
    }
    if (mode == COPY_MODE_MOVE) {
        // The source goes only when the copy on the disk is whole.
        uint32_t copied = 0;
        // Compared with the source size taken at the start. A mismatch returns before the
        // deletion, so the source survives.
        error = file_size(destination, &copied);
        if (error != DOSERR_NONE || copied != size) {
            report_copy_error(error != DOSERR_NONE ? dos_error_text(error) : "Copy differs in size", destination, true);
            return -1;
        }
        // The source is closed before dos_delete so that it is not deleted while still open. If
        // the deletion fails, the user is told, both files remain and the result is still 0.
        const int in = held.in;
        held.in = -1;
        dos_close(in);
        if (dos_delete(source.c_str()) != DOSERR_NONE) file_manager_wait(DELETE_FAILED_MESSAGE, true);
    }
    return 0;
}

bool enter_directory(const DirEntry& entry) {
    if (!entry.is_directory()) {
        file_manager_wait("Selected item NOT a SUB-DIRECTORY .. Press any key", true);
        return false;
    }
    // Only the filter changes, not the current directory of the process; the true below makes the
    // list read the new filter.
    directory_filter = entered_filter(directory_filter, entry);
    return true;
}

void run_program(const DirEntry& entry) {
    if (entry.is_directory()) {
        file_manager_wait("Cannot EXECUTE a sub-directory!  Press any key", true);
        return;
    }
    const bool program = strcasecmp(entry.ext, "COM") == 0 || strcasecmp(entry.ext, "EXE") == 0;
    const bool batch = strcasecmp(entry.ext, "BAT") == 0;
    if (!program && !batch) {
        file_manager_wait("Not an EXECUTABLE file ... Press any key", true);
        return;
    }
    const std::string path = entry_path(directory_filter, entry);
    if (!change_to_filter_directory()) {
        // The message appears for both kinds of file, but the beep is given for batch files alone.
        file_manager_wait(CHDIR_FAILED_MESSAGE, batch);
        return;
    }
    Window* screen = nullptr;
    if (program) {
        message_show("Command line arguments/<ENTER> = None: ");
        sound_click();
        screen_puts(ARGUMENT_TEMPLATE_COL, ARGUMENT_TEMPLATE_ROW, BRIGHTWHITE, BLUE,
                    "[____________________________________]");
        char typed[ARGUMENT_CHARS + 1] = {};
        line_edit(ARGUMENT_EDIT_COL, ARGUMENT_EDIT_ROW, ARGUMENT_CHARS, typed, FIELD_AS_TYPED);
        message_show(" ");
        char arguments[ARGUMENT_CHARS + 1];
        // Pads or cuts the text to exactly 36 characters: "/P" becomes those two and 34 blanks,
        // and plain Enter gives 36 blanks.
        std::snprintf(arguments, sizeof arguments, "%-36.36s", typed);
        // Opened after the arguments are typed, because the full-screen window covers the input
        // line.
        screen = open_full_screen();
        // Two arguments, the typed text and an empty one: the command tail.
        if (dos_exec(path.c_str(), arguments) < 0)
            file_manager_wait("Error in execution of child process ... Press any key", true);
    } else {
        // The batch file is named below by its base name without a path, so it depends on
        // change_to_filter_directory having made its directory current.
        screen = open_full_screen();
        // A batch file whose last command failed has still run: the message is
        // for an interpreter that could not be started.
        if (dos_run_batch(entry.base) < 0) file_manager_wait(COMMAND_SHELL_FAILED_MESSAGE, true);
    }
    cursor_show(0);
    // Holds the program's last output on the screen until a key is pressed, as closing the window
    // brings the list back over it.
    dos_print("\nPress any key ...");
    key_get();
    close_full_screen(&screen);
}

// The shell starts in the current directory as it stands, since the filter's directory is not made
// current here as it is in run_program. Without a full-screen window nothing has changed yet, so
// the early return needs no restoring.
void file_manager_dos_shell() {
    Window* screen = open_full_screen();
    if (screen == nullptr) return;
    dos_print("\nType 'EXIT' to return to Zorbel\n");
    command_shell();
    close_full_screen(&screen);
}
