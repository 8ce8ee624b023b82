#include "shell/shell.h"

int main() { return shell_main(); }
