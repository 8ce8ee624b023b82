// The page renderer on cairo.
#include "platform/host/page_render.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>

#include "platform/dos/cp437.h"

namespace {

constexpr double NORMAL_PITCH_PT = 72.0 / 10;
constexpr double CONDENSED_PITCH_PT = 72.0 / 17.14;
constexpr double GLYPH_HEIGHT_PT = 12;     // the type's size at 6 lines per inch
constexpr double SCRIPT_HEIGHT_PT = 7;     // super- and subscript
constexpr double BASELINE_PT = 9.5;        // below the top of a line
constexpr double SCRIPT_SHIFT_PT = 3.5;    // raised or lowered
constexpr double DEFAULT_SPACING_PT = 12;  // 1/6 inch
constexpr char FONT[] = "DejaVu Sans Mono";
constexpr unsigned char ESC = 0x1B, CR = 0x0D, LF = 0x0A, FF = 0x0C;

PrinterLanguage g_language;

// The state the control bytes change and glyph reads. y is the top of the current line, not its
// baseline.
struct Head {
    double x = 0, y = 0;  // from the margins, points
    double spacing = DEFAULT_SPACING_PT;
    bool wide = false, condensed = false, bold = false, underline = false;
    int script = 0;  // 0 none, 1 super, 2 sub
    // Puts the type style and the line spacing back to their defaults but keeps the position, so a
    // reset in mid-line does not move the text after it.
    void reset() {
        const double keep_x = x, keep_y = y;
        *this = Head{};
        x = keep_x;
        y = keep_y;
    }
};

// Draws pages onto a surface made by new_page; end_page finishes each.
class Renderer {
public:
    // new_page hands over a context ready to draw on, or null on failure; end_page gets that same
    // context once and reports whether the page came out.
    Renderer(std::function<cairo_t*()> new_page, std::function<bool(cairo_t*)> end_page)
        : new_page_(std::move(new_page)), end_page_(std::move(end_page)) {}

    // Ends only because step takes at least one byte each time.
    bool run(const std::string& job) {
        for (size_t i = 0; i < job.size();) i += step(job, i);
        return finish_page();
    }

private:
    std::function<cairo_t*()> new_page_;
    std::function<bool(cairo_t*)> end_page_;
    // Null while no page is open. The first glyph opens one, so feeds alone never do.
    cairo_t* cr_ = nullptr;
    bool ok_ = true;
    Head head_;
    // Zero until the first visible glyph measures it.
    double unit_advance_ = 0;  // of the font at size 1

    // The bytes taken at job[i].
    size_t step(const std::string& job, size_t i) {
        // The longest sequence that matches wins, so one that is the beginning of another does not
        // hide it; at equal length the lower effect number wins. A sequence cut off by the end of
        // the job does not match.
        size_t best = 0;
        int effect = -1;
        for (int e = 0; e < PRINT_EFFECTS; ++e) {
            const std::string& s = g_language.sequence[e];
            if (s.empty() || s.size() <= best || job.compare(i, s.size(), s) != 0) continue;
            best = s.size();
            effect = e;
        }
        if (effect >= 0) {
            if (effect == EFFECT_LINE_SPACING) {
                // When the job ends before the parameter byte the old spacing stays, and the min
                // below keeps the count within the job.
                if (i + best < job.size()) head_.spacing = static_cast<unsigned char>(job[i + best]);
                return std::min(best + 1, job.size() - i);
            }
            apply(effect);
            return best;
        }
        const unsigned char byte = static_cast<unsigned char>(job[i]);
        // Takes the following byte too, so that it does not print as a stray character.
        if (byte == ESC) return std::min<size_t>(2, job.size() - i);
        if (byte == CR) {
            head_.x = 0;
        } else if (byte == LF) {
            // Only y moves: x waits for a CR, and the foot of the page is checked when the next
            // glyph comes.
            head_.y += head_.spacing;
        } else if (byte == FF) {
            // finish_page stands first so that the page is closed even after an earlier failure.
            ok_ = finish_page() && ok_;
            head_.y = 0;
        } else if (byte >= 0x20) {
            glyph(byte);
        }
        return 1;
    }

    void apply(int effect) {
        switch (effect) {
        case EFFECT_WIDE_ON: head_.wide = true; break;
        case EFFECT_WIDE_OFF: head_.wide = false; break;
        case EFFECT_CONDENSED_ON: head_.condensed = true; break;
        case EFFECT_CONDENSED_OFF: head_.condensed = false; break;
        case EFFECT_BOLD_ON: head_.bold = true; break;
        case EFFECT_BOLD_OFF: head_.bold = false; break;
        case EFFECT_UNDERLINE_ON: head_.underline = true; break;
        case EFFECT_UNDERLINE_OFF: head_.underline = false; break;
        case EFFECT_RESET: head_.reset(); break;
        case EFFECT_SUPERSCRIPT: head_.script = 1; break;
        case EFFECT_SUBSCRIPT: head_.script = 2; break;
        case EFFECT_SCRIPT_OFF: head_.script = 0; break;
        default: break;
        }
    }

    // Wide and condensed combine: 2 x 4.2 gives about 8.4 points.
    double pitch() const {
        const double p = head_.condensed ? CONDENSED_PITCH_PT : NORMAL_PITCH_PT;
        return head_.wide ? 2 * p : p;
    }

    void glyph(unsigned char byte) {
        const double printable = PAGE_HEIGHT_PT - 2 * PAGE_MARGIN_PT;
        // Tests for the full height of a default line, whatever the current spacing. Of the 792
        // points 756 are printable, so a line at y = 744 still fits and one at 756 starts a new
        // page at the top, with x kept.
        if (head_.y + DEFAULT_SPACING_PT > printable) {
            ok_ = finish_page() && ok_;
            head_.y = 0;
        }
        if (cr_ == nullptr && !(cr_ = new_page_())) {
            ok_ = false;
            return;
        }
        const double w = pitch();
        const double left = PAGE_MARGIN_PT + head_.x;
        double baseline = PAGE_MARGIN_PT + head_.y + BASELINE_PT;
        const double height = head_.script ? SCRIPT_HEIGHT_PT : GLYPH_HEIGHT_PT;
        if (head_.script == 1) baseline -= SCRIPT_SHIFT_PT;
        if (head_.script == 2) baseline += SCRIPT_SHIFT_PT / 2;
        // A space skips the drawing only: it still opens a page, takes an underline and moves the
        // head.
        if (byte != ' ') {
            cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL,
                                   head_.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            if (unit_advance_ == 0) {
                cairo_set_font_size(cr_, 1);
                cairo_text_extents_t e;
                cairo_text_extents(cr_, "M", &e);
                // The fallback keeps the division below from dividing by zero.
                unit_advance_ = e.x_advance > 0 ? e.x_advance : 0.6;
            }
            cairo_matrix_t m;
            // Width and height scale separately, so condensed type gets narrower but not lower.
            // With an advance of 0.6, a 7.2 point cell gives a horizontal scale of 12.
            cairo_matrix_init_scale(&m, w / unit_advance_, height);
            cairo_set_font_matrix(cr_, &m);
            std::string text;
            utf8_append(text, CP437_TO_UNICODE[byte]);
            cairo_move_to(cr_, left, baseline);
            cairo_show_text(cr_, text.c_str());
        }
        // Drawn cell by cell at the full cell width, so neighbouring underlines join; it follows
        // the raised or lowered baseline.
        if (head_.underline) {
            cairo_set_line_width(cr_, 0.6);
            cairo_move_to(cr_, left, baseline + 1.5);
            cairo_line_to(cr_, left + w, baseline + 1.5);
            cairo_stroke(cr_);
        }
        head_.x += w;
    }

    // Without an open page this just reports the result so far. Clearing cr_ makes the next glyph
    // ask for a new page.
    bool finish_page() {
        if (cr_ == nullptr) return ok_;
        const bool done = end_page_(cr_);
        cr_ = nullptr;
        return done && ok_;
    }
};

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Leaves black as the source colour, which the glyphs and underlines then use.
void paper(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
}

}  // namespace

void printer_set_language(const PrinterLanguage& language) { g_language = language; }

// All pages share one context; cairo_show_page emits the current page and makes way for the next.
bool page_render_pdf(const std::string& job, std::string* out) {
    out->clear();
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(append_to_string, out, PAGE_WIDTH_PT, PAGE_HEIGHT_PT);
    cairo_t* cr = cairo_create(surface);
    bool any_page = false;
    Renderer renderer(
        [&]() -> cairo_t* {
            any_page = true;
            paper(cr);
            return cr;
        },
        [](cairo_t* page) {
            cairo_show_page(page);
            return cairo_status(page) == CAIRO_STATUS_SUCCESS;
        });
    bool ok = renderer.run(job);
    // A job that printed nothing visible is still one (blank) page.
    if (!any_page) cairo_show_page(cr);
    ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Finishing writes the rest of the document into *out, so the surface's status is read after
    // it and before the surface is destroyed.
    cairo_surface_finish(surface);
    ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Each page gets its own image surface, shared by the two callbacks through the local variable. A
// job without printable bytes leaves *pages empty and still succeeds.
bool page_render_png(const std::string& job, std::vector<std::string>* pages) {
    pages->clear();
    const double scale = PNG_DOTS_PER_INCH / 72.0;
    const int width = static_cast<int>(PAGE_WIDTH_PT * scale), height = static_cast<int>(PAGE_HEIGHT_PT * scale);
    cairo_surface_t* surface = nullptr;
    Renderer renderer(
        [&]() -> cairo_t* {
            surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            cairo_t* cr = cairo_create(surface);
            // Lets the renderer keep drawing in points: at 150 dots per inch, 612 x 792 points
            // become 1275 x 1650 pixels.
            cairo_scale(cr, scale, scale);
            paper(cr);
            return cr;
        },
        [&](cairo_t* cr) {
            bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            cairo_destroy(cr);
            std::string png;
            ok = ok && cairo_surface_write_to_png_stream(surface, append_to_string, &png) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
            surface = nullptr;
            // A page that failed is left out, while later pages are still rendered; the final
            // result is then false.
            if (ok) pages->push_back(std::move(png));
            return ok;
        });
    return renderer.run(job);
}
