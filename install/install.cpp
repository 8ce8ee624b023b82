#include "install/install.h"

int install_main() { return 0; }
