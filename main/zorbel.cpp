#include "app/shell.h"

int main() { return shell_main(); }
