#include "files/launch.h"

int launch_program(const std::string&, const std::string&, const std::string&) { return -1; }

int command_interpreter_call(const std::string&) { return -1; }
