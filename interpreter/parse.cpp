// A command line taken apart before anything runs: its pipe stages, each
// with the command text and the files its standard input and output are
// redirected to.  DOS took "<", ">", ">>" and "|" out of the line wherever
// they stood (outside double quotes), leaving the rest of the line as it
// was; the last of several redirections of one kind counts.
#include <string>
#include <vector>

#include "interpreter/interpreter.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The file name after a redirection sign: blanks before it are skipped, it
// ends at a blank or at the next sign.
std::string take_name(const std::string& line, size_t* i) {
    while (*i < line.size() && is_blank(line[*i])) ++*i;
    std::string name;
    bool quoted = false;
    while (*i < line.size()) {
        const char c = line[*i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && (is_blank(c) || c == '<' || c == '>' || c == '|')) break;
        else name += c;
        ++*i;
    }
    return name;
}

std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

bool interp_parse_line(const std::string& line, std::vector<InterpStage>* stages, std::string* error) {
    stages->clear();
    InterpStage stage;
    bool quoted = false;
    auto finish = [&]() {
        // Blanks before a redirection stay part of the command, as in DOS
        // ("ECHO HI > X" writes "HI " and its line end).
        stage.text.erase(0, stage.text.find_first_not_of(" \t") == std::string::npos
                                ? stage.text.size()
                                : stage.text.find_first_not_of(" \t"));
        stages->push_back(stage);
        stage = InterpStage{};
    };
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted || (c != '<' && c != '>' && c != '|')) {
            stage.text += c;
            ++i;
            continue;
        }
        if (c == '|') {
            finish();
            ++i;
            continue;
        }
        const bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
        i += append ? 2 : 1;
        const std::string name = take_name(line, &i);
        if (name.empty()) {
            *error = "Syntax error";
            return false;
        }
        if (c == '<') {
            stage.input = name;
        } else {
            stage.output = name;
            stage.append = append;
        }
    }
    finish();
    if (stages->size() > 1)
        for (const InterpStage& s : *stages)
            if (trimmed(s.text).empty()) {
                *error = "Syntax error";
                return false;
            }
    return true;
}
