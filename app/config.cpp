#include "app/config.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

#include "ui/cursor.h"
#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "print/output.h"
#include "print/printer_codes.h"

#include "app/windows.h"

Settings settings;

namespace {

const char CONFIG_NAME[] = "\\zorbl.ini";
// Its eight letters can be spelt 2^8 ways in a host folder.
constexpr int CONFIG_SPELLINGS_MAX = 256;
const char DATABASE_SUFFIX[] = "\\zorbel";

constexpr int DIALOG_WIDTH = 50, DIALOG_HEIGHT = 9, DIALOG_ROW = 8;
constexpr int DRIVE_WIDTH = 1, PATHNAME_WIDTH = 21;
constexpr int FIELD_COL = 24;  // the opening bracket of both fields
constexpr int DRIVE_ROW = 2, PATHNAME_ROW = 3;
constexpr int DATE_COL = 67;
// The longest path shown whole inside the dialog's frame after "Current
// path = ", and on the desktop's edge before the date box.
constexpr int DIALOG_PATH_MAX = DIALOG_WIDTH - 4 - 15;
constexpr int PATH_LINE_PATH_MAX = DATE_COL - 2 - 25;
constexpr int CONFIG_READ_MAX_BYTES = 512;  // the line never needs more

// The dialog's two fields keep what was typed from one visit to the next.
std::array<char, DRIVE_WIDTH + 1> drive_letter{};
std::array<char, PATHNAME_WIDTH + 1> pathname{};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A path cut to at most `width` characters, the cut shown by "...".
std::string cut_to(const std::string& path, int width) {
    if (path.size() <= static_cast<size_t>(width)) return path;
    return path.substr(0, static_cast<size_t>(width - 3)) + "...";
}

// What one line of the file gives; values not found keep what they held.
struct ConfigValues {
    std::string data_path;
    int printer_type = 0;
    int label_type = 0;
};

// Reads up to `count` values (1-3: path, printer, label) from the text as
// "%s %1i %1i" does; a path longer than DATA_PATH_MAX is skipped unread.
void config_parse(std::string_view text, int count, ConfigValues* values) {
    size_t pos = 0;
    auto skip_space = [&] {
        while (pos < text.size() && is_space(text[pos])) ++pos;
    };
    skip_space();
    size_t end = pos;
    while (end < text.size() && text[end] != '\0' && !is_space(text[end])) ++end;
    if (end == pos) return;
    if (end - pos <= static_cast<size_t>(DATA_PATH_MAX)) values->data_path.assign(text.substr(pos, end - pos));
    pos = end;
    int* numbers[] = {&values->printer_type, &values->label_type};
    for (int n = 0; n + 1 < count; ++n) {
        skip_space();
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return;
        *numbers[n] = text[pos++] - '0';
    }
}

// A data path as the settings hold it: a drive letter, a colon and, unless
// it is a root, "\" and directory names without a trailing "\"; at most
// DATA_PATH_MAX characters, each a character DOS allows in a name.  Whatever
// else a damaged file holds is not a data path.
bool is_data_path(const std::string& path) {
    if (path.size() < 2 || path.size() > static_cast<size_t>(DATA_PATH_MAX)) return false;
    const unsigned char drive = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(path[0])));
    if (drive < 'A' || drive > 'Z' || path[1] != ':') return false;
    if (path.size() == 2) return true;
    if (path[2] != '\\' || path.back() == '\\') return false;
    for (size_t i = 3; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\') {
            if (path[i - 1] == '\\') return false;  // an empty name
            continue;
        }
        if (c < 0x21 || c == 0x7F || c == 0xFF || std::strchr("\"*+,/:;<=>?[]|", c) != nullptr) return false;
    }
    return true;
}

void remove_trailing_backslash(std::string* path) {
    if (!path->empty() && path->back() == '\\') path->pop_back();
}

// The start-up directory as DOS reports it, "C:" at a root; fills in the
// configuration file's name.  Ends the program when DOS cannot give it.
void find_start_path() {
    char directory[DOS_MAX_CWD + 1] = {};
    const int error = dos_getcwd(0, directory);
    std::string path = std::string(1, dos_drive_letter(dos_get_drive())) + ":\\" + directory;
    const char* reason = error != DOSERR_NONE ? dos_error_text(error) : nullptr;
    if (reason == nullptr && path.size() > static_cast<size_t>(DATA_PATH_MAX)) reason = "Path too long";
    if (reason != nullptr) fatal_exit((std::string("Cannont find path: ") + reason + "\n").c_str(), 255);
    remove_trailing_backslash(&path);
    settings.start_path = path;
    settings.config_file = path + CONFIG_NAME;
}

void form_database_name() { settings.database_name = settings.data_path + DATABASE_SUFFIX; }

bool drive_exists(char letter) {
    const int upper = std::toupper(static_cast<unsigned char>(letter));
    if (upper < 'A' || upper > 'Z') return false;
    char directory[DOS_MAX_CWD + 1] = {};
    return dos_getcwd(upper - 'A' + 1, directory) != DOSERR_INVALID_DRIVE;
}

// The first bytes of the file; false when it cannot be opened.
bool read_config_text(std::string* text) {
    int handle = -1;
    if (dos_open(settings.config_file.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return false;
    char bytes[CONFIG_READ_MAX_BYTES];
    size_t done = 0;
    if (dos_read(handle, bytes, sizeof bytes, &done) != DOSERR_NONE) done = 0;
    dos_close(handle);
    text->assign(bytes, done);
    return true;
}

[[noreturn]] void cannot_open_config() {
    sound_error_beep();
    message_show("Cannot open ZORBL.ini file ... Aborting");
    key_get();
    message_show(" ");
    fatal_exit("", 255);
}

// Makes sure one directory exists: entering it leaves it current on its
// drive; otherwise it is created.  A bare drive ("C:", the pathname "\")
// stands for its root.
// ---- the data-path dialog ---------------------------------------------------

ColourPair dialog_colours;
FrameDef dialog_frame;

enum DialogResult { DIALOG_ACCEPTED, DIALOG_CANCELLED };

void close_dialog(Window** dialog) {
    win_hide(*dialog);
    win_destroy(dialog);
    cursor_show(0);
}

DialogResult no_memory_for_dialog(Window** dialog) {
    if (*dialog != nullptr) close_dialog(dialog);
    message_wait("Cannot allocate more memory ... Press any key");
    return DIALOG_CANCELLED;
}

DialogResult run_dialog() {
    cursor_show(1);
    Window* dialog = nullptr;
    if (win_create(&dialog, DIALOG_WIDTH, DIALOG_HEIGHT) < 0) return no_memory_for_dialog(&dialog);
    win_clear(dialog, &dialog_colours, BRIGHTWHITE, BLUE, ' ');
    win_frame(dialog, &dialog_frame, 'D', 'D', BRIGHTWHITE, BLUE);
    win_puts(dialog, 4, DRIVE_ROW, YELLOW, BLUE, "Enter drive letter: ");
    win_puts(dialog, 8, PATHNAME_ROW, YELLOW, BLUE, "Enter pathname: ");
    win_puts(dialog, 1, 5, BRIGHTWHITE, BLUE,
             "\xCC\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
             "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB9");
    win_puts(dialog, -1, 6, BRIGHTWHITE, BLUE, "ESC>Quit                      <ENTER>Continue");
    for (;;) {
        win_puts(dialog, -1, 1, BRIGHTWHITE, BLUE,
                 ("Current path = " + cut_to(settings.data_path, DIALOG_PATH_MAX)).c_str());
        win_puts(dialog, FIELD_COL, DRIVE_ROW, BRIGHTWHITE, BLUE, "[_]");
        win_show(dialog, -1, DIALOG_ROW, 1);
        // line_edit counts screen columns and rows from 1.
        const int edit_col = dialog->left + FIELD_COL + 2, drive_row = dialog->top + DRIVE_ROW + 1;
        int code = EDIT_ENTER;
        for (;;) {
            code = line_edit(edit_col, drive_row, DRIVE_WIDTH, drive_letter.data(), FIELD_LETTERS);
            if (code == EDIT_NO_MEMORY) return no_memory_for_dialog(&dialog);
            if (drive_letter[0] != '\0') break;
            sound_error_beep();
        }
        if (code == EDIT_ESC) {
            close_dialog(&dialog);
            return DIALOG_CANCELLED;
        }
        if (code == EDIT_UP) {
            sound_click();
            continue;
        }
        win_puts(dialog, FIELD_COL, PATHNAME_ROW, BRIGHTWHITE, BLUE, "[_____________________]");
        for (;;) {
            code = line_edit(edit_col, drive_row + 1, PATHNAME_WIDTH, pathname.data(), FIELD_ANY);
            if (code == EDIT_NO_MEMORY) return no_memory_for_dialog(&dialog);
            if (code != EDIT_DOWN) break;
            sound_click();
        }
        if (code == EDIT_ESC) {
            close_dialog(&dialog);
            return DIALOG_CANCELLED;
        }
        if (code == EDIT_UP) continue;
        close_dialog(&dialog);
        return DIALOG_ACCEPTED;
    }
}

}  // namespace

// The new line goes to a side file first and replaces the old file only once
// it is wholly written, so a full or failing disk never leaves the user
// without their settings.
void config_write() {
    char line[DATA_PATH_MAX + 32];
    const int length = std::snprintf(line, sizeof line, "%s %i %i", settings.data_path.c_str(),
                                     print_state.printer_type, print_state.label_type);
    const std::string side_file = settings.start_path + "\\ZORBL.$$$";
    int handle = -1;
    size_t done = 0;
    bool written = dos_create(side_file.c_str(), 0, &handle) == DOSERR_NONE;
    if (written) {
        written = length > 0 && length < static_cast<int>(sizeof line) &&
                  dos_write(handle, line, static_cast<size_t>(length), &done) == DOSERR_NONE &&
                  done == static_cast<size_t>(length);
        written = dos_close(handle) == DOSERR_NONE && written;
    }
    if (written) {
        // A host folder can hold the name in several spellings of case, each
        // of them this one DOS name: every one goes, or the rename would
        // meet the next and fail after the first was already deleted.
        int removed = DOSERR_NONE;
        for (int spellings = 0; removed == DOSERR_NONE && spellings <= CONFIG_SPELLINGS_MAX; ++spellings)
            removed = dos_delete(settings.config_file.c_str());
        written = removed == DOSERR_FILE_NOT_FOUND &&
                  dos_rename(side_file.c_str(), settings.config_file.c_str()) == DOSERR_NONE;
    }
    if (!written) {
        dos_delete(side_file.c_str());
        fatal_exit(("Error in write file " + settings.config_file + "\n").c_str(), 255);
    }
}

void config_read() {
    // The start-up directory is asked for once: later readings (a cancelled
    // dialog) come after the data path's drive may have changed directory.
    if (settings.config_file.empty()) find_start_path();
    settings.data_path = settings.start_path;
    int handle = -1;
    const int error = dos_open(settings.config_file.c_str(), DOS_OPEN_READ, &handle);
    if (error == DOSERR_NONE) {
        dos_close(handle);
    } else if (error == DOSERR_FILE_NOT_FOUND || error == DOSERR_PATH_NOT_FOUND) {
        print_state.printer_type = 0;
        print_state.label_type = 0;
        config_write();
    }
    std::string text;
    if (!read_config_text(&text)) cannot_open_config();
    ConfigValues values{settings.data_path, print_state.printer_type, print_state.label_type};
    config_parse(text, 3, &values);
    // A line that holds no data path gives the default, like a missing file;
    // the file is rewritten with it below.
    if (!is_data_path(values.data_path)) values.data_path = settings.start_path;
    settings.data_path = values.data_path;
    settings.path_work = settings.data_path;
    form_database_name();
    if (values.printer_type < 0 || values.printer_type >= PRINTER_TYPES) values.printer_type = 0;
    if (values.label_type < 0 || values.label_type >= LABEL_TYPES) values.label_type = 0;
    settings_apply(values.printer_type, values.label_type);
    data_path_line_draw();
}

void settings_apply(int printer_type, int label_type) {
    load_printer_codes(printer_type, label_type);
    config_write();
    printer_line_draw();
}

void data_path_set() {
    for (;;) {
        std::string text;
        while (!read_config_text(&text)) config_read();
        ConfigValues values{settings.path_work, print_state.printer_type, 0};
        config_parse(text, 2, &values);
        if (is_data_path(values.data_path)) settings.path_work = values.data_path;
        if (values.printer_type < PRINTER_TYPES) print_state.printer_type = values.printer_type;

        if (run_dialog() == DIALOG_CANCELLED) {
            config_read();
            return;
        }
        if (drive_letter[0] == '\0') {
            sound_error_beep();
            continue;
        }
        // The letter field takes the signs between the letters too; neither
        // they nor a letter without a drive make a path that could be made.
        if (!drive_exists(drive_letter[0])) {
            sound_error_beep();
            message_wait((std::string("Drive ") + drive_letter[0] + ": does not exist ... Press any key").c_str());
            continue;
        }
        std::string name = pathname.data();
        remove_trailing_backslash(&name);
        settings.path_work = std::string(drive_letter.data()) + ":" + (pathname[0] == '\\' ? "" : "\\") + name;
        if (make_directories(settings.path_work.c_str()) != 0) continue;
        remove_trailing_backslash(&settings.path_work);
        settings.data_path = settings.path_work;
        form_database_name();
        data_path_line_draw();
        cursor_show(0);
        config_write();
        return;
    }
}

namespace {

DosDate g_date_drawn{};  // the date on the desktop's bottom edge

void date_draw(const DosDate& today) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", today.month % 100, today.day % 100, today.year % 100);
    win_printf(desktop_window, DATE_COL, desktop_window->height - 1, BRIGHTWHITE, BLUE, "\xB4 %s \xC3", date);
    g_date_drawn = today;
}

}  // namespace

void data_path_line_draw() {
    DosDate today{};
    dos_get_date(&today);
    const int bottom = desktop_window->height - 1;
    const std::string rule(desktop_window->width - 2, '\xC4');
    win_puts(desktop_window, 1, bottom, BRIGHTWHITE, BLUE, rule.c_str());
    // The line ends before the date box, so that its closing piece stays.
    win_printf(desktop_window, 1, bottom, BRIGHTWHITE, BLUE, "\xB4 Current Data path is %s \xC3",
               cut_to(settings.data_path, PATH_LINE_PATH_MAX).c_str());
    date_draw(today);
}

void date_line_follow() {
    if (desktop_window == nullptr || g_date_drawn.year == 0) return;
    DosDate today{};
    dos_get_date(&today);
    if (today.day != g_date_drawn.day || today.month != g_date_drawn.month || today.year != g_date_drawn.year)
        date_draw(today);
}
