// The interpreter's shared state and helpers.  Only interpreter/ includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"
#include "platform/dos.h"

// One batch file being run.
struct BatchFrame {
    std::string path;                // full DOS path, for %0's file
    std::vector<std::string> lines;  // read once at its start
    size_t next = 0;                 // the line to run next
    std::vector<std::string> args;   // %0 first
    bool echo_before = true;         // ECHO as it was when the file started
};

struct Interp {
    std::vector<std::pair<std::string, std::string>> env;  // names in upper case, in order set
    bool echo = true;
    int errorlevel = 0;              // of the last external program
    bool exit_requested = false;
    int exit_code = 0;
    bool aborted = false;            // the user answered Abort to a critical error
    bool call_next = false;          // the next batch file runs as CALL runs it
    std::vector<BatchFrame> batches; // innermost last
};
extern Interp interp;

// ---- output ------------------------------------------------------------------
void out(const std::string& text);
void out_line(const std::string& text);  // text and a new line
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
    int drive = 0;            // 0 = A
    std::string typed_dir;    // as typed, with its drive ("A:\SUB\", "", "A:")
    std::string name;         // the last component ("" when none)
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
// The prompt text for the current PROMPT.
std::string prompt_text();
// Interactive session until EXIT or end of input.
int interactive_session();
// Reads a Y/N answer as DOS did (a line; Y or N).
bool ask_yes_no(const std::string& question);
// "^C" and the batch question; true when every batch file was stopped.
bool ctrl_c_break();
