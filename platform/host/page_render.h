// A dot-matrix printer emulated onto pages: one print job's byte stream is
// interpreted as the selected printer's control language and drawn onto
// 8.5 x 11 inch pages of continuous stock, which become a PDF or one PNG per
// page.  It hides cairo and the font (DejaVu Sans Mono, which holds every
// code page 437 glyph the program prints).
//
// Interpretation: printable bytes (20h and up) are code page 437 glyphs at
// 10 characters per inch, 17.1 condensed, half that wide; bold, underline,
// superscript and subscript as the sequences switch them; ESC A n sets the
// line spacing to n/72 inch (1/6 inch after a reset and at the start); CR
// goes back to the left margin, LF down one line, FF to a new page, as does
// running past the foot of a page; NUL and other control bytes print
// nothing, and an ESC that starts no known sequence is taken with the byte
// after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the control sequences of a printer type do.
enum PrintEffect : int {
    EFFECT_WIDE_ON = 0,
    EFFECT_WIDE_OFF,
    EFFECT_CONDENSED_ON,
    EFFECT_CONDENSED_OFF,
    EFFECT_BOLD_ON,
    EFFECT_BOLD_OFF,
    EFFECT_UNDERLINE_ON,
    EFFECT_UNDERLINE_OFF,
    EFFECT_RESET,
    EFFECT_LINE_SPACING,  // followed by one byte n: n/72 inch
    EFFECT_SUPERSCRIPT,
    EFFECT_SUBSCRIPT,
    EFFECT_SCRIPT_OFF,
    PRINT_EFFECTS,
};

// The printer type's sequences, one per effect (empty: the printer has none).
struct PrinterLanguage {
    std::string sequence[PRINT_EFFECTS];
};
// Which language the rendered destinations interpret from now on.
void printer_set_language(const PrinterLanguage& language);

// Page geometry, in points (1/72 inch).
constexpr double PAGE_WIDTH_PT = 8.5 * 72, PAGE_HEIGHT_PT = 11 * 72;
constexpr double PAGE_MARGIN_PT = 0.25 * 72;
constexpr int PNG_DOTS_PER_INCH = 150;

// Renders the job.  PDF: the whole document into *out.  PNG: one image per
// page, each appended to *pages.  False when cairo failed.
bool page_render_pdf(const std::string& job, std::string* out);
bool page_render_png(const std::string& job, std::vector<std::string>* pages);
