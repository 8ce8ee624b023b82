#include "print/printer_codes.h"

PrintState print_state;

void load_printer_codes(int printer_type, int label_type) {
    if (printer_type < 0 || printer_type >= PRINTER_TYPES) {
        printer_type = 0;
        label_type = 0;
    }
    if (label_type < 0 || label_type >= LABEL_TYPES) label_type = 0;
    print_state.printer_type = printer_type;
    print_state.label_type = label_type;
    const bool has_scripts = printer_type <= 1;
    print_state.line_spacing_small = has_scripts ? LINE_SPACING_SMALL : "";
    print_state.subscript_on = has_scripts ? SUBSCRIPT_ON : "";
    print_state.script_off = has_scripts ? SCRIPT_OFF : "";
    for (int slot = 0; slot < PRINTER_SLOTS; ++slot) print_state.codes[slot] = PRINTER_TABLE[printer_type][slot];
}
