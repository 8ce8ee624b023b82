// The file manager on the terminal, reached without cataloguing, for the
// terminal test: the program's start-up, the file manager on the
// filter given as the argument, and its shutdown.
#include "catalog/filter.h"

#include "app/shell.h"

int main(int argc, char** argv) {
    if (argc > 1) directory_filter = argv[1];
    return shell_file_manager_main();
}
