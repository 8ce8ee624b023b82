// FOR, CHOICE, DATE, TIME, BREAK, VERIFY and TRUENAME, with the wording
// and prompts DOS 5 and 6 gave them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter_internal.h"

namespace {

constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool starts_word(const std::string& text, size_t at, const char* word) {
    size_t n = 0;
    while (word[n]) {
        if (at + n >= text.size() || std::toupper(static_cast<unsigned char>(text[at + n])) != word[n]) return false;
        ++n;
    }
    return at + n == text.size() || text[at + n] == ' ' || text[at + n] == '\t' || text[at + n] == '(';
}

// The answer to a question read from standard input; an answer that came
// from a file or pipe is shown as if typed.  False at the end of input.
bool read_answer(std::string* answer) {
    const StdconRead read = in_line(answer);
    if ((!stdcon_interactive() || input_redirected()) && read == STDCON_LINE) out_line(*answer);
    if (read != STDCON_LINE) {
        out("\n");
        return false;
    }
    *answer = trim(*answer);
    return true;
}

// Numbers separated by any of seps; false when something else is there.
bool numbers(const std::string& text, const char* seps, std::vector<int>* values, std::string* tail) {
    size_t i = 0;
    while (i < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
        int value = 0, digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 5) {
            value = value * 10 + (text[i++] - '0');
            ++digits;
        }
        values->push_back(value);
        if (i < text.size() && std::strchr(seps, text[i])) ++i;
        else break;
    }
    *tail = text.substr(i);
    return !values->empty();
}

bool set_date_text(const std::string& text) {
    std::vector<int> v;
    std::string tail;
    if (!numbers(text, "-/.", &v, &tail) || v.size() != 3 || !trim(tail).empty()) return false;
    int year = v[2];
    if (year < 80) year += 2000;
    else if (year < 100) year += 1900;
    return dos_set_date(year, v[0], v[1]) == DOSERR_NONE;
}

bool set_time_text(const std::string& text) {
    std::vector<int> v;
    std::string tail;
    if (!numbers(text, ":.", &v, &tail) || v.size() > 4) return false;
    tail = upper(trim(tail));
    int hour = v[0];
    if (tail == "P" || tail == "PM") {
        if (hour < 1 || hour > 12) return false;
        if (hour < 12) hour += 12;
    } else if (tail == "A" || tail == "AM") {
        if (hour < 1 || hour > 12) return false;
        if (hour == 12) hour = 0;
    } else if (!tail.empty()) {
        return false;
    }
    v.resize(4, 0);
    return dos_set_time(hour, v[1], v[2], v[3]) == DOSERR_NONE;
}

// BREAK and VERIFY: show or set an on/off setting.
int on_off(const std::string& args, const char* name, bool* setting) {
    const std::string word = upper(trim(args));
    if (word.empty()) {
        out_line(std::string(name) + (*setting ? " is on" : " is off"));
        return 0;
    }
    if (word == "ON" || word == "OFF") {
        *setting = word == "ON";
        return 0;
    }
    out_line("Must specify ON or OFF");
    return 1;
}

}  // namespace

// FOR %v IN (set) DO command: the command once for each item of the set, a
// pattern standing for the matching files (with the directory typed).
int cmd_for(const std::string& args) {
    const std::string text = trim(args);
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    if (text.size() < 2 || text[0] != '%' || text[1] == ' ') {
        out_line("Syntax error");
        return 1;
    }
    const std::string variable = text.substr(0, 2);
    i = 2;
    skip();
    if (!starts_word(text, i, "IN")) {
        out_line("Syntax error");
        return 1;
    }
    i += 2;
    skip();
    const size_t open = i, close = text.find(')', i);
    if (open >= text.size() || text[open] != '(' || close == std::string::npos) {
        out_line("Syntax error");
        return 1;
    }
    const std::string set = text.substr(open + 1, close - open - 1);
    i = close + 1;
    skip();
    if (!starts_word(text, i, "DO")) {
        out_line("Syntax error");
        return 1;
    }
    i += 2;
    skip();
    const std::string command = text.substr(i);
    if (trim(command).empty()) {
        out_line("Syntax error");
        return 1;
    }
    if (interp.in_for) {
        out_line("FOR cannot be nested");
        return 1;
    }
    std::vector<std::string> items;
    for (const std::string& word : split_args(set, nullptr)) {
        if (!has_wildcards(word)) {
            items.push_back(word);
            continue;
        }
        const Spec spec = spec_parse(word);
        int error = 0;
        for (const DosFindData& found : find_all(word, 0, &error)) items.push_back(spec_path(spec, found.name));
        if (interp.aborted) return 1;
    }
    interp.in_for = true;
    int result = 0;
    for (const std::string& item : items) {
        std::string line;
        for (size_t at = 0; at < command.size(); ++at) {
            if (command.compare(at, variable.size(), variable) == 0) {
                line += item;
                at += variable.size() - 1;
            } else {
                line += command[at];
            }
        }
        if (interp.echo) out("\n" + prompt_text() + line + "\n");
        result = run_line(line);
        if (interp.exit_requested) break;
        // Ctrl-C ends FOR at the prompt, and in a batch file when the user
        // ends the batch job.
        if (stdcon_take_ctrl_c() && (interp.batches.empty() ? (show_break(), true) : ctrl_c_break())) break;
    }
    interp.in_for = false;
    return result;
}

// CHOICE [/C[:]keys] [/N] [/S] [/T[:]c,nn] [text] (DOS 6): the text, the
// keys as "[Y,N]?", one key; the errorlevel is the key's place in the list
// (1 for the first), 255 for a wrong command, 0 after Ctrl-C.  A key not in
// the list rings the bell.
int cmd_choice(const std::string& args) {
    std::string keys = "YN", text;
    bool no_list = false, case_sensitive = false;
    char default_key = 0;
    int seconds = -1;
    size_t i = 0;
    auto bad = [](const char* message) {
        out_line(message);
        interp.errorlevel = 255;
        return 255;
    };
    while (i < args.size()) {
        if (args[i] == ' ' || args[i] == '\t') {
            ++i;
            continue;
        }
        if (args[i] != '/') break;
        size_t stop = args.find_first_of(" \t/", i + 1);
        if (stop == std::string::npos) stop = args.size();
        std::string sw = args.substr(i + 1, stop - i - 1);
        i = stop;
        const char letter = sw.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(sw[0])));
        std::string value = sw.size() > 1 ? sw.substr(1) : "";
        if (!value.empty() && value[0] == ':') value.erase(0, 1);
        if (letter == 'C') {
            if (value.empty()) return bad("CHOICE: invalid choice switch syntax. Expected form: /C[:]choices");
            keys = value;
        } else if (letter == 'N' && value.empty()) {
            no_list = true;
        } else if (letter == 'S' && value.empty()) {
            case_sensitive = true;
        } else if (letter == 'T') {
            const size_t comma = value.find(',');
            const std::string number = comma == std::string::npos ? "" : value.substr(comma + 1);
            if (comma != 1 || number.empty() || number.size() > 2 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                return bad("CHOICE: Incorrect timeout syntax.  Expected form Tc,nn or T:c,nn");
            default_key = value[0];
            seconds = std::stoi(number);
        } else {
            return bad(("CHOICE: invalid switch - /" + upper(sw)).c_str());
        }
    }
    text = args.substr(std::min(i, args.size()));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (!case_sensitive) keys = upper(keys);
    auto place = [&](int key) -> int {
        if (key <= 0) return 0;
        char c = static_cast<char>(key);
        if (!case_sensitive) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t at = keys.find(c);
        return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
    };
    if (default_key && place(default_key) == 0)
        return bad("CHOICE: Timeout default not in specified (or default) choices.");
    std::string prompt = text;
    if (!no_list) {
        if (!prompt.empty() && prompt.back() != ' ') prompt += ' ';
        prompt += "[";
        for (size_t k = 0; k < keys.size(); ++k) prompt += (k ? "," : "") + std::string(1, keys[k]);
        prompt += "]?";
    }
    out(prompt);
    for (;;) {
        int key;
        if (input_redirected()) {
            key = in_key();
            if (key == '\r' || key == '\n') continue;  // line ends between answers in a file
        } else if (seconds >= 0) {
            stdcon_raw(true);
            key = stdcon_read_byte(seconds * 1000);
            stdcon_raw(false);
            // No key will come after the end of input: the time-out's choice.
            if (key == STDCON_NO_BYTE || key < 0) key = default_key;
            if (key == '\r' || key == '\n') continue;
            seconds = -1;  // the time-out counts until the first key only
        } else {
            key = stdcon_read_key();
        }
        if (key == STDCON_KEY_CTRL_C) {
            out("\n");
            interp.errorlevel = 0;
            ctrl_c_break();
            return 0;
        }
        if (key < 0) {
            out("\n");
            interp.errorlevel = 255;
            return 255;
        }
        const int index = place(key);
        if (index == 0) {
            out("\a");
            continue;
        }
        out(std::string(1, keys[static_cast<size_t>(index - 1)]) + "\n");
        interp.errorlevel = index;
        return index;
    }
}

// DATE and TIME: a value given with the command is set at once; else the
// current one is shown and a new one asked for until it is valid or the
// line is empty.
int show_and_ask(const std::string& args, const std::string& current, const char* question, const char* invalid,
                 bool (*set)(const std::string&)) {
    const std::string typed = trim(args);
    if (!typed.empty()) {
        if (set(typed)) return 0;
        out_line(invalid);
    } else {
        out_line(current);
    }
    for (;;) {
        out(question);
        std::string answer;
        if (!read_answer(&answer) || answer.empty()) return 0;
        if (set(answer)) return 0;
        out_line(invalid);
    }
}

// "Current date is Thu 12-17-1992", "Enter new date (mm-dd-yy): ".
int cmd_date(const std::string& args) {
    DosDate date{};
    dos_get_date(&date);
    char line[64];
    std::snprintf(line, sizeof line, "Current date is %s %02d-%02d-%04d", WEEKDAYS[date.weekday % 7], date.month,
                  date.day, date.year);
    return show_and_ask(args, line, "Enter new date (mm-dd-yy): ", "Invalid date", set_date_text);
}

// "Current time is  5:04:33.12p", "Enter new time: ".
int cmd_time(const std::string& args) {
    DosTime time{};
    dos_get_time(&time);
    const int hour = time.hour % 12 == 0 ? 12 : time.hour % 12;
    char line[64];
    std::snprintf(line, sizeof line, "Current time is %2d:%02d:%02d.%02d%c", hour, time.minute, time.second,
                  time.hundredths, time.hour < 12 ? 'a' : 'p');
    return show_and_ask(args, line, "Enter new time: ", "Invalid time", set_time_text);
}

int cmd_break(const std::string& args) { return on_off(args, "BREAK", &interp.break_on); }
int cmd_verify(const std::string& args) { return on_off(args, "VERIFY", &interp.verify_on); }

// TRUENAME: the full name DOS resolves a path to; a device shows as
// "X:/NAME", as DOS showed it.
int cmd_truename(const std::string& args) {
    std::vector<std::string> words = split_args(args, nullptr);
    const std::string typed = words.empty() ? "." : words[0];
    const Spec spec = spec_parse(typed);
    if (spec.drive < 0 || spec.drive >= DOS_DRIVES || current_dir_of(spec.drive).empty() ||
        spec.name.find(':') != std::string::npos) {
        out_line("Invalid drive specification");
        return 1;
    }
    const DeviceKind device = device_of(typed);
    if (device != DEVICE_NONE) {
        out_line(std::string(1, dos_drive_letter(spec.drive)) + ":/" + device_name(device));
        return 0;
    }
    const std::string dir = spec_full_dir(spec);
    if (dir.empty() || !is_directory(dir)) {
        out_line("Path not found");
        return 1;
    }
    std::string name = upper(spec.name);
    out_line(name.empty() ? dir : dir + (dir.back() == '\\' ? "" : "\\") + name);
    return 0;
}
