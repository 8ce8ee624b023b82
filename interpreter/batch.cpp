// Batch files: their lines, parameters, labels and the commands that only
// make sense inside them (GOTO, SHIFT, IF, CALL).
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter_internal.h"

namespace {

// A batch file larger than this is not read (DOS read it line by line; the
// whole of it here).
constexpr size_t MAX_BATCH_BYTES = 1024 * 1024;
// CALL nesting, bounded so that a batch file calling itself stops.
constexpr size_t MAX_BATCH_DEPTH = 64;

std::string lookup_env(const std::string& name) { return env_get(name); }

void split_field(const std::string& text, std::string* base, std::string* ext) {
    const size_t dot = text.find('.');
    *base = text.substr(0, dot);
    *ext = dot == std::string::npos ? "" : text.substr(dot + 1);
}

std::string apply_field(const std::string& source, const std::string& pattern, size_t width) {
    std::string result;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*') {
            if (i < source.size()) result += source.substr(i);
            break;
        }
        if (c == '?') {
            if (i < source.size()) result += source[i];
        } else {
            result += c;
        }
    }
    return result.substr(0, width);
}

// The lines of a batch file, up to a Ctrl-Z; false when it cannot be read.
bool read_lines(const std::string& path, std::vector<std::string>* lines) {
    int handle = -1;
    if (dos_open(path.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        size_t got = 0;
        if (dos_read(handle, buffer, sizeof buffer, &got) != DOSERR_NONE || got == 0) break;
        text.append(buffer, got);
        if (text.size() > MAX_BATCH_BYTES) break;
    }
    dos_close(handle);
    if (text.size() > MAX_BATCH_BYTES) return false;
    text = text.substr(0, text.find('\x1A'));
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        std::string line = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
        start = stop == std::string::npos ? text.size() : stop + 1;
    }
    return true;
}

std::string first_word(const std::string& text, std::string* rest) {
    const std::string t = trim(text);
    const size_t stop = t.find_first_of(" \t");
    *rest = stop == std::string::npos ? "" : trim(t.substr(stop));
    return t.substr(0, stop);
}

}  // namespace

std::string interp_wild_apply(const std::string& name, const std::string& pattern) {
    std::string base, ext, pattern_base, pattern_ext;
    split_field(name, &base, &ext);
    split_field(pattern, &pattern_base, &pattern_ext);
    const std::string new_base = apply_field(base, pattern_base, 8);
    const std::string new_ext = apply_field(ext, pattern_ext, 3);
    return new_ext.empty() ? new_base : new_base + "." + new_ext;
}

std::string interp_expand(const std::string& line, const std::vector<std::string>& args, InterpLookup lookup) {
    std::string result;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '%' || i + 1 >= line.size()) {
            result += c;
            continue;
        }
        const char next = line[i + 1];
        if (next == '%') {
            result += '%';
            ++i;
        } else if (next >= '0' && next <= '9') {
            const size_t index = static_cast<size_t>(next - '0');
            if (index < args.size()) result += args[index];
            ++i;
        } else {
            const size_t close = line.find('%', i + 1);
            if (close == std::string::npos) continue;  // a lone % is dropped
            result += lookup(line.substr(i + 1, close - i - 1));
            i = close;
        }
    }
    return result;
}

bool ctrl_c_break() {
    show_break();
    if (interp.batches.empty()) return false;
    for (;;) {
        out("Terminate batch job (Y/N)? ");
        const int key = stdcon_read_key();
        const char answer = static_cast<char>(std::toupper(key < 0 ? 'Y' : key));
        if (answer != 'Y' && answer != 'N') {
            out("\n");
            continue;
        }
        out(std::string(1, answer) + "\n");
        if (answer == 'N') return false;
        interp.echo = interp.batches.front().echo_before;
        interp.batches.clear();
        return true;
    }
}

int run_batch(const std::string& path, const std::vector<std::string>& args, bool call) {
    BatchFrame frame;
    frame.path = path;
    frame.args = args;
    frame.echo_before = interp.echo;
    if (!read_lines(path, &frame.lines)) {
        report("Batch file missing");
        return 1;
    }
    if (!call && !interp.batches.empty()) {
        // Started from a batch file without CALL: it takes that file's place.
        frame.echo_before = interp.batches.back().echo_before;
        interp.batches.back() = std::move(frame);
        return 0;
    }
    if (interp.batches.size() >= MAX_BATCH_DEPTH) {
        report("Insufficient memory");
        return 1;
    }
    const size_t depth = interp.batches.size();
    interp.batches.push_back(std::move(frame));
    int last = 0;
    while (interp.batches.size() > depth) {
        BatchFrame& top = interp.batches.back();
        if (top.next >= top.lines.size()) {
            interp.echo = top.echo_before;
            interp.batches.pop_back();
            continue;
        }
        if (stdcon_take_ctrl_c() && ctrl_c_break()) break;
        const std::string line = trim(interp_expand(top.lines[top.next++], top.args, lookup_env));
        if (line.empty() || line[0] == ':') continue;
        if (interp.echo && line[0] != '@') out("\n" + prompt_text() + line + "\n");
        last = run_line(line);
        if (interp.exit_requested) break;
    }
    return last;
}

int cmd_goto(const std::string& args) {
    if (interp.batches.empty()) return 0;
    std::string rest;
    std::string label = first_word(args, &rest);
    while (!label.empty() && label[0] == ':') label.erase(0, 1);
    label = upper(label.substr(0, 8));
    BatchFrame& top = interp.batches.back();
    for (size_t i = 0; i < top.lines.size(); ++i) {
        const std::string line = trim(top.lines[i]);
        if (line.empty() || line[0] != ':') continue;
        std::string tail;
        std::string name = first_word(line.substr(1), &tail);
        if (upper(name.substr(0, 8)) == label) {
            top.next = i + 1;
            return 0;
        }
    }
    report("Label not found");
    top.next = top.lines.size();
    return 1;
}

int cmd_shift(const std::string&) {
    if (!interp.batches.empty() && !interp.batches.back().args.empty())
        interp.batches.back().args.erase(interp.batches.back().args.begin());
    return 0;
}

int cmd_if(const std::string& args) {
    std::string rest;
    std::string word = first_word(args, &rest);
    bool negate = false;
    if (upper(word) == "NOT") {
        negate = true;
        word = first_word(rest, &rest);
    }
    bool condition = false;
    if (upper(word) == "ERRORLEVEL") {
        const std::string number = first_word(rest, &rest);
        if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) {
            out_line("Syntax error");
            return 1;
        }
        condition = interp.errorlevel >= std::stoi(number.substr(0, 5));
    } else if (upper(word) == "EXIST") {
        const std::string file = first_word(rest, &rest);
        DosFindData found;
        // A device name exists wherever its directory does: "IF EXIST
        // C:\GAME\NUL" is how batch files ask whether C:\GAME is there.
        if (!file.empty() && device_of(file) != DEVICE_NONE) condition = device_directory_exists(file);
        else condition = !file.empty() && dos_find_first(file.c_str(), 0, &found) == DOSERR_NONE;
    } else {
        // string1==string2: the first string ends at "==", the second at a blank.
        std::string text = trim(negate ? word + " " + rest : args);
        if (negate) text = trim(text);
        const size_t equals = text.find("==");
        if (equals == std::string::npos) {
            out_line("Syntax error");
            return 1;
        }
        const std::string left = trim(text.substr(0, equals));
        std::string after = trim(text.substr(equals + 2));
        const size_t stop = after.find_first_of(" \t");
        const std::string right = after.substr(0, stop);
        rest = stop == std::string::npos ? "" : trim(after.substr(stop));
        condition = left == right;
    }
    if (rest.empty()) {
        out_line("Syntax error");
        return 1;
    }
    return condition != negate ? run_line(rest) : 0;
}

int cmd_call(const std::string& args) {
    interp.call_next = true;
    const int result = run_line(args);
    interp.call_next = false;
    return result;
}
