// The interpreter's entry, its command-line reading and the search for
// external commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/dos/cp437.h"
#include "platform/dos/dos_path_split.h"
#include "platform/host/process.h"
#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter_internal.h"

// Turns one typed, piped or batch line into work. run_line strips it and has it parsed into
// stages, and run_command tries each stage as a drive change, then an internal command, then a
// program or batch file looked up along PATH. State shared between commands lives in interp:
// redirection works by pointing interp.input and interp.output at a stream for one command and
// putting them back afterwards. interactive_session repeats this from the prompt, while
// interpreter_main runs either one "/c" line or a session. Disk errors come in through the handler
// it installs first.
Interp interp;

// ---- output --------------------------------------------------------------------

void show_break() { stdcon_write(stdcon_interactive() ? "\n" : "^C\n"); }

// An Abort answer sets interp.aborted, and from then on the command's own messages are held back,
// since the user has already seen the critical error. run_line clears the flag, so the silence
// lasts until the next line starts.
void report(const std::string& message) {
    if (!interp.aborted) out_line(message);
}

// ---- environment --------------------------------------------------------------------

std::string upper(std::string text) {
    // Changes only the ASCII letters, whatever the locale; bytes above 7F, such as accented
    // letters of code page 437, stay as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// An unset name gives an empty string. That is not ambiguous, because env_set never stores an
// empty value.
std::string env_get(const std::string& name) {
    const std::string key = upper(name);
    for (const auto& [n, v] : interp.env)
        if (n == key) return v;
    return {};
}

// Replaces a value in place, so a variable keeps its position in the list; a new name goes to the
// end. PATH is also passed on under the name DOSPATH, the same name interpreter_main reads its
// starting PATH from.
void env_set(const std::string& name, const std::string& value) {
    const std::string key = upper(name);
    for (auto it = interp.env.begin(); it != interp.env.end(); ++it) {
        if (it->first != key) continue;
        if (value.empty()) interp.env.erase(it);
        else it->second = value;
        if (key == "PATH") dos_child_setting("DOSPATH", value);
        return;
    }
    if (!value.empty()) interp.env.emplace_back(key, value);
    if (key == "PATH") dos_child_setting("DOSPATH", value);
}

// ---- splitting ------------------------------------------------------------------------

std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    size_t stop = text.find_last_not_of(" \t");
    return text.substr(start, stop - start + 1);
}

// Blanks, tabs, commas, semicolons and "=" all separate words, and runs of them make no empty
// words: "A.TXT,,B=C" gives A.TXT, B and C. With switches given, a "/" also ends the word and
// takes just one letter: "X/W/P" gives the word X and the switches "WP". With nullptr a "/" is an
// ordinary character.
std::vector<std::string> split_args(const std::string& text, std::string* switches) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=') {
            flush();
        } else if (c == '/' && switches) {
            flush();
            if (i + 1 < text.size()) *switches += upper(std::string(1, text[++i]));
        } else {
            word += c;
        }
    }
    flush();
    return words;
}

// Copies everything outside the switches to rest and splits that into words at the end. On a bad
// switch it has already printed the message and *words is untouched, though *switches may hold the
// earlier ones.
bool split_switches(const std::string& text, const char* plain, const char* valued, std::vector<std::string>* words,
                    std::vector<Switch>* switches) {
    std::string rest;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/') {
            rest += text[i++];
            continue;
        }
        // The blank stands in for the switch, so text on either side of it does not run together:
        // "A.TXT/V" still ends the word A.TXT.
        rest += ' ';
        // A "=" or ":" does not end a switch, so "/A:HS" is read whole, while "/A/B" gives two
        // switches.
        size_t stop = text.find_first_of(" \t,;/", i + 1);
        if (stop == std::string::npos) stop = text.size();
        const std::string typed = text.substr(i + 1, stop - i - 1);
        i = stop;
        Switch sw;
        sw.typed = typed;
        size_t at = 0;
        if (at < typed.size() && typed[at] == '-') {
            sw.minus = true;
            ++at;
        }
        sw.letter = at < typed.size() ? upper(typed.substr(at, 1))[0] : '\0';
        sw.value = at + 1 < typed.size() ? upper(typed.substr(at + 1)) : "";
        if (!sw.value.empty() && sw.value[0] == ':') sw.value.erase(0, 1);
        // strchr also finds the closing zero of a string, so an absent letter must be ruled out
        // before the lookup or a bare "/" would count as known.
        const bool takes_value = sw.letter && std::strchr(valued, sw.letter);
        // Four cases are refused: no letter ("/" or "/-"), a letter in neither list, a plain
        // letter with text after it ("/WX" when W is plain), and a valued letter with both a minus
        // and a value ("/-A:H").
        if (!sw.letter || (!takes_value && !std::strchr(plain, sw.letter)) || (!takes_value && !sw.value.empty()) ||
            (takes_value && sw.minus && !sw.value.empty())) {
            out_line("Invalid switch - /" + upper(typed));
            return false;
        }
        switches->push_back(sw);
    }
    *words = split_args(rest, nullptr);
    return true;
}

// ---- paths -----------------------------------------------------------------------------

bool has_wildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

Spec spec_parse(const std::string& text) {
    Spec spec;
    // Without "X:" in front the current drive applies. The number counts from 0, so "C:" gives 2.
    spec.drive = dos_get_drive();
    if (text.size() >= 2 && text[1] == ':') spec.drive = upper(text.substr(0, 1))[0] - 'A';
    spec.typed_dir = dos_path_folder(text);
    spec.name = dos_path_leaf(text);
    // "." and ".." name directories, not files, so they move to the directory part: a typed ".."
    // ends with typed_dir "..\" and an empty name.
    if (spec.name == "." || spec.name == "..") {
        spec.typed_dir += spec.name + "\\";
        spec.name.clear();
    }
    return spec;
}

// Drives count from 0 here, but dos_getcwd takes 1 for A, hence the + 1. An empty result means the
// drive could not be read, which run_command uses as its test for a drive change.
std::string current_dir_of(int drive) {
    char directory[DOS_MAX_CWD + 1] = {};
    if (dos_getcwd(drive + 1, directory) != DOSERR_NONE) return {};
    return std::string(1, dos_drive_letter(drive)) + ":\\" + directory;
}

// Normalises "..\X" and ".\" against the drive's current directory, for
// display only (the DOS services resolve paths themselves).
std::string spec_full_dir(const Spec& spec) {
    std::string dir = spec.typed_dir;
    if (dir.size() >= 2 && dir[1] == ':') dir.erase(0, 2);
    std::vector<std::string> parts;
    // A directory part without a leading "\" is relative, so the parts of the drive's current
    // directory come first. With C:\A\B current, "..\X" starts as A, B, loses B, and ends as
    // C:\A\X.
    if (dir.empty() || dir[0] != '\\') {
        std::string here = current_dir_of(spec.drive);
        if (here.empty()) return {};
        // Skips "X:\". In the root the text is exactly three characters long, so the loop adds no
        // part.
        size_t start = 3;
        while (start < here.size()) {
            size_t stop = here.find('\\', start);
            parts.push_back(here.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
            if (stop == std::string::npos) break;
            start = stop + 1;
        }
    }
    size_t start = 0;
    while (start < dir.size()) {
        size_t stop = dir.find('\\', start);
        std::string part = upper(dir.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        start = stop == std::string::npos ? dir.size() : stop + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." in the root has nothing to remove and is ignored.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        size_t dot = part.find('.');
        // Cuts each part to a DOS 8.3 name: "LONGFOLDER.DATA" becomes "LONGFOLD.DAT". Without a
        // dot, npos is larger than 8, so min still yields 8.
        std::string base = part.substr(0, std::min<size_t>(dot, 8));
        std::string ext = dot == std::string::npos ? "" : part.substr(dot + 1, 3);
        parts.push_back(ext.empty() ? base : base + "." + ext);
    }
    std::string full = std::string(1, dos_drive_letter(spec.drive)) + ":";
    for (const std::string& part : parts) full += "\\" + part;
    // The root needs its backslash, since "C:" alone would mean the current directory of the
    // drive.
    if (parts.empty()) full += "\\";
    return full;
}

std::string spec_path(const Spec& spec, const std::string& name) { return spec.typed_dir + name; }

bool is_directory(const std::string& path) {
    uint8_t attributes = 0;
    if (dos_get_attributes(path.c_str(), &attributes) == DOSERR_NONE) return (attributes & DOS_ATTR_DIRECTORY) != 0;
    // The root, "X:", "." and ".." have no entry of their own: a directory
    // is there when a search inside it finds its way.
    std::string pattern = path;
    // No "\" is put after a colon: "A:" must search the current directory of A, while "A:\" would
    // search its root.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
    pattern += "*.*";
    DosFindData found;
    const int error = dos_find_first(pattern.c_str(), DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY, &found);
    // A directory without matching entries still answers "no more files" or "file not found", so
    // these two count as success. Other errors, such as a path that does not exist, mean there is
    // no directory.
    return error == DOSERR_NONE || error == DOSERR_NO_MORE_FILES || error == DOSERR_FILE_NOT_FOUND;
}

std::vector<DosFindData> find_all(const std::string& pattern, uint16_t mask, int* error) {
    std::vector<DosFindData> found;
    DosFindData data;
    *error = dos_find_first(pattern.c_str(), mask, &data);
    while (*error == DOSERR_NONE) {
        found.push_back(data);
        if (stdcon_take_ctrl_c()) break;
        *error = dos_find_next(&data);
    }
    // A search always ends with an error code, so running out of entries is turned into success
    // once something was found. With no match the code stays, and the caller can tell the user why
    // the list is empty.
    if (!found.empty() && (*error == DOSERR_NO_MORE_FILES || *error == DOSERR_FILE_NOT_FOUND)) *error = DOSERR_NONE;
    return found;
}

// ---- prompt -------------------------------------------------------------------------------

std::string prompt_text() {
    std::string spec = env_get("PROMPT");
    if (spec.empty()) spec = "$p$g";
    std::string text;
    for (size_t i = 0; i < spec.size(); ++i) {
        // A "$" at the very end has no code after it and is shown as it stands. Otherwise the pair
        // is replaced: with C:\DOS current, "$p$g" gives "C:\DOS>". An unknown code is dropped
        // together with its "$".
        if (spec[i] != '$' || i + 1 >= spec.size()) {
            text += spec[i];
            continue;
        }
        const char code = static_cast<char>(std::tolower(static_cast<unsigned char>(spec[++i])));
        DosDate date{};
        DosTime time{};
        char buffer[32];
        switch (code) {
        case 'p': {
            std::string here = current_dir_of(dos_get_drive());
            // When the current directory cannot be read, for example with no disk in the drive,
            // the prompt falls back to the bare drive, "A:".
            text += here.empty() ? std::string(1, dos_drive_letter(dos_get_drive())) + ":" : here;
            break;
        }
        case 'n': text += dos_drive_letter(dos_get_drive()); break;
        case 'g': text += '>'; break;
        case 'l': text += '<'; break;
        case 'b': text += '|'; break;
        case 'q': text += '='; break;
        case '$': text += '$'; break;
        case '_': text += '\n'; break;
        case 'h': text += '\b'; break;
        case 'e': text += '\x1B'; break;  // shown as its picture: the terminal is not driven
        case 'v': text += "Zorbel Command Interpreter Version 5.00"; break;
        case 'd':
            dos_get_date(&date);
            std::snprintf(buffer, sizeof buffer, "%s %02d-%02d-%04d",
                          (const char* const[]){"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}[date.weekday % 7],
                          date.month, date.day, date.year);
            text += buffer;
            break;
        case 't':
            dos_get_time(&time);
            std::snprintf(buffer, sizeof buffer, "%2d:%02d:%02d.%02d", time.hour, time.minute, time.second,
                          time.hundredths);
            text += buffer;
            break;
        default: break;
        }
    }
    return text;
}

// ---- external commands ----------------------------------------------------------------------

namespace {

// The order is the precedence: within one folder a .COM hides an .EXE of the same name, and both
// hide a .BAT. An earlier folder still beats a later one whatever the extension.
constexpr const char* EXTENSIONS[] = {".COM", ".EXE", ".BAT"};

bool is_file(const std::string& path) {
    uint8_t attributes = 0;
    return dos_get_attributes(path.c_str(), &attributes) == DOSERR_NONE && !(attributes & DOS_ATTR_DIRECTORY);
}

// The full DOS path of an external command, or "" when none is found.
std::string find_external(const std::string& name) {
    const Spec spec = spec_parse(name);
    if (spec.name.empty() || has_wildcards(spec.name)) return {};
    std::vector<std::string> folders;
    // A name typed with a directory or drive is looked for only there; PATH is not used.
    if (!spec.typed_dir.empty()) {
        folders.push_back(spec.typed_dir);
    } else {
        // The empty folder stands for the current directory, which is searched before those of
        // PATH.
        folders.push_back("");
        const std::string path = env_get("PATH");
        size_t start = 0;
        while (start < path.size()) {
            size_t stop = path.find(';', start);
            std::string folder = trim(path.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
            start = stop == std::string::npos ? path.size() : stop + 1;
            if (folder.empty()) continue;
            // A bare "D:" stays without a backslash and means the current directory of D, while
            // "C:\DOS" becomes "C:\DOS\" so that the name can simply be appended.
            if (folder.back() != '\\' && folder.back() != ':') folder += '\\';
            folders.push_back(folder);
        }
    }
    const size_t dot = spec.name.find('.');
    for (const std::string& folder : folders) {
        // A typed extension must be one of the three runnable ones and is not added to:
        // "NOTES.TXT" is never run, even when the file exists.
        if (dot != std::string::npos) {
            const std::string ext = upper(spec.name.substr(dot));
            for (const char* known : EXTENSIONS)
                if (ext == known && is_file(folder + spec.name)) return upper(folder + spec.name);
            continue;
        }
        for (const char* ext : EXTENSIONS)
            if (is_file(folder + spec.name + ext)) return upper(folder + spec.name + ext);
    }
    return {};
}

// A program's standard input and output go where the interpreter's go: a
// redirected input is handed to it as a host file of the same bytes, and
// what it writes reaches the redirected file or device once it has ended.
int exec_redirected(const std::string& path, const std::string& tail) {
    std::FILE* input = nullptr;
    std::FILE* output = nullptr;
    if (input_redirected()) {
        input = std::tmpfile();
        char buffer[16384];
        size_t got = 0;
        while (input && stream_read(*interp.input, buffer, sizeof buffer, &got) == DOSERR_NONE && got > 0)
            std::fwrite(buffer, 1, got, input);
        if (input) std::rewind(input);
    }
    if (interp.output && interp.output->device != DEVICE_CON) output = std::tmpfile();
    // The program reads through the descriptor, not through this FILE, so the copied bytes must
    // have left the stdio buffer before it starts.
    if (input) std::fflush(input);
    dos_child_standard_handles(input ? fileno(input) : -1, output ? fileno(output) : -1);
    const int result = dos_exec(path.c_str(), tail.c_str());
    // Taken back at once, before the temporary files are closed, so that a later program is not
    // given descriptors that no longer exist.
    dos_child_standard_handles(-1, -1);
    if (input) std::fclose(input);
    if (output) {
        // The program wrote through the same open file and left the position at the end, so
        // reading has to start over from the beginning.
        std::rewind(output);
        char buffer[16384];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, output)) > 0) out_raw(std::string_view(buffer, got));
        std::fclose(output);
    }
    return result;
}

int run_external(const std::string& name, const std::string& tail, bool call) {
    const std::string path = find_external(name);
    if (path.empty()) {
        // COMMAND without a file of that name starts a nested session inside this process, which
        // shares the environment and the rest of interp.
        if (upper(name) == "COMMAND") return interactive_session();
        report("Bad command or file name");
        return 1;
    }
    // find_external returns its path in upper case, so comparing with ".BAT" is enough. The name
    // as typed becomes %0, and "/X" words stay among the arguments because split_args gets no
    // switches string.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".BAT") == 0) {
        std::string switches;
        std::vector<std::string> args{name};
        for (const std::string& word : split_args(tail, nullptr)) args.push_back(word);
        return run_batch(path, args, call);
    }
    // Text the interpreter has already written must appear before the output of the program.
    stdcon_flush();
    const int result = exec_redirected(path, tail);
    // A negative result is a DOS error with its sign turned, meaning the program did not start;
    // zero and above is its exit code. ERRORLEVEL changes only in the second case.
    if (result < 0) {
        report(-result == DOSERR_ACCESS_DENIED ? "Cannot execute " + path : "Bad command or file name");
        return 1;
    }
    interp.errorlevel = result;
    return result;
}

}  // namespace

// ---- one command line ---------------------------------------------------------------------------

namespace {

// One command without redirections.
int run_command(const std::string& line, bool call) {
    if (trim(line).empty()) return 0;
    // A drive change: "A:".
    if (line.size() == 2 && line[1] == ':') {
        const int drive = upper(line.substr(0, 1))[0] - 'A';
        int drives = 0;
        if (drive < 0 || drive >= DOS_DRIVES || dos_set_drive(drive, &drives) != DOSERR_NONE ||
            current_dir_of(drive).empty()) {
            report("Invalid drive specification");
            return 1;
        }
        return 0;
    }
    // The command's name ends at a blank or at a character that cannot be
    // part of a name; internal commands may be followed straight by their
    // argument ("CD\", "DIR/W", "ECHO.").
    size_t end = 0;
    while (end < line.size() && std::strchr(" \t/=;,+.\\[]\"", line[end]) == nullptr) ++end;
    int result = 0;
    // The argument text is passed with its leading separator: "DIR/W" calls DIR with "/W", and
    // "CD\" calls CD with "\". When no internal command has the name, the line is split again by
    // the rules for paths.
    if (end > 0 && run_internal(upper(line.substr(0, end)), line.substr(end), &result)) return result;
    // Here "\" and "." belong to the name: "C:\TOOLS\ED/R A.TXT" gives the name C:\TOOLS\ED and
    // the tail "/R A.TXT".
    size_t word_end = line.find_first_of(" \t/");
    // A path may hold "\" and "." (and a switch after it begins a tail).
    if (word_end == 0) word_end = line.find_first_of(" \t");
    const std::string name = line.substr(0, word_end);
    const std::string tail = word_end == std::string::npos ? "" : trim(line.substr(word_end));
    return run_external(name, tail, call);
}

// A pipe's intermediate file: in TEMP when that names a directory, else in
// the root of the current drive, under a name no file has yet.
int make_pipe_file(Stream* stream, std::string* path) {
    std::string folder = env_get("TEMP");
    if (folder.empty() || !is_directory(folder)) folder = std::string(1, dos_drive_letter(dos_get_drive())) + ":\\";
    if (folder.back() != '\\' && folder.back() != ':') folder += '\\';
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        DosTime now{};
        dos_get_time(&now);
        char name[16];
        // The eight digits hold the time in hundredths of a second in the low 24 bits and the
        // counter in the top 8. The latest time, 23:59:59.99, is 8639999, or 83D5FF, so it never
        // reaches into the counter, and two files made in the same hundredth get different names.
        std::snprintf(name, sizeof name, "%08X",
                      (now.hour * 3600u + now.minute * 60u + now.second) * 100u +
                          static_cast<unsigned>(now.hundredths) + (++counter << 24));
        *stream = Stream{};
        const int error = dos_create_new((folder + name).c_str(), 0, &stream->handle);
        if (error == DOSERR_NONE) {
            *path = folder + name;
            return DOSERR_NONE;
        }
        // A name already taken is worth another try with the next counter value; any other error
        // would only repeat, so it is returned at once.
        if (error != DOSERR_FILE_EXISTS && error != DOSERR_ACCESS_DENIED) return error;
    }
    return DOSERR_CANNOT_MAKE;
}

// The stages one after another, each one's output the next one's input
// through an intermediate file, as DOS ran pipes.
int run_stages(const std::vector<InterpStage>& stages, bool call) {
    // Kept so that each stage can fall back to them. The streams of a stage are locals of the
    // loop, so interp must point back to these before the stage ends.
    Stream* const outer_input = interp.input;
    Stream* const outer_output = interp.output;
    std::string previous;  // the intermediate file the last stage wrote
    int result = 0;
    for (size_t i = 0; i < stages.size(); ++i) {
        const InterpStage& stage = stages[i];
        Stream input, output;
        bool has_input = false, has_output = false;
        std::string written;
        int error = DOSERR_NONE;
        // An explicit "< FILE" wins over the pipe. The intermediate file is then not read, but it
        // is still deleted after the stage.
        if (!stage.input.empty()) {
            error = stream_open(stage.input, &input);
            if (error != DOSERR_NONE) {
                report(error == DOSERR_INVALID_DRIVE ? "Invalid drive specification" : "File not found");
                result = 1;
                break;
            }
            has_input = true;
        } else if (!previous.empty()) {
            if (stream_open(previous, &input) != DOSERR_NONE) {
                report("Intermediate file error during pipe");
                result = 1;
                break;
            }
            has_input = true;
        }
        // An explicit "> FILE" wins over the pipe as well. No intermediate file is made then,
        // written stays empty, and the next stage reads the outer input.
        if (!stage.output.empty()) {
            error = stream_create(stage.output, stage.append, &output);
            if (error != DOSERR_NONE) {
                if (has_input) stream_close(input);
                report(error == DOSERR_INVALID_DRIVE ? "Invalid drive specification" : "File creation error");
                result = 1;
                break;
            }
            has_output = true;
        } else if (i + 1 < stages.size()) {
            if (make_pipe_file(&output, &written) != DOSERR_NONE) {
                if (has_input) stream_close(input);
                report("Intermediate file error during pipe");
                result = 1;
                break;
            }
            has_output = true;
        }
        interp.input = has_input ? &input : outer_input;
        interp.output = has_output ? &output : outer_output;
        // CALL reaches only the first stage, the one it was written in front of.
        result = run_command(stage.text, call && i == 0);
        interp.input = outer_input;
        interp.output = outer_output;
        if (has_input) stream_close(input);
        if (has_output) stream_close(output);
        // Deleted only after its reader has closed it. For "TYPE X | SORT | MORE" the first file
        // goes after SORT and the second after MORE.
        if (!previous.empty()) dos_delete(previous.c_str());
        previous = written;
        if (interp.exit_requested) break;
    }
    // Cleans up after a stage that could not be set up or that asked for EXIT. After a normal end
    // previous is empty, because the last stage makes no intermediate file.
    if (!previous.empty()) dos_delete(previous.c_str());
    return result;
}

}  // namespace

int run_line(const std::string& raw) {
    // Taken and cleared in one step, before any early return, so the CALL form applies to this one
    // line and cannot leak into a later one.
    const bool call = std::exchange(interp.call_next, false);
    std::string line = trim(raw);
    while (!line.empty() && line[0] == '@') line = trim(line.substr(1));
    // A line that starts with ":" is a batch label and does nothing when run.
    if (line.empty() || line[0] == ':') return 0;
    interp.aborted = false;
    std::vector<InterpStage> stages;
    std::string error;
    if (!interp_parse_line(line, &stages, &error)) {
        report(error);
        return 1;
    }
    if (stages.size() == 1 && stages[0].input.empty() && stages[0].output.empty())
        return run_command(stages[0].text, call);
    return run_stages(stages, call);
}

// ---- interactive ----------------------------------------------------------------------------------

bool ask_yes_no(const std::string& question) {
    for (;;) {
        out(question);
        std::string answer;
        StdconRead read = in_line(&answer);
        // An answer that was not typed at a terminal has not been shown, so it is printed here to
        // keep the output readable.
        if ((!stdcon_interactive() || input_redirected()) && read == STDCON_LINE) out_line(answer);
        if (read != STDCON_LINE) {
            out("\n");
            return false;
        }
        answer = trim(answer);
        if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) return true;
        if (!answer.empty() && (answer[0] == 'N' || answer[0] == 'n')) return false;
    }
}

int interactive_session() {
    // A nested session may switch ECHO off; the caller gets its own setting back at the end.
    const bool echo_before = interp.echo;
    int last = 0;
    bool first = true;
    for (;;) {
        if (interp.echo) out((first ? "" : "\n") + prompt_text());
        first = false;
        std::string line;
        static InterpLineEditor editor;  // the template and history last the whole program
        // "COMMAND < FILE" takes its commands from the file.
        const bool editing = stdcon_interactive() && !input_redirected();
        const StdconRead read = editing ? edit_line(editor, &line) : in_line(&line);
        if (read == STDCON_END) {
            out("\n");
            break;
        }
        if (read == STDCON_CTRL_C) {
            // The line editor is used only at a terminal; in the other cases the "^C" line has to
            // be written here.
            if (!editing) show_break();
            continue;
        }
        if (!editing) out_line(line);
        if (trim(line).empty()) {
            first = true;  // an empty line gives the prompt again at once
            continue;
        }
        // True only for lines really typed by the user, not for those read from a redirected file,
        // and cleared again right after the command.
        interp.at_prompt = editing;
        last = run_line(line);
        interp.at_prompt = false;
        stdcon_take_ctrl_c();
        if (interp.exit_requested) {
            // Clearing the request makes EXIT end just this session: an outer session or batch
            // file that started COMMAND goes on, with the exit code as the result.
            interp.exit_requested = false;
            last = interp.exit_code;
            break;
        }
    }
    interp.echo = echo_before;
    stdcon_flush();
    return last;
}

// ---- critical errors ---------------------------------------------------------------------------------

namespace {

// Indexed directly by the critical error code, 0 to 12, so the order must not change.
// critical_question uses the last text for codes outside that range too.
constexpr const char* CRITICAL_TEXTS[] = {
    "Write protect error",
    "Unknown unit error",
    "Not ready error",
    "Bad command error",
    "Data error",
    "Bad call format error",
    "Seek error",
    "Non-DOS disk error",
    "Sector not found error",
    "Printer out of paper error",
    "Write fault error",
    "Read fault error",
    "General failure",
};

// The question goes to the console whatever standard output is, as DOS's
// handler wrote it.
DosCriticalAnswer critical_question(int error_code, const std::string& where) {
    std::string text = error_code >= 0 && error_code <= 12 ? CRITICAL_TEXTS[error_code] : "General failure";
    if (!where.empty()) text += " " + where;
    // Hides the global out inside this function, which would follow a redirection.
    auto out = [](const std::string& t) { stdcon_write(t); };
    out("\n" + text + "\n");
    for (;;) {
        out("Abort, Retry, Ignore? ");
        const int key = stdcon_read_key();
        // The end of the input is treated like Ctrl-C, as Abort; asking again would never get an
        // answer.
        if (key < 0 || key == STDCON_KEY_CTRL_C) {
            out("\n");
            interp.aborted = true;
            return DOS_CRITICAL_FAIL;
        }
        const char answer = static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
        if (answer != 'A' && answer != 'R' && answer != 'I') {
            out("\n");
            continue;
        }
        out(std::string(1, answer) + "\n\n");
        if (answer == 'R') return DOS_CRITICAL_RETRY;
        if (answer == 'I') return DOS_CRITICAL_IGNORE;
        // Abort ends the command, not the interpreter: the service fails
        // quietly and the command stops.
        interp.aborted = true;
        return DOS_CRITICAL_FAIL;
    }
}

DosCriticalAnswer critical_error(int error_code, int drive, bool writing) {
    std::string where;
    // Code 2 while reading drive 0 comes out as "Not ready error reading drive A". A negative
    // drive leaves the place out.
    if (drive >= 0) where = std::string(writing ? "writing" : "reading") + " drive " + dos_drive_letter(drive);
    return critical_question(error_code, where);
}

std::string own_host_path() {
    std::error_code ec;
    // On Linux this link leads to the running program. If it cannot be read, the plain interpreter
    // name is used instead.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(DOS_INTERPRETER_NAME) : self.string();
}

}  // namespace

DosCriticalAnswer ask_critical(int code, const std::string& where) { return critical_question(code, where); }

int interpreter_main(int argc, char** argv) {
    if (!stdcon_start(DOS_INTERPRETER_NAME)) return 1;
    // Installed before the first command can touch a disk, so that its errors lead to the
    // question.
    dos_set_critical_handler(critical_error);
    const char* comspec = std::getenv("COMSPEC");
    env_set("COMSPEC", comspec && *comspec ? comspec : own_host_path());
    if (const char* path = std::getenv("DOSPATH"); path && *path) env_set("PATH", path);
    int result = 0;
    // "/c" and the command line (the rest of the arguments, joined).
    int first = 1;
    // "/c" by itself runs an empty line and ends with 0; it does not open a session. Any other
    // first argument is ignored and a session starts.
    if (argc > 1 && (std::strcmp(argv[1], "/c") == 0 || std::strcmp(argv[1], "/C") == 0)) {
        std::string line;
        for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
        // The host's arguments are UTF-8; DOS names and text are code page 437,
        // as the lines typed at the prompt arrive.
        result = run_line(cp437_from_utf8(line));
        if (interp.exit_requested) result = interp.exit_code;
        // Marks the command line as handled, so that no session follows.
        first = argc;
    }
    if (first == 1) result = interactive_session();
    stdcon_flush();
    // The host keeps only eight bits of an exit code, so 256 becomes 0 and -1 becomes 255.
    return result & 0xFF;
}
