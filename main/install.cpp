#include "install/install.h"

int main() { return install_main(); }
