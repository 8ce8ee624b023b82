// Bytes on the wire: the real program runs headless while each screen update
// is also sent through the terminal front-end to a pseudo-terminal, whose
// bytes are counted (TERM=xterm-256color).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct WireFigures {
    size_t repaint_bytes = 0;         // a full repaint of the main menu screen (as after a resize)
    std::vector<size_t> typed_bytes;  // each character typed into the data-path dialog's pathname field
    size_t typed_p95() const;
    double typed_mean() const;
    std::vector<std::string> failures;
};

// Starts the program, repaints its main menu, opens the data-path dialog and
// types `text` into its pathname field.
WireFigures wire_measure(const std::string& text);
