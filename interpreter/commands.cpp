// The internal commands.  Their messages and layouts are DOS's own, as DOS
// 5.0 printed them (evidence: the DIR, COPY and DEL transcripts pinned in
// tests/interpreter).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter_internal.h"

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
        const int key = in_key();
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

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// DIR's settings from DIRCMD and its switches (DOS 5):
//   /P pause per screen, /W wide, /B bare names, /L lower case, /S every
//   directory below too, /A[[:]DHSRA] which attributes (a "-" before a
//   letter: without it; /A alone: every entry), /O[[:]NESDG] sort order
//   (a "-" reverses a key; /O alone: directories first, then by name).
//   "/-X" turns a switch of DIRCMD off again.
struct DirOptions {
    bool pause = false, wide = false, bare = false, lower = false, subdirs = false;
    bool all_attributes = false;
    std::string attributes;  // as typed after /A
    std::string order;       // as typed after /O ("" no sorting)
};

bool attribute_wanted(const DirOptions& options, uint8_t attributes) {
    if (options.attributes.empty())
        return options.all_attributes || !(attributes & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM));
    bool negate = false;
    for (char c : options.attributes) {
        if (c == '-') {
            negate = true;
            continue;
        }
        uint8_t bit = c == 'D'   ? DOS_ATTR_DIRECTORY
                      : c == 'H' ? DOS_ATTR_HIDDEN
                      : c == 'S' ? DOS_ATTR_SYSTEM
                      : c == 'R' ? DOS_ATTR_READONLY
                      : c == 'A' ? DOS_ATTR_ARCHIVE
                                 : 0;
        if (bit && ((attributes & bit) != 0) == negate) return false;
        negate = false;
    }
    return true;
}

void split_name(const std::string& name, std::string* base, std::string* ext) {
    const size_t dot = name == "." || name == ".." ? std::string::npos : name.find('.');
    *base = name.substr(0, dot);
    *ext = dot == std::string::npos ? "" : name.substr(dot + 1);
}

void sort_entries(std::vector<DosFindData>* entries, const std::string& order) {
    if (order.empty()) return;
    std::stable_sort(entries->begin(), entries->end(), [&](const DosFindData& a, const DosFindData& b) {
        bool reverse = false;
        for (char key : order) {
            if (key == '-') {
                reverse = true;
                continue;
            }
            int compare = 0;
            std::string base_a, ext_a, base_b, ext_b;
            split_name(a.name, &base_a, &ext_a);
            split_name(b.name, &base_b, &ext_b);
            const bool dir_a = a.attributes & DOS_ATTR_DIRECTORY, dir_b = b.attributes & DOS_ATTR_DIRECTORY;
            if (key == 'N') compare = base_a.compare(base_b);
            else if (key == 'E') compare = ext_a.compare(ext_b);
            else if (key == 'S') compare = a.size < b.size ? -1 : a.size > b.size;
            else if (key == 'D') {
                const uint32_t when_a = static_cast<uint32_t>(a.date) << 16 | a.time;
                const uint32_t when_b = static_cast<uint32_t>(b.date) << 16 | b.time;
                compare = when_a < when_b ? -1 : when_a > when_b;
            } else if (key == 'G') compare = dir_a == dir_b ? 0 : dir_a ? -1 : 1;
            if (reverse) compare = -compare;
            reverse = false;
            if (compare != 0) return compare < 0;
        }
        return false;
    });
}

bool dir_options(const std::string& args, DirOptions* options, std::vector<std::string>* words) {
    std::vector<Switch> switches;
    if (!split_switches(env_get("DIRCMD") + " " + args, "PWBLS", "AO", words, &switches)) return false;
    for (const Switch& sw : switches) {
        const bool on = !sw.minus;
        switch (sw.letter) {
        case 'P': options->pause = on; break;
        case 'W': options->wide = on; break;
        case 'B': options->bare = on; break;
        case 'L': options->lower = on; break;
        case 'S': options->subdirs = on; break;
        case 'A':
            options->all_attributes = on;
            options->attributes = on ? sw.value : "";
            break;
        case 'O': options->order = on ? (sw.value.empty() ? "GN" : sw.value) : ""; break;
        default: break;
        }
    }
    for (char c : options->attributes)
        if (!std::strchr("-DHSRA", c)) {
            out_line("Parameter format not correct - " + options->attributes);
            return false;
        }
    for (char c : options->order)
        if (!std::strchr("-NESDG", c)) {
            out_line("Parameter format not correct - " + options->order);
            return false;
        }
    return true;
}

// The serial number line of DIR and VOL ("" when the disk has none).
std::string serial_line(int drive) {
    uint32_t serial = 0;
    if (dos_volume_serial(drive + 1, &serial) != DOSERR_NONE) return {};
    char text[48];
    std::snprintf(text, sizeof text, " Volume Serial Number is %04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

struct DirTotals {
    unsigned long long files = 0, bytes = 0;
};

// One directory's listing; false when the user stopped it.  *found tells
// whether anything was listed.
bool list_directory(const DirOptions& options, const std::string& typed_dir, const std::string& full_dir,
                    const std::string& pattern, Pager* pager, DirTotals* totals, bool* found, int* error) {
    const uint16_t mask = DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM;
    std::vector<DosFindData> all = find_all(typed_dir + pattern, mask, error);
    std::vector<DosFindData> entries;
    for (const DosFindData& entry : all)
        if (attribute_wanted(options, entry.attributes)) entries.push_back(entry);
    sort_entries(&entries, options.order);
    *found = !entries.empty();
    if (entries.empty()) return true;
    const std::string prefix = full_dir + (full_dir.back() == '\\' ? "" : "\\");
    pager->where = full_dir;
    if (!options.bare) {
        if (options.subdirs && !pager->line("")) return false;
        if (options.subdirs && !pager->line(" Directory of " + full_dir)) return false;
        if (options.subdirs && !pager->line("")) return false;
    }
    DirTotals here;
    std::string row;
    int in_row = 0;
    for (const DosFindData& entry : entries) {
        const bool directory = entry.attributes & DOS_ATTR_DIRECTORY;
        ++here.files;
        if (!directory) here.bytes += entry.size;
        std::string line;
        if (options.bare) {
            if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
            line = options.subdirs ? prefix + entry.name : std::string(entry.name);
        } else if (options.wide) {
            std::string name = wide_name(entry);
            if (++in_row < 5) name.resize(16, ' ');
            row += name;
            if (in_row < 5) continue;
            line = row;
            row.clear();
            in_row = 0;
        } else {
            line = interp_dir_line(entry.name, directory, entry.size, entry.date, entry.time);
            // /L lowers the name; "<DIR>" and the time stay as they are.
            if (options.lower) line = lower(line.substr(0, 12)) + line.substr(12);
        }
        if (!pager->line(options.lower && (options.bare || options.wide) ? lower(line) : line)) return false;
    }
    if (!row.empty()) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (!pager->line(options.lower ? lower(row) : row)) return false;
    }
    if (!options.bare && !pager->line(format("%9llu file(s) %10llu bytes", here.files, here.bytes))) return false;
    totals->files += here.files;
    totals->bytes += here.bytes;
    return true;
}

// The directory and those below it, each listed when it holds a match.
bool list_tree(const DirOptions& options, const std::string& typed_dir, const std::string& full_dir,
               const std::string& pattern, Pager* pager, DirTotals* totals, bool* found, int* error) {
    bool here = false;
    if (!list_directory(options, typed_dir, full_dir, pattern, pager, totals, &here, error)) return false;
    if (interp.aborted) return false;
    *found = *found || here;
    if (!options.subdirs) return true;
    int ignored = 0;
    for (const DosFindData& entry :
         find_all(typed_dir + "*.*", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM, &ignored)) {
        if (!(entry.attributes & DOS_ATTR_DIRECTORY) || entry.name[0] == '.') continue;
        const std::string sep = full_dir.back() == '\\' ? "" : "\\";
        if (!list_tree(options, typed_dir + entry.name + "\\", full_dir + sep + entry.name, pattern, pager, totals,
                       found, error))
            return false;
    }
    return true;
}

int cmd_dir(const std::string& args) {
    DirOptions options;
    std::vector<std::string> words;
    if (!dir_options(args, &options, &words)) return 1;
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
    const std::string where = spec_full_dir(spec);
    Pager pager{options.pause, 4, where};
    if (!options.bare) {
        const std::string label = volume_label(spec.drive, &error);
        if (interp.aborted) return 1;
        const std::string serial = serial_line(spec.drive);
        out("\n");
        print_volume_line(spec.drive, label);
        if (!serial.empty()) {
            out_line(serial);
            ++pager.lines;
        }
        if (!options.subdirs) out_line(" Directory of " + where);
        if (!options.subdirs) out("\n");
        if (options.subdirs) pager.lines = 2;
    } else {
        pager.lines = 0;
    }
    DirTotals totals;
    bool found = false;
    if (!list_tree(options, spec.typed_dir, where, pattern, &pager, &totals, &found, &error)) return 1;
    if (error == DOSERR_PATH_NOT_FOUND || error == DOSERR_INVALID_DRIVE) {
        if (!found) {
            report(error == DOSERR_PATH_NOT_FOUND ? "Path not found" : "Invalid drive specification");
            return 1;
        }
    }
    if (!found) {
        if (options.subdirs && !options.bare) out("\n");
        report("File not found");
        return 1;
    }
    if (options.bare) return 0;
    if (options.subdirs) {
        out_line("");
        out_line("Total files listed:");
        out_line(format("%9llu file(s) %10llu bytes", totals.files, totals.bytes));
    }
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

// ---- COPY -------------------------------------------------------------------------
//
// DOS 5/6 COPY:
//   /A  text: a source is read up to its first Ctrl-Z, a target ends with one;
//   /B  binary: every byte as it is.  A switch counts for the name before it
//       and those after it.  Plain copies are binary, joins with "+" (and a
//       wildcard source onto one file) text, and so are copies from a device;
//   /V  each written file is read back;
//   /Y  an existing target is replaced without asking, /-Y asks
//       ("Overwrite X (Yes/No/All)?"); COPYCMD gives the default.  Commands
//       typed at the prompt ask, batch files and "/C" runs do not.

// A copy that could not make its target at all ("File creation error").
constexpr int COPY_CREATION_ERROR = 1000;

struct CopyName {
    std::string text;
    int ascii = -1;  // -1 the default, 0 /B, 1 /A
};

struct CopyOptions {
    bool verify = false;
    bool ask = false;
    bool all = false;  // "All" was answered
};

// A COPY of many files asks for the target's free space once and then counts
// it down by the whole clusters each copy takes.  It asks again only when a
// file may not fit by that count (others may have written meanwhile, and a
// growing directory takes clusters of its own), so a nearly full disk is
// still judged from the drive's own answer.
struct CopySpace {
    bool known = false;
    unsigned long long free = 0;     // bytes, by the count
    unsigned long long cluster = 1;  // bytes in a cluster
};
constexpr unsigned long long COPY_SPACE_SLACK_CLUSTERS = 4;
constexpr unsigned long long COPY_ENTRY_BYTES = 32;  // one DOS directory entry

// A copy refused because the target is the source itself.
constexpr int COPY_SAME_FILE = 1001;

std::string copy_error_text(int error) {
    if (error == COPY_CREATION_ERROR) return "File creation error";
    if (error == COPY_SAME_FILE) return "File cannot be copied onto itself";
    if (error == DOSERR_CANNOT_MAKE) return "Insufficient disk space";
    return dos_error_text(error);
}

bool file_exists(const std::string& path) {
    uint8_t attributes = 0;
    return dos_get_attributes(path.c_str(), &attributes) == DOSERR_NONE && !(attributes & DOS_ATTR_DIRECTORY);
}

// Moves a source's bytes to the target: up to a Ctrl-Z in text mode.
int pump(Stream& in, Stream& out, bool ascii) {
    std::vector<char> buffer(COPY_CHUNK);
    for (;;) {
        size_t got = 0;
        int error = stream_read(in, buffer.data(), buffer.size(), &got);
        if (error != DOSERR_NONE || got == 0) return error;
        bool end = false;
        if (ascii) {
            const void* eof = std::memchr(buffer.data(), 0x1A, got);
            if (eof) {
                got = static_cast<size_t>(static_cast<const char*>(eof) - buffer.data());
                end = true;
            }
        }
        // A file read that gives fewer bytes than asked has reached the end
        // (as INT 21h 3Fh reports it): no further read to learn that.
        if (in.device == DEVICE_NONE && got < buffer.size()) end = true;
        error = stream_write(out, buffer.data(), got);
        if (error != DOSERR_NONE || end) return error;
        if (stdcon_take_ctrl_c()) {
            // Ctrl-C ends the copy as Abort does: "^C", no further message.
            show_break();
            interp.aborted = true;
            return DOSERR_FAIL_ON_INT24;
        }
    }
}

// VERIFY: the written file is read back whole.
int read_back(const std::string& path) {
    int handle = -1;
    int error = dos_open(path.c_str(), DOS_OPEN_READ, &handle);
    if (error != DOSERR_NONE) return error;
    std::vector<char> buffer(COPY_CHUNK);
    size_t got = 0;
    while ((error = dos_read(handle, buffer.data(), buffer.size(), &got)) == DOSERR_NONE && got > 0) {}
    dos_close(handle);
    return error;
}

// The drive's free space now, into *space (false when it cannot be read).
bool space_query(int drive, CopySpace* space) {
    DosFreeSpace answer;
    space->known = dos_free_space(drive + 1, &answer) == DOSERR_NONE;
    if (!space->known) return false;
    space->cluster = std::max<unsigned long long>(1ULL * answer.sectors_per_cluster * answer.bytes_per_sector, 1);
    space->free = 1ULL * answer.available_clusters * space->cluster;
    return true;
}

// Whether size bytes fit on the drive (an existing target gives its space
// back); counts them off when they do.
bool space_take(const std::string& target, int drive, uint32_t size, CopySpace* space) {
    // Whole clusters, and a directory entry: a growing directory takes
    // clusters the count would not see otherwise.
    const unsigned long long need = (size + space->cluster - 1) / space->cluster * space->cluster + COPY_ENTRY_BYTES;
    if (!space->known || need + COPY_SPACE_SLACK_CLUSTERS * space->cluster > space->free) {
        if (!space_query(drive, space)) space->free = 0;
        if (size > space->free) {
            int old = -1;
            uint32_t old_size = 0;
            if (dos_open(target.c_str(), DOS_OPEN_READ, &old) == DOSERR_NONE) {
                dos_seek(old, 0, DOS_SEEK_END, &old_size);
                dos_close(old);
            }
            if (size > space->free + old_size) return false;
        }
    }
    space->free -= std::min(space->free, need);
    return true;
}

// Copies one source (a file or a device) to a new target.  A file keeps
// its date and time; a target left incomplete is removed.  Returns 0 or a
// DOS error (COPY_CREATION_ERROR when the target could not be made,
// COPY_SAME_FILE when it is the source itself).  A new target is made
// with "create new", which also says whether it was there: only a target
// that exists is asked whether it is the source (unless same_checked)
// and created over.
int copy_one(const std::string& source, const std::string& target, int ascii_mode, const CopyOptions& options,
             CopySpace* space, int target_drive, bool same_checked) {
    Stream in;
    int error = stream_open(source, &in);
    if (error != DOSERR_NONE) return error;
    const bool ascii_source = ascii_mode == 1 || (ascii_mode < 0 && in.device != DEVICE_NONE);
    uint16_t date = 0, time = 0;
    const bool target_is_file = device_of(target) == DEVICE_NONE;
    if (in.device == DEVICE_NONE) {
        dos_get_file_time(in.handle, &date, &time);
        uint32_t size = 0;
        dos_seek(in.handle, 0, DOS_SEEK_END, &size);
        dos_seek(in.handle, 0, DOS_SEEK_SET, nullptr);
        if (target_is_file && !space_take(target, target_drive, size, space)) {
            stream_close(in);
            return DOSERR_CANNOT_MAKE;
        }
    }
    Stream out;
    bool existed = !target_is_file;
    if (target_is_file) {
        error = dos_create_new(target.c_str(), 0, &out.handle);
        if (error == DOSERR_FILE_EXISTS) {
            // Creating over the source would empty it before it is read.
            if (!same_checked && in.device == DEVICE_NONE && dos_same_file(source.c_str(), target.c_str())) {
                stream_close(in);
                return COPY_SAME_FILE;
            }
            existed = file_exists(target);
            error = stream_create(target, false, &out);
        }
    } else {
        error = stream_create(target, false, &out);
    }
    if (error != DOSERR_NONE) {
        stream_close(in);
        if (!existed && (error == DOSERR_ACCESS_DENIED || error == DOSERR_CANNOT_MAKE)) return COPY_CREATION_ERROR;
        return error;
    }
    error = pump(in, out, ascii_source);
    if (error == DOSERR_NONE && ascii_source && target_is_file) error = stream_write(out, "\x1A", 1);
    if (error == DOSERR_NONE && in.device == DEVICE_NONE && target_is_file) dos_set_file_time(out.handle, date, time);
    stream_close(out);
    stream_close(in);
    if (error == DOSERR_NONE && target_is_file && (options.verify || interp.verify_on)) error = read_back(target);
    // A partly written copy is not left behind as if it were whole.
    if (error != DOSERR_NONE && target_is_file) dos_delete(target.c_str());
    return error;
}

// The overwrite question; false when the file is to be left alone.
bool may_overwrite(const std::string& target, CopyOptions* options) {
    if (!options->ask || options->all || device_of(target) != DEVICE_NONE || !file_exists(target)) return true;
    for (;;) {
        out("Overwrite " + upper(target) + " (Yes/No/All)?");
        std::string answer;
        const StdconRead read = in_line(&answer);
        if ((!stdcon_interactive() || input_redirected()) && read == STDCON_LINE) out_line(answer);
        if (read != STDCON_LINE) return false;
        answer = upper(trim(answer));
        if (answer.empty()) continue;
        if (answer[0] == 'Y') return true;
        if (answer[0] == 'N') return false;
        if (answer[0] == 'A') {
            options->all = true;
            return true;
        }
    }
}

// The names and switches of a COPY command: "+" joins sources.
bool copy_words(const std::string& args, std::vector<std::vector<CopyName>>* groups, CopyOptions* options) {
    std::vector<Switch> defaults;
    std::vector<std::string> ignored;
    // COPYCMD holds /Y or /-Y; the command line overrides it.
    if (!split_switches(env_get("COPYCMD"), "Y", "", &ignored, &defaults)) return false;
    for (const Switch& sw : defaults) options->ask = sw.minus;
    int ascii = -1;
    bool join = false;
    size_t i = 0;
    while (i < args.size()) {
        const char c = args[i];
        if (c == ' ' || c == '\t' || c == ',' || c == ';') {
            ++i;
            continue;
        }
        if (c == '+') {
            join = true;
            ++i;
            continue;
        }
        if (c == '/') {
            size_t stop = args.find_first_of(" \t,;+/", i + 1);
            if (stop == std::string::npos) stop = args.size();
            std::vector<Switch> sw;
            if (!split_switches(args.substr(i, stop - i), "ABVY", "", &ignored, &sw)) return false;
            i = stop;
            if (sw.empty()) continue;
            switch (sw[0].letter) {
            case 'A':
            case 'B':
                ascii = sw[0].letter == 'A';
                if (!groups->empty() && groups->back().back().ascii < 0) groups->back().back().ascii = ascii;
                break;
            case 'V': options->verify = true; break;
            case 'Y': options->ask = sw[0].minus; break;
            default: break;
            }
            continue;
        }
        size_t stop = args.find_first_of(" \t,;+/", i);
        if (stop == std::string::npos) stop = args.size();
        CopyName name{args.substr(i, stop - i), ascii};
        if (join && !groups->empty()) groups->back().push_back(name);
        else groups->push_back({name});
        join = false;
        i = stop;
    }
    return true;
}

// Sources joined into one target ("A+B C", "*.TXT ALL.TXT").  The target
// is whole or not there: when a part fails, what was written goes again
// (a target that was itself the first part is cut back to its old end).
int copy_join(const std::vector<CopyName>& sources, const std::string& target_named, const CopyOptions& options) {
    // Without a target the first source is added to ("COPY A:X+Y" grows A:X).
    const std::string target_text =
        target_named.empty() && !has_wildcards(sources[0].text) ? sources[0].text : target_named;
    Spec target = spec_parse(target_text);
    if (!drive_exists(target.drive)) return fail("Invalid drive specification");
    if (target.name.empty() || (!has_wildcards(target.name) && is_directory(spec_path(target, target.name)))) {
        // Into a directory: the first source's name.
        if (!target.name.empty()) target.typed_dir = spec_path(target, target.name) + "\\";
        target.name = spec_parse(sources[0].text).name;
    }
    const std::string to = spec_path(target, target.name);
    struct Part {
        std::string path;
        int ascii;
    };
    std::vector<Part> parts;
    for (const CopyName& source : sources) {
        if (device_of(source.text) != DEVICE_NONE) {
            parts.push_back({source.text, source.ascii});
            continue;
        }
        Spec spec = spec_parse(source.text);
        int error = 0;
        const std::vector<DosFindData> found = find_all(spec_path(spec, spec.name), FILE_MASK, &error);
        if (interp.aborted) return 1;
        for (const DosFindData& file : found) parts.push_back({spec_path(spec, file.name), source.ascii});
    }
    if (parts.empty()) {
        report("File not found - " + upper(sources[0].text));
        out_line(format("%9llu file(s) copied", 0));
        return 1;
    }
    auto full_of = [](const std::string& path) {
        const Spec spec = spec_parse(path);
        std::string dir = spec_full_dir(spec);
        return upper(dir + (dir.back() == '\\' ? "" : "\\") + spec.name);
    };
    const bool onto_first = full_of(parts[0].path) == full_of(to);
    Stream out;
    uint32_t kept = 0;  // the target's own bytes when it is the first part
    int error = DOSERR_NONE;
    if (onto_first) {
        error = stream_create(to, true, &out);
        if (error == DOSERR_NONE) dos_seek(out.handle, 0, DOS_SEEK_CUR, &kept);
    } else {
        const bool existed = device_of(to) != DEVICE_NONE || file_exists(to);
        error = stream_create(to, false, &out);
        if (error != DOSERR_NONE && !existed && (error == DOSERR_ACCESS_DENIED || error == DOSERR_CANNOT_MAKE))
            error = COPY_CREATION_ERROR;
    }
    if (error != DOSERR_NONE) {
        report(copy_error_text(error));
        out_line(format("%9llu file(s) copied", 0));
        return 1;
    }
    bool ascii_target = true;
    for (size_t i = 0; i < parts.size() && error == DOSERR_NONE; ++i) {
        out_line(upper(parts[i].path));
        if (i == 0 && onto_first) continue;
        if (full_of(parts[i].path) == full_of(to)) {
            report("Content of destination lost before copy");
            continue;
        }
        Stream in;
        error = stream_open(parts[i].path, &in);
        if (error != DOSERR_NONE) break;
        ascii_target = parts[i].ascii != 0;
        error = pump(in, out, parts[i].ascii != 0);
        stream_close(in);
    }
    if (error == DOSERR_NONE && ascii_target && out.device == DEVICE_NONE) error = stream_write(out, "\x1A", 1);
    const bool target_is_file = out.device == DEVICE_NONE;
    if (error != DOSERR_NONE && target_is_file && onto_first) {
        // Back to what the target held before.
        size_t none = 0;
        dos_seek(out.handle, static_cast<int32_t>(kept), DOS_SEEK_SET, nullptr);
        dos_write(out.handle, "", 0, &none);
    }
    stream_close(out);
    if (error != DOSERR_NONE && target_is_file && !onto_first) dos_delete(to.c_str());
    if (error == DOSERR_NONE && target_is_file && (options.verify || interp.verify_on)) error = read_back(to);
    if (error != DOSERR_NONE) {
        report(copy_error_text(error));
        out_line(format("%9llu file(s) copied", 0));
        return 1;
    }
    out_line(format("%9llu file(s) copied", 1));
    return 0;
}

int cmd_copy(const std::string& args) {
    CopyOptions options;
    options.ask = interp.at_prompt && interp.batches.empty();
    std::vector<std::vector<CopyName>> groups;
    if (!copy_words(args, &groups, &options)) return 1;
    if (groups.empty()) {
        out_line("Required parameter missing");
        return 1;
    }
    if (groups.size() > 2) {
        out_line("Too many parameters - " + groups[2][0].text);
        return 1;
    }
    const std::string target_text = groups.size() > 1 ? groups[1][0].text : "";
    if (groups.size() > 1 && groups[1].size() > 1) {
        out_line("Too many parameters - " + groups[1][1].text);
        return 1;
    }
    const std::vector<CopyName>& sources = groups[0];
    if (sources.size() > 1) return copy_join(sources, target_text, options);

    const CopyName& first = sources[0];
    const DeviceKind source_device = device_of(first.text);
    Spec source = spec_parse(first.text);
    if (!drive_exists(source.drive)) return fail("Invalid drive specification");
    if (source_device == DEVICE_NONE &&
        (source.name.empty() || (!has_wildcards(source.name) && is_directory(spec_path(source, source.name))))) {
        if (!source.name.empty()) source.typed_dir = spec_path(source, source.name) + "\\";
        source.name = "*.*";
    }
    const bool several = has_wildcards(source.name);
    // The target: a device, a directory (the names stay), a pattern, or one file.
    const DeviceKind target_device = device_of(target_text);
    Spec target = spec_parse(target_text);
    if (!drive_exists(target.drive)) return fail("Invalid drive specification");
    bool into_directory = target.name.empty() && target_device == DEVICE_NONE;
    if (target_device == DEVICE_NONE && !into_directory && !has_wildcards(target.name) &&
        is_directory(spec_path(target, target.name))) {
        target.typed_dir = spec_path(target, target.name) + "\\";
        target.name.clear();
        into_directory = true;
    }
    if (several && !into_directory && target_device == DEVICE_NONE && !has_wildcards(target.name)) {
        // Every match into one file: a join.
        CopyName all = first;
        all.text = spec_path(source, source.name);
        return copy_join({all}, target_text, options);
    }
    std::vector<DosFindData> files;
    int error = 0;
    if (source_device != DEVICE_NONE) {
        if (!device_directory_exists(first.text)) {
            report("Path not found");
            out_line(format("%9llu file(s) copied", 0));
            return 1;
        }
        DosFindData device;
        std::snprintf(device.name, sizeof device.name, "%s", device_name(source_device));
        files.push_back(device);
    } else {
        files = find_all(spec_path(source, source.name), FILE_MASK, &error);
        if (interp.aborted) return 1;
    }
    if (files.empty()) {
        report(error == DOSERR_PATH_NOT_FOUND ? "Path not found" : "File not found - " + upper(first.text));
        out_line(format("%9llu file(s) copied", 0));
        return 1;
    }
    const std::string source_dir = spec_full_dir(source), target_dir = spec_full_dir(target);
    unsigned long long copied = 0;
    bool failed = false;
    CopySpace space;
    for (const DosFindData& file : files) {
        if (stdcon_take_ctrl_c()) {
            show_break();
            return 1;
        }
        const std::string from = source_device != DEVICE_NONE ? first.text : spec_path(source, file.name);
        std::string to;
        if (target_device != DEVICE_NONE) to = target_text;
        else
            to = spec_path(target,
                           into_directory ? std::string(file.name) : upper(interp_wild_apply(file.name, target.name)));
        if (several) out_line(upper(from));
        auto joined = [](const std::string& dir, const std::string& n) {
            return dir + (dir.back() == '\\' ? "" : "\\") + n;
        };
        // Also the same file by another name (an alias, a link): creating
        // the target would empty the source before it is read.  Without the
        // overwrite question copy_one asks that of a target that exists.
        const bool asking = target_device == DEVICE_NONE && options.ask && !options.all;
        if (source_device == DEVICE_NONE && target_device == DEVICE_NONE &&
            (joined(source_dir, file.name) == joined(target_dir, spec_parse(to).name) ||
             (asking && dos_same_file(from.c_str(), to.c_str())))) {
            report(copy_error_text(COPY_SAME_FILE));
            failed = true;
            continue;
        }
        if (asking && !may_overwrite(to, &options)) continue;
        error = copy_one(from, to, first.ascii, options, &space, target.drive, asking);
        if (error == COPY_SAME_FILE) {
            report(copy_error_text(error));
            failed = true;
            continue;
        }
        if (error != DOSERR_NONE) {
            report(copy_error_text(error));
            failed = true;
            if (interp.aborted || error == DOSERR_CANNOT_MAKE || error == COPY_CREATION_ERROR) break;
            continue;
        }
        ++copied;
    }
    out_line(format("%9llu file(s) copied", copied));
    return failed ? 1 : 0;
}

bool is_all_files(const std::string& pattern) {
    const std::string fields = interp_wild_apply("????????.???", pattern.empty() ? "*.*" : pattern);
    return fields == "????????.???";
}

// DEL /P asks for each file: "A:\X.TXT,    Delete (Y/N)?" (DOS 5), and
// then not for all of them at once.
int cmd_del(const std::string& args) {
    std::vector<Switch> switches;
    std::vector<std::string> words;
    if (!split_switches(args, "P", "", &words, &switches)) return 1;
    const bool each = !switches.empty() && !switches.back().minus;
    if (!has_required(words, 1)) return 1;
    if (words.size() > 1) {
        out_line("Too many parameters - " + words[1]);
        return 1;
    }
    Spec spec = spec_parse(words[0]);
    if (!drive_exists(spec.drive)) return fail("Invalid drive specification");
    if (spec.name.empty() || (!has_wildcards(spec.name) && is_directory(spec_path(spec, spec.name)))) {
        if (!spec.name.empty()) spec.typed_dir = spec_path(spec, spec.name) + "\\";
        spec.name = "*.*";
    }
    if (!each && is_all_files(spec.name)) {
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
    const std::string full_dir = spec_full_dir(spec);
    for (const DosFindData& file : files) {
        if (each) {
            const std::string shown = full_dir + (full_dir.back() == '\\' ? "" : "\\") + file.name;
            if (!ask_yes_no(shown + ",    Delete (Y/N)?")) continue;
        }
        error = dos_delete(spec_path(spec, file.name).c_str());
        if (error != DOSERR_NONE) {
            report(dos_error_text(error));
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
    Stream in;
    int error = stream_open(words[0], &in);
    if (error != DOSERR_NONE) {
        report(error == DOSERR_INVALID_DRIVE                                ? "Invalid drive specification"
               : error == DOSERR_ACCESS_DENIED                              ? "Access denied"
               : error == DOSERR_PATH_NOT_FOUND && in.device != DEVICE_NONE ? "Path not found"
                                                                            : "File not found");
        return 1;
    }
    std::vector<char> buffer(COPY_CHUNK);
    int result = 0;
    for (;;) {
        size_t got = 0;
        error = stream_read(in, buffer.data(), buffer.size(), &got);
        // A disk error answered with Abort (or Fail) ends TYPE unsuccessfully,
        // as it ends DIR and COPY.
        if (error != DOSERR_NONE) {
            result = 1;
            break;
        }
        if (got == 0) break;
        // Ctrl-Z ends a text file.
        const void* end = std::memchr(buffer.data(), 0x1A, got);
        const size_t shown = end ? static_cast<size_t>(static_cast<const char*>(end) - buffer.data()) : got;
        out_raw(std::string_view(buffer.data(), shown));
        if (end) break;
        if (stdcon_take_ctrl_c()) {
            show_break();
            result = 1;
            break;
        }
    }
    stream_close(in);
    return result;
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
    const std::string serial = serial_line(drive);
    out("\n");
    print_volume_line(drive, label);
    if (!serial.empty()) out_line(serial);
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
    const int key = in_key();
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
    {"DIR", cmd_dir},       {"CD", cmd_cd},
    {"CHDIR", cmd_cd},      {"MD", cmd_md},
    {"MKDIR", cmd_md},      {"RD", cmd_rd},
    {"RMDIR", cmd_rd},      {"COPY", cmd_copy},
    {"DEL", cmd_del},       {"ERASE", cmd_del},
    {"REN", cmd_ren},       {"RENAME", cmd_ren},
    {"TYPE", cmd_type},     {"VOL", cmd_vol},
    {"CLS", cmd_cls},       {"ECHO", cmd_echo},
    {"SET", cmd_set},       {"PATH", cmd_path},
    {"PROMPT", cmd_prompt}, {"VER", cmd_ver},
    {"REM", cmd_rem},       {"PAUSE", cmd_pause},
    {"EXIT", cmd_exit},     {"GOTO", cmd_goto},
    {"SHIFT", cmd_shift},   {"IF", cmd_if},
    {"CALL", cmd_call},     {"FOR", cmd_for},
    {"CHOICE", cmd_choice}, {"DATE", cmd_date},
    {"TIME", cmd_time},     {"BREAK", cmd_break},
    {"VERIFY", cmd_verify}, {"TRUENAME", cmd_truename},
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
                  ((date >> 9) + 80) % 100, hour % 12 == 0 ? 12 : hour % 12, (time >> 5) & 63, hour < 12 ? 'a' : 'p');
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
