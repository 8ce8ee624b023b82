// The internal commands.  Their messages and layouts are DOS's own, as DOS
// 5.0 printed them (evidence: the DIR, COPY and DEL transcripts pinned in
// tests/interpreter).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/interpreter_internal.h"
#include "platform/stdcon.h"

namespace {

constexpr uint16_t DIR_MASK = DOS_ATTR_DIRECTORY;  // DIR lists neither hidden nor system entries
constexpr uint16_t FILE_MASK = 0;                  // normal, read-only and archive files
constexpr size_t COPY_CHUNK = 32 * 1024;

// Reports a failed command: the message, and the result 1.
int fail(const std::string& message) {
    report(message);
    return 1;
}

// False, after DOS's message, when the command has fewer words than it needs.
bool has_required(const std::vector<std::string>& words, size_t needed) {
    if (words.size() >= needed) return true;
    out_line("Required parameter missing");
    return false;
}

std::string drive_letter(int drive) { return std::string(1, dos_drive_letter(drive)); }

bool drive_exists(int drive) { return drive >= 0 && drive < DOS_DRIVES && !current_dir_of(drive).empty(); }

// The volume label of a drive, as DIR and VOL show it ("" for none).
std::string volume_label(int drive, int* error) {
    DosFindData found;
    *error = dos_find_first((drive_letter(drive) + ":\\*.*").c_str(), DOS_ATTR_VOLUME, &found);
    if (*error != DOSERR_NONE) return {};
    std::string label = found.name;
    if (label.size() > 8 && label[8] == '.') label.erase(8, 1);  // an 11-character label comes as 8.3
    return label;
}

void print_volume_line(int drive, const std::string& label) {
    out_line(label.empty() ? " Volume in drive " + drive_letter(drive) + " has no label"
                           : " Volume in drive " + drive_letter(drive) + " is " + label);
}

unsigned long long bytes_free(int drive) {
    DosFreeSpace space;
    if (dos_free_space(drive + 1, &space) != DOSERR_NONE) return 0;
    return static_cast<unsigned long long>(space.available_clusters) * space.sectors_per_cluster *
           space.bytes_per_sector;
}

std::string format(const char* pattern, unsigned long long a, unsigned long long b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Pages of DIR /P: the question after each screenful.
struct Pager {
    bool on = false;
    int lines = 0;
    std::string where;
    bool line(const std::string& text) {
        out_line(text);
        if (stdcon_take_ctrl_c()) {
            show_break();
            return false;
        }
        if (!on || ++lines < stdcon_rows() - 2) return true;
        out("Press any key to continue . . .");
        const int key = stdcon_read_key();
        out("\n");
        if (key == STDCON_KEY_CTRL_C) {
            out_line("^C");
            return false;
        }
        out_line("(continuing " + where + ")");
        lines = 1;
        return true;
    }
};

std::string wide_name(const DosFindData& entry) {
    return (entry.attributes & DOS_ATTR_DIRECTORY) ? "[" + std::string(entry.name) + "]" : std::string(entry.name);
}

int cmd_dir(const std::string& args) {
    std::string switches;
    std::vector<std::string> words = split_args(args, &switches);
    if (words.size() > 1) {
        out_line("Too many parameters - " + words[1]);
        return 1;
    }
    Spec spec = spec_parse(words.empty() ? "" : words[0]);
    if (!drive_exists(spec.drive)) return fail("Invalid drive specification");
    // A directory named alone lists everything in it; a name without an
    // extension lists every extension ("DIR FOO" is "DIR FOO.*").
    if (!spec.name.empty() && !has_wildcards(spec.name) && is_directory(spec_path(spec, spec.name))) {
        spec.typed_dir = spec_path(spec, spec.name) + "\\";
        spec.name.clear();
    }
    std::string pattern = spec.name.empty() ? "*.*" : spec.name;
    if (pattern.find('.') == std::string::npos) pattern += ".*";
    int error = 0;
    const std::string label = volume_label(spec.drive, &error);
    if (interp.aborted) return 1;
    const std::string where = spec_full_dir(spec);
    out("\n");
    print_volume_line(spec.drive, label);
    out_line(" Directory of " + where);
    out("\n");
    std::vector<DosFindData> entries = find_all(spec.typed_dir + pattern, DIR_MASK, &error);
    if (interp.aborted) return 1;
    if (error == DOSERR_PATH_NOT_FOUND || error == DOSERR_INVALID_DRIVE) {
        report(error == DOSERR_PATH_NOT_FOUND ? "Path not found" : "Invalid drive specification");
        return 1;
    }
    if (entries.empty()) {
        report("File not found");
        return 1;
    }
    const bool wide = switches.find('W') != std::string::npos;
    Pager pager{switches.find('P') != std::string::npos, 4, where};
    unsigned long long total = 0;
    std::string row;
    int in_row = 0;
    for (const DosFindData& entry : entries) {
        if (!(entry.attributes & DOS_ATTR_DIRECTORY)) total += entry.size;
        if (!wide) {
            if (!pager.line(interp_dir_line(entry.name, entry.attributes & DOS_ATTR_DIRECTORY, entry.size,
                                            entry.date, entry.time)))
                return 1;
            continue;
        }
        std::string name = wide_name(entry);
        if (++in_row < 5) name.resize(16, ' ');
        row += name;
        if (in_row == 5) {
            if (!pager.line(row)) return 1;
            row.clear();
            in_row = 0;
        }
    }
    if (wide && !row.empty()) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!pager.line(row)) return 1;
    }
    out_line(format("%9llu file(s) %10llu bytes", entries.size(), total));
    out_line(format("%28llu bytes free", bytes_free(spec.drive)));
    return 0;
}

int cmd_cd(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    if (words.empty() || (words[0].size() == 2 && words[0][1] == ':')) {
        const int drive = words.empty() ? dos_get_drive() : upper(words[0])[0] - 'A';
        const std::string here = drive >= 0 && drive < DOS_DRIVES ? current_dir_of(drive) : "";
        if (here.empty()) return fail("Invalid drive specification");
        out_line(here);
        return 0;
    }
    const int error = dos_chdir(words[0].c_str());
    if (error == DOSERR_NONE) return 0;
    report(error == DOSERR_INVALID_DRIVE ? "Invalid drive specification" : "Invalid directory");
    return 1;
}

int cmd_md(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    if (!has_required(words, 1)) return 1;
    const int error = dos_mkdir(words[0].c_str());
    if (error == DOSERR_NONE) return 0;
    report(error == DOSERR_INVALID_DRIVE ? "Invalid drive specification" : "Unable to create directory");
    return 1;
}

int cmd_rd(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    if (!has_required(words, 1)) return 1;
    const int error = dos_rmdir(words[0].c_str());
    if (error == DOSERR_NONE) return 0;
    if (error == DOSERR_INVALID_DRIVE) report("Invalid drive specification");
    else if (error == DOSERR_CURRENT_DIRECTORY) report("Attempt to remove current directory - " + upper(words[0]));
    else report("Invalid path, not directory,\nor directory not empty");
    return 1;
}

// Copies one file; keeps its date and time.  Returns 0, or the DOS error
// (DOSERR_CANNOT_MAKE stands for "no room").
int copy_one(const std::string& source, const std::string& target, int target_drive, bool append) {
    int in = -1;
    int error = dos_open(source.c_str(), DOS_OPEN_READ, &in);
    if (error != DOSERR_NONE) return error;
    uint16_t date = 0, time = 0;
    dos_get_file_time(in, &date, &time);
    uint32_t size = 0;
    dos_seek(in, 0, DOS_SEEK_END, &size);
    dos_seek(in, 0, DOS_SEEK_SET, nullptr);
    int outh = -1;
    if (append) {
        error = dos_open(target.c_str(), DOS_OPEN_WRITE, &outh);
        if (error == DOSERR_NONE) error = dos_seek(outh, 0, DOS_SEEK_END, nullptr);
    } else {
        if (size > bytes_free(target_drive)) {
            // An existing target is replaced: its space comes back.
            int old = -1;
            uint32_t old_size = 0;
            if (dos_open(target.c_str(), DOS_OPEN_READ, &old) == DOSERR_NONE) {
                dos_seek(old, 0, DOS_SEEK_END, &old_size);
                dos_close(old);
            }
            if (size > bytes_free(target_drive) + old_size) {
                dos_close(in);
                return DOSERR_CANNOT_MAKE;
            }
        }
        error = dos_create(target.c_str(), 0, &outh);
    }
    if (error != DOSERR_NONE) {
        dos_close(in);
        return error;
    }
    std::vector<char> buffer(COPY_CHUNK);
    for (;;) {
        size_t got = 0, put = 0;
        error = dos_read(in, buffer.data(), buffer.size(), &got);
        if (error != DOSERR_NONE || got == 0) break;
        error = dos_write(outh, buffer.data(), got, &put);
        if (error == DOSERR_NONE && put < got) error = DOSERR_CANNOT_MAKE;
        if (error != DOSERR_NONE) break;
    }
    if (error == DOSERR_NONE && !append) dos_set_file_time(outh, date, time);
    dos_close(outh);
    dos_close(in);
    // A partly written copy is not left behind as if it were whole.
    if (error != DOSERR_NONE && !append) dos_delete(target.c_str());
    return error;
}

std::string copy_error_text(int error) {
    if (error == DOSERR_CANNOT_MAKE) return "Insufficient disk space";
    if (error == DOSERR_ACCESS_DENIED) return "Access denied";
    if (error == DOSERR_PATH_NOT_FOUND) return "Path not found";
    return dos_error_text(error);
}

int cmd_copy(const std::string& args) {
    std::string switches;  // /A, /B and /V change nothing here
    std::vector<std::string> words = split_args(args, &switches);
    if (!has_required(words, 1)) return 1;
    if (words.size() > 2) {
        out_line("Too many parameters - " + words[2]);
        return 1;
    }
    Spec source = spec_parse(words[0]);
    if (!drive_exists(source.drive)) return fail("Invalid drive specification");
    if (source.name.empty() || (!has_wildcards(source.name) && is_directory(spec_path(source, source.name)))) {
        if (!source.name.empty()) source.typed_dir = spec_path(source, source.name) + "\\";
        source.name = "*.*";
    }
    const bool several = has_wildcards(source.name);
    // The target: a directory (the names stay), a pattern, or one file.
    Spec target = spec_parse(words.size() > 1 ? words[1] : "");
    if (!drive_exists(target.drive)) return fail("Invalid drive specification");
    bool into_directory = target.name.empty();
    if (!into_directory && !has_wildcards(target.name) && is_directory(spec_path(target, target.name))) {
        target.typed_dir = spec_path(target, target.name) + "\\";
        target.name.clear();
        into_directory = true;
    }
    const bool combine = several && !into_directory && !has_wildcards(target.name);

    int error = 0;
    std::vector<DosFindData> files = find_all(spec_path(source, source.name), FILE_MASK, &error);
    if (interp.aborted) return 1;
    if (files.empty()) {
        report(error == DOSERR_PATH_NOT_FOUND ? "Path not found" : "File not found - " + upper(words[0]));
        out_line(format("%9llu file(s) copied", 0));
        return 1;
    }
    const std::string source_dir = spec_full_dir(source), target_dir = spec_full_dir(target);
    unsigned long long copied = 0;
    bool first_part = true;
    for (const DosFindData& file : files) {
        if (stdcon_take_ctrl_c()) {
            show_break();
            return 1;
        }
        const std::string name = into_directory ? file.name : upper(interp_wild_apply(file.name, target.name));
        const std::string from = spec_path(source, file.name);
        const std::string to = spec_path(target, name);
        if (several) out_line(upper(from));
        auto joined = [](const std::string& dir, const std::string& n) {
            return dir + (dir.back() == '\\' ? "" : "\\") + n;
        };
        // Also the same file by another name (an alias, a link): creating
        // the target would empty the source before it is read.
        if (joined(source_dir, file.name) == joined(target_dir, name) || dos_same_file(from.c_str(), to.c_str())) {
            if (combine) continue;  // the target itself is not added to itself
            report("File cannot be copied onto itself");
            continue;
        }
        error = copy_one(from, to, target.drive, combine && !first_part);
        if (error != DOSERR_NONE) {
            report(copy_error_text(error));
            if (interp.aborted || error == DOSERR_CANNOT_MAKE) break;
            continue;
        }
        if (!combine || first_part) ++copied;
        first_part = false;
    }
    out_line(format("%9llu file(s) copied", copied));
    return copied == files.size() || (combine && copied == 1) ? 0 : 1;
}

bool is_all_files(const std::string& pattern) {
    const std::string fields = interp_wild_apply("????????.???", pattern.empty() ? "*.*" : pattern);
    return fields == "????????.???";
}

int cmd_del(const std::string& args) {
    std::string switches;
    std::vector<std::string> words = split_args(args, &switches);
    if (!has_required(words, 1)) return 1;
    Spec spec = spec_parse(words[0]);
    if (!drive_exists(spec.drive)) return fail("Invalid drive specification");
    if (spec.name.empty() || (!has_wildcards(spec.name) && is_directory(spec_path(spec, spec.name)))) {
        if (!spec.name.empty()) spec.typed_dir = spec_path(spec, spec.name) + "\\";
        spec.name = "*.*";
    }
    if (is_all_files(spec.name)) {
        out_line("All files in directory will be deleted!");
        if (!ask_yes_no("Are you sure (Y/N)?")) return 0;
    }
    int error = 0;
    std::vector<DosFindData> files = find_all(spec_path(spec, spec.name), FILE_MASK, &error);
    if (interp.aborted) return 1;
    if (files.empty()) {
        report(error == DOSERR_PATH_NOT_FOUND ? "Path not found" : "File not found");
        return 1;
    }
    int result = 0;
    for (const DosFindData& file : files) {
        error = dos_delete(spec_path(spec, file.name).c_str());
        if (error != DOSERR_NONE) {
            report(error == DOSERR_ACCESS_DENIED ? "Access denied" : dos_error_text(error));
            result = 1;
            if (interp.aborted) break;
        }
    }
    return result;
}

int cmd_ren(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    if (!has_required(words, 2)) return 1;
    if (words.size() > 2) {
        out_line("Too many parameters - " + words[2]);
        return 1;
    }
    if (words[1].find_first_of(":\\/") != std::string::npos) {
        out_line("Invalid parameter");
        return 1;
    }
    Spec spec = spec_parse(words[0]);
    if (!drive_exists(spec.drive)) return fail("Invalid drive specification");
    int error = 0;
    std::vector<DosFindData> files = find_all(spec_path(spec, spec.name), FILE_MASK, &error);
    if (interp.aborted) return 1;
    if (files.empty()) {
        report("Duplicate file name or file not found");
        return 1;
    }
    int result = 0;
    for (const DosFindData& file : files) {
        const std::string name = upper(interp_wild_apply(file.name, words[1]));
        error = dos_rename(spec_path(spec, file.name).c_str(), spec_path(spec, name).c_str());
        if (error != DOSERR_NONE) {
            report("Duplicate file name or file not found");
            result = 1;
            if (interp.aborted) break;
        }
    }
    return result;
}

int cmd_type(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    if (!has_required(words, 1)) return 1;
    if (has_wildcards(words[0])) {
        out_line("Invalid filename or file not found");
        return 1;
    }
    int handle = -1;
    int error = dos_open(words[0].c_str(), DOS_OPEN_READ, &handle);
    if (error != DOSERR_NONE) {
        report(error == DOSERR_INVALID_DRIVE ? "Invalid drive specification"
               : error == DOSERR_ACCESS_DENIED ? "Access denied"
                                               : "File not found");
        return 1;
    }
    std::vector<char> buffer(COPY_CHUNK);
    for (;;) {
        size_t got = 0;
        if (dos_read(handle, buffer.data(), buffer.size(), &got) != DOSERR_NONE || got == 0) break;
        // Ctrl-Z ends a text file.
        const void* end = std::memchr(buffer.data(), 0x1A, got);
        const size_t shown = end ? static_cast<size_t>(static_cast<const char*>(end) - buffer.data()) : got;
        out(std::string(buffer.data(), shown));
        if (end) break;
        if (stdcon_take_ctrl_c()) {
            show_break();
            break;
        }
    }
    dos_close(handle);
    return 0;
}

int cmd_vol(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    const int drive = words.empty() ? dos_get_drive() : upper(words[0])[0] - 'A';
    if (!words.empty() && (words[0].size() != 2 || words[0][1] != ':')) {
        out_line("Invalid drive specification");
        return 1;
    }
    if (!drive_exists(drive)) return fail("Invalid drive specification");
    int error = 0;
    const std::string label = volume_label(drive, &error);
    if (interp.aborted) return 1;
    out("\n");
    print_volume_line(drive, label);
    return 0;
}

int cmd_cls(const std::string&) {
    stdcon_clear_screen();
    return 0;
}

int cmd_echo(const std::string& args) {
    // "ECHO." and "ECHO " are followed by the text; "." alone is an empty line.
    if (args.empty() || (args[0] != '.' && trim(args).empty())) {
        out_line(interp.echo ? "ECHO is on" : "ECHO is off");
        return 0;
    }
    const std::string text = args.substr(1);
    const std::string word = upper(trim(text));
    if (args[0] != '.' && word == "ON") interp.echo = true;
    else if (args[0] != '.' && word == "OFF") interp.echo = false;
    else out_line(text);
    return 0;
}

int cmd_set(const std::string& args) {
    const std::string text = trim(args);
    if (text.empty()) {
        for (const auto& [name, value] : interp.env) out_line(name + "=" + value);
        return 0;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        out_line("Syntax error");
        return 1;
    }
    env_set(trim(text.substr(0, equals)), text.substr(equals + 1));
    return 0;
}

int cmd_path(const std::string& args) {
    std::string text = trim(args);
    if (!text.empty() && text[0] == '=') text = trim(text.substr(1));
    if (text.empty()) {
        const std::string path = env_get("PATH");
        out_line(path.empty() ? "No Path" : "PATH=" + path);
        return 0;
    }
    env_set("PATH", text == ";" ? "" : upper(text));
    return 0;
}

int cmd_prompt(const std::string& args) {
    std::string text = trim(args);
    if (!text.empty() && text[0] == '=') text = trim(text.substr(1));
    env_set("PROMPT", text);
    return 0;
}

int cmd_ver(const std::string&) {
    out_line("\nZorbel Command Interpreter Version 5.00");
    return 0;
}

int cmd_rem(const std::string&) { return 0; }

int cmd_pause(const std::string&) {
    out("Press any key to continue . . .");
    const int key = stdcon_read_key();
    out("\n");
    if (key == STDCON_KEY_CTRL_C) return ctrl_c_break() ? 1 : 0;
    return 0;
}

int cmd_exit(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    interp.exit_requested = true;
    interp.exit_code = words.empty() ? 0 : std::atoi(words[0].c_str()) & 0xFF;
    interp.batches.clear();
    return interp.exit_code;
}

struct Internal {
    const char* name;
    int (*run)(const std::string& args);
};
constexpr Internal INTERNALS[] = {
    {"DIR", cmd_dir},       {"CD", cmd_cd},         {"CHDIR", cmd_cd},      {"MD", cmd_md},
    {"MKDIR", cmd_md},      {"RD", cmd_rd},         {"RMDIR", cmd_rd},      {"COPY", cmd_copy},
    {"DEL", cmd_del},       {"ERASE", cmd_del},     {"REN", cmd_ren},       {"RENAME", cmd_ren},
    {"TYPE", cmd_type},     {"VOL", cmd_vol},       {"CLS", cmd_cls},       {"ECHO", cmd_echo},
    {"SET", cmd_set},       {"PATH", cmd_path},     {"PROMPT", cmd_prompt}, {"VER", cmd_ver},
    {"REM", cmd_rem},       {"PAUSE", cmd_pause},   {"EXIT", cmd_exit},     {"GOTO", cmd_goto},
    {"SHIFT", cmd_shift},   {"IF", cmd_if},         {"CALL", cmd_call},
};

}  // namespace

std::string interp_dir_line(const char* name, bool directory, uint32_t size, uint16_t date, uint16_t time) {
    std::string base = name, ext;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        const char* dot = std::strchr(name, '.');
        if (dot) {
            base.assign(name, static_cast<size_t>(dot - name));
            ext = dot + 1;
        }
    }
    const int hour = time >> 11;
    char text[80];
    std::snprintf(text, sizeof text, "%-8s %-3s %s %02d-%02d-%02d  %2d:%02d%c", base.c_str(), ext.c_str(),
                  directory ? "<DIR>    " : format("%9llu", size).c_str(), (date >> 5) & 15, date & 31,
                  ((date >> 9) + 80) % 100, hour % 12 == 0 ? 12 : hour % 12, (time >> 5) & 63,
                  hour < 12 ? 'a' : 'p');
    return text;
}

bool run_internal(const std::string& name, const std::string& args, int* result) {
    for (const Internal& command : INTERNALS) {
        if (name != command.name) continue;
        *result = command.run(args);
        return true;
    }
    return false;
}
