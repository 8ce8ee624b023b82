// Prints what the program sends a terminal: a full repaint of the main menu
// screen and each character typed into a field.
#include <cstdio>

#include "tests/support/wire.h"

int main() {
    const WireFigures f = wire_measure("CATALOG\\DISKS\\2024ABC");
    for (const std::string& failure : f.failures) std::fprintf(stderr, "failure: %s\n", failure.c_str());
    std::printf("full repaint:            %zu bytes\n", f.repaint_bytes);
    std::printf("typed character, mean:   %.1f bytes\n", f.typed_mean());
    std::printf("typed character, p95:    %zu bytes\n", f.typed_p95());
    std::printf("typed characters:       ");
    for (size_t n : f.typed_bytes) std::printf(" %zu", n);
    std::printf("\n");
    return f.failures.empty() ? 0 : 1;
}
