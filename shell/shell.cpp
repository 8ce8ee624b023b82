/*
 * Starts the platform, prints the backup reminder and leaves through dos_exit with code 0, or
 * returns 1 if the start fails.
 */
#include "shell/shell.h"

#include "platform/dos.h"
#include "platform/platform.h"

int shell_main() {
    if (!platform_start()) return 1;
    dos_print("\nPlease remember to backup your data files ...\n");
    dos_exit(0);
}
