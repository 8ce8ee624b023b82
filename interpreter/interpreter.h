// The command interpreter: DOS's command line on the drives of the stand-in.
//
// It is a program of its own (main/zorcmd.cpp).  "/c COMMAND" runs one
// command line and ends with its result; without arguments it reads command
// lines from the user, with the prompt, until EXIT.  Internal commands,
// batch files and external programs behave and answer as users of DOS know
// them; every file it touches goes through the DOS services of platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole program; returns its exit code.
int interpreter_main(int argc, char** argv);

// ---- pieces with rules of their own ------------------------------------------

// DOS's wildcard renaming: the new name for an existing name under a target
// pattern ("*.BAK" makes NOTES.TXT NOTES.BAK, "A?C.*" makes XYZ.TXT AYC.TXT).
std::string interp_wild_apply(const std::string& name, const std::string& pattern);

// One directory line of DIR: name, extension, size or <DIR>, date, time.
std::string interp_dir_line(const char* name, bool directory, uint32_t size, uint16_t date, uint16_t time);

// Replaces %0-%9 from args (missing ones are empty), %% with %, and
// %NAME% with the environment's value (empty when unset).
using InterpLookup = std::string (*)(const std::string& name);
std::string interp_expand(const std::string& line, const std::vector<std::string>& args, InterpLookup lookup);

// One stage of a command line: the command text with its redirections taken
// out, and the files they name ("" for none).
struct InterpStage {
    std::string text;
    std::string input;    // "< FILE"
    std::string output;   // "> FILE" or ">> FILE"
    bool append = false;  // ">>"
};
// Splits a command line at its pipes and takes out its redirections; false
// with DOS's message when a sign has no file name or a stage no command.
bool interp_parse_line(const std::string& line, std::vector<InterpStage>* stages, std::string* error);

// The line editor of the prompt (line_editor.cpp): the keys it knows, and
// the line with its cursor, the previous line (DOS's template for F1 and
// F3) and the lines entered before.
enum InterpEditKey {
    EDIT_CHAR,
    EDIT_ENTER,
    EDIT_ESC,
    EDIT_BACKSPACE,
    EDIT_DEL,
    EDIT_LEFT,
    EDIT_RIGHT,
    EDIT_HOME,
    EDIT_END,
    EDIT_INS,
    EDIT_UP,
    EDIT_DOWN,
    EDIT_F1,
    EDIT_F3,
    EDIT_OTHER,  // a key the editor does not use: ignored
    EDIT_CTRL_C,
    EDIT_END_OF_INPUT,
};
struct InterpLineEditor {
    std::string line;
    size_t cursor = 0;
    bool insert = false;
    std::string previous;
    std::vector<std::string> history;
    size_t history_at = 0;
};
// Applies one key (ch: the character of EDIT_CHAR, code page 437); true
// when the line is finished.
bool interp_edit(InterpLineEditor& editor, InterpEditKey key, int ch = 0);
// The key of an escape sequence, given without its ESC ("[A" is Up).
InterpEditKey interp_edit_key_of_sequence(const std::string& after_escape);
