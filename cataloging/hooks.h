// The calls cataloguing makes into its neighbours: printing a diskette's
// label and the alignment pattern, the printer readiness prompt, the file
// manager on a filter, and the printer/label line of the desktop.  The
// program's entry fills them in; a call left empty does nothing.
#pragma once

struct CatalogingHooks {
    // 0 when the printer is ready, nonzero after Esc.
    int (*printer_ready)() = nullptr;
    // The label of the diskette in the record buffers (by the label type).
    void (*print_label)() = nullptr;
    void (*print_alignment)() = nullptr;
    void (*file_manager)(const char* filter) = nullptr;
    void (*printer_line_redraw)() = nullptr;
};
