#include "print/printer_codes.h"

#include "platform/host/page_render.h"

PrintState print_state;

// The nine sequences of the table in the order of the renderer's effects.
static_assert(CODE_RESET - CODE_WIDE_ON == EFFECT_RESET - EFFECT_WIDE_ON);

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
    // What the sequences do, for the destinations that draw the pages.
    PrinterLanguage language;
    for (int slot = CODE_WIDE_ON; slot <= CODE_RESET; ++slot)
        language.sequence[EFFECT_WIDE_ON + slot - CODE_WIDE_ON] = print_state.codes[slot];
    if (has_scripts) {
        language.sequence[EFFECT_LINE_SPACING] = std::string(LINE_SPACING_SMALL, 2);  // ESC A, then n
        language.sequence[EFFECT_SUPERSCRIPT] = std::string("\x1B\x53\x00", 3);
        language.sequence[EFFECT_SUBSCRIPT] = SUBSCRIPT_ON;
        language.sequence[EFFECT_SCRIPT_OFF] = SCRIPT_OFF;
    }
    printer_set_language(language);
}
