#include "install/install.h"

#include <cstdio>

int install_main() {
    // The hard-disk installer is not built yet; say so rather than pretend
    // that an installation took place.
    std::fputs("install: the hard-disk installer is not built yet; nothing was installed.\n", stderr);
    return 1;
}
