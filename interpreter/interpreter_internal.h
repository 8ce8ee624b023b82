// The interpreter's shared state and helpers.  Only interpreter/ includes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter.h"

// One batch file being run.
struct BatchFrame {
    std::string path;                // full DOS path, for %0's file
    std::vector<std::string> lines;  // read once at its start
    size_t next = 0;                 // the line to run next
    std::vector<std::string> args;   // %0 first
    bool echo_before = true;         // ECHO as it was when the file started
};

// The character devices DOS knew by name (streams.cpp).
enum DeviceKind { DEVICE_NONE, DEVICE_NUL, DEVICE_CON, DEVICE_PRN, DEVICE_AUX, DEVICE_CLOCK };

// A file or a device, read or written the same way.
struct Stream {
    DeviceKind device = DEVICE_NONE;
    int handle = -1;      // a file's DOS handle
    char last = 0;        // the last byte written (line ends become CR LF)
    std::string pending;  // console input read ahead
    bool ended = false;   // the console's Ctrl-Z or end of input was seen
};

struct Interp {
    std::vector<std::pair<std::string, std::string>> env;  // names in upper case, in order set
    bool echo = true;
    int errorlevel = 0;  // of the last external program
    bool exit_requested = false;
    int exit_code = 0;
    bool aborted = false;             // the user answered Abort to a critical error
    bool call_next = false;           // the next batch file runs as CALL runs it
    std::vector<BatchFrame> batches;  // innermost last
    Stream* output = nullptr;         // standard output redirected (nullptr: the console)
    Stream* input = nullptr;          // standard input redirected
    bool in_for = false;              // FOR cannot be nested
    bool at_prompt = false;           // the command was typed at the prompt (COPY asks before replacing)
    bool break_on = false;            // BREAK's setting (Ctrl-C is checked either way)
    bool verify_on = false;           // VERIFY's setting: COPY reads back what it wrote
};
extern Interp interp;

// ---- output and input -----------------------------------------------------------
// To standard output: the console, or the redirected file or device.
void out(const std::string& text);
void out_line(const std::string& text);  // text and a new line
void out_raw(std::string_view bytes);    // bytes as they are (TYPE, COPY to CON)
// From standard input: the console's line editing, or the redirected file.
StdconRead in_line(std::string* line);
int in_key();  // one character, -1 at the end
bool input_redirected();
// The critical-error question for a device ("writing device PRN"); the
// text of code first.
DosCriticalAnswer ask_critical(int code, const std::string& where);

// ---- devices and streams ------------------------------------------------------
// The device a path names (its last component without extension), or DEVICE_NONE.
DeviceKind device_of(const std::string& path);
const char* device_name(DeviceKind kind);
// True when the directory part of a device path is there ("A:\SUB\NUL").
bool device_directory_exists(const std::string& path);
// Each returns 0 or a DOS error.
int stream_open(const std::string& path, Stream* stream);                 // for reading
int stream_create(const std::string& path, bool append, Stream* stream);  // for writing
int stream_write(Stream& stream, const char* data, size_t size);
int stream_read(Stream& stream, char* data, size_t size, size_t* got);
void stream_close(Stream& stream);
// The line after Ctrl-C: "^C" unless the terminal showed it already.
void show_break();
// Prints an error message unless the command was aborted.
void report(const std::string& message);
// The message for a DOS error that a command reports on its own.

// ---- environment -------------------------------------------------------------
std::string env_get(const std::string& name);
void env_set(const std::string& name, const std::string& value);  // empty removes

// ---- paths -------------------------------------------------------------------
std::string upper(std::string text);
bool has_wildcards(const std::string& text);
// A typed file specification taken apart: drive, directory part as typed
// ("" or ending in "\"), and the name or pattern.
struct Spec {
    int drive = 0;          // 0 = A
    std::string typed_dir;  // as typed, with its drive ("A:\SUB\", "", "A:")
    std::string name;       // the last component ("" when none)
};
Spec spec_parse(const std::string& text);
// The directory a spec names, in full ("C:\SUB"); false when the drive is not there.
std::string spec_full_dir(const Spec& spec);
// typed_dir + name.
std::string spec_path(const Spec& spec, const std::string& name);
// True when the text names an existing directory (the root of a drive too).
bool is_directory(const std::string& path);
// "X:\DIR" of the drive's current directory.
std::string current_dir_of(int drive);

// The DOS names matching a pattern path, with their find data.
std::vector<DosFindData> find_all(const std::string& pattern, uint16_t mask, int* error);

// ---- splitting -----------------------------------------------------------------
// Words of an argument text; "/X" switches go to *switches (upper case letters).
std::vector<std::string> split_args(const std::string& text, std::string* switches);
std::string trim(const std::string& text);
// A switch as typed: "/A:HS" is letter A with value "HS", "/-Y" letter Y minus.
struct Switch {
    char letter = 0;    // upper case
    std::string value;  // upper case, without a leading ":"
    bool minus = false;
    std::string typed;  // after the "/", for the message
};
// Words and switches of an argument text.  plain: the letters taken alone,
// valued: those that may carry a value.  Any other switch: "Invalid switch
// - /X" and false.
bool split_switches(const std::string& text, const char* plain, const char* valued, std::vector<std::string>* words,
                    std::vector<Switch>* switches);

// ---- commands ------------------------------------------------------------------
// Runs one command line (no batch expansion here).  Returns its result.
int run_line(const std::string& line);
// Runs a batch file (full DOS path) with its arguments; call = the CALL form.
int run_batch(const std::string& path, const std::vector<std::string>& args, bool call);
// The internal command of that name, run with its argument text; false when
// no internal command has the name.
bool run_internal(const std::string& name, const std::string& args, int* result);
// Batch-only commands (GOTO, SHIFT, IF, CALL) live in batch.cpp.
int cmd_goto(const std::string& args);
int cmd_shift(const std::string& args);
int cmd_if(const std::string& args);
int cmd_call(const std::string& args);
// FOR, CHOICE, DATE, TIME, BREAK, VERIFY and TRUENAME live in control.cpp.
int cmd_for(const std::string& args);
int cmd_choice(const std::string& args);
int cmd_date(const std::string& args);
int cmd_time(const std::string& args);
int cmd_break(const std::string& args);
int cmd_verify(const std::string& args);
int cmd_truename(const std::string& args);
// The prompt text for the current PROMPT.
std::string prompt_text();
// One line typed at a terminal, edited with DOS's keys (line_editor.cpp).
StdconRead edit_line(InterpLineEditor& editor, std::string* line);
// Interactive session until EXIT or end of input.
int interactive_session();
// Reads a Y/N answer as DOS did (a line; Y or N).
bool ask_yes_no(const std::string& question);
// "^C" and the batch question; true when every batch file was stopped.
bool ctrl_c_break();
