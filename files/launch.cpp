/*
 * Turns a DOS path into a host path and up to two argument texts into separate words, then hands
 * them to the platform layer as one argument list.
 */
#include "files/launch.h"

#include <vector>

#include "platform/child.h"

namespace {

void add_words(const std::string& text, std::vector<std::string>* words) {
    std::string word;
    // The added blank ends the last word, so it is stored like the others; repeated blanks yield
    // no empty words.
    for (char ch : text + " ") {
        if (ch != ' ' && ch != '\t') {
            word += ch;
        } else if (!word.empty()) {
            words->push_back(word);
            word.clear();
        }
    }
}

}  // namespace

int launch_program(const std::string& dos_path, const std::string& argument1, const std::string& argument2) {
    std::vector<std::string> argv(1);
    if (dos_host_path(dos_path.c_str(), &argv[0]) != 0) return -1;
    add_words(argument1, &argv);
    add_words(argument2, &argv);
    return platform_run_child(argv, dos_current_host_folder());
}

int command_interpreter_call(const std::string& command) { return platform_run_interpreter(command); }
