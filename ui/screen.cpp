#include "ui/screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/terminal/video.h"

uint8_t BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, WHITE, GRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED,
    LIGHTMAGENTA, YELLOW, BRIGHTWHITE, BRIGHT, BLINK;

VideoState video_state;

namespace {

constexpr int MAX_TEXT_MODE = 19;
constexpr int PRINTF_BUFFER_BYTES = 266;

// Display combination codes of INT 10h AX=1A00h.
enum : int {
    DCC_MDA = 1,
    DCC_CGA = 2,
    DCC_EGA_COLOUR = 4,
    DCC_EGA_MONO = 5,
    DCC_VGA_MONO = 7,
    DCC_VGA_COLOUR = 8,
    DCC_MCGA_MONO = 11,
    DCC_MCGA_COLOUR = 12,
};

// Cells for a mode without text memory, so that drawing never writes
// through a null pointer.
uint16_t scratch_page[VIDEO_SEGMENT_BYTES / 2];

void mark_adapter(int code, bool active) {
    VideoState& v = video_state;
    switch (code) {
    case DCC_MDA:
        v.mda_present = true;
        if (active) v.mda_active = true;
        break;
    case DCC_CGA:
        v.cga_present = true;
        if (active) v.cga_active = true;
        break;
    case DCC_EGA_COLOUR:
    case DCC_EGA_MONO:
        v.ega_present = true;
        if (active) v.ega_active = true;
        break;
    case DCC_VGA_MONO:
    case DCC_VGA_COLOUR:
    case DCC_MCGA_MONO:
    case DCC_MCGA_COLOUR:
        v.vga_present = true;
        if (active) v.vga_active = true;
        break;
    default: break;
    }
}

// Writes 64h into the cursor-low register of a CRT controller and reads it
// back; restores the register.  True when a controller answered.
bool probe_crtc(uint16_t index_port) {
    const uint16_t data_port = index_port + 1;
    port_out(index_port, 0x0F);
    const uint8_t kept = port_in(data_port);
    port_out(data_port, 0x64);
    const bool present = port_in(data_port) == 0x64;
    port_out(data_port, kept);
    return present;
}

void detect_adapters() {
    VideoState& v = video_state;
    v.vga_present = v.vga_active = v.ega_present = v.ega_active = v.ega_features = false;
    v.cga_present = v.cga_active = v.mda_present = v.mda_active = false;
    v.hercules_present = v.hercules_active = false;

    int active = 0, alternate = 0;
    const bool vga_bios = bios_display_combination(&active, &alternate) == 0x1A;
    if (vga_bios) {
        mark_adapter(active, true);
        mark_adapter(alternate, false);
    }
    int memory_code = 0;
    if (bios_ega_info(&memory_code)) v.ega_present = true;
    if ((v.ega_present || v.vga_present) && (bios_data().ega_info & 0x08) == 0) {
        if (!v.vga_active) v.ega_active = true;
    }
    v.ega_features = v.vga_active || v.ega_active;

    if (!vga_bios) {
        if (probe_crtc(0x3B4)) {
            v.mda_present = true;
            const uint8_t first = port_in(0x3BA) & 0x80;
            for (int i = 0; i < 32768; ++i) {
                if ((port_in(0x3BA) & 0x80) != first) {
                    v.mda_present = false;
                    v.hercules_present = true;
                    break;
                }
            }
        }
        if (probe_crtc(0x3D4)) v.cga_present = true;
    }
    if (!v.ega_active && !v.vga_active) {
        int columns = 0, page = 0;
        if (bios_get_mode(&columns, &page) == 7) {
            if (v.hercules_present) v.hercules_active = true;
            else v.mda_active = true;
        } else {
            v.cga_active = true;
        }
    }
}

void set_colours(bool mono) {
    const uint8_t dark[] = {0, 1, 2, 3, 4, 5, 6};
    uint8_t* dark_vars[] = {&BLACK, &BLUE, &GREEN, &CYAN, &RED, &MAGENTA, &BROWN};
    uint8_t* light_vars[] = {&WHITE, &GRAY, &LIGHTBLUE, &LIGHTGREEN, &LIGHTCYAN, &LIGHTRED, &LIGHTMAGENTA, &YELLOW};
    for (int i = 0; i < 7; ++i) *dark_vars[i] = mono ? 0 : dark[i];
    for (int i = 0; i < 8; ++i) *light_vars[i] = mono ? 7 : static_cast<uint8_t>(7 + i);
    BRIGHTWHITE = 15;
    BRIGHT = 8;
    BLINK = 128;
}

void point_at_page() {
    VideoState& v = video_state;
    uint16_t* base = video_memory(v.video_segment);
    const long offset_cells = static_cast<long>(v.active_page) * v.page_size_bytes / 2;
    if (base == nullptr || offset_cells + v.page_size_bytes / 2 > VIDEO_SEGMENT_BYTES / 2) {
        v.page_cells = scratch_page;
    } else {
        v.page_cells = base + offset_cells;
    }
}

int page_cell_count() {
    const int cells = video_state.page_size_bytes / 2;
    return cells > VIDEO_SEGMENT_BYTES / 2 ? VIDEO_SEGMENT_BYTES / 2 : cells;
}

}  // namespace

int screen_mode(int mode) {
    VideoState& v = video_state;
    if (mode != -1) bios_set_mode(mode);
    int columns = SCREEN_COLUMNS, page = 0;
    const int found = bios_get_mode(&columns, &page);
    v.columns = columns;
    int last_row = 0, char_height = 0;
    const bool font = bios_font_info(&last_row, &char_height);
    v.rows = font ? last_row + 1 : SCREEN_ROWS;
    if (v.ega_features && font) v.char_height = char_height;
    else v.char_height = v.mono ? 14 : 8;
    if (found < 0 || found > MAX_TEXT_MODE) return -1;
    v.current_mode = found;
    if (found <= 6) v.video_segment = VIDEO_SEGMENT_COLOUR;
    else if (found <= 10) v.video_segment = VIDEO_SEGMENT_MONO;
    else v.video_segment = VIDEO_SEGMENT_GRAPHICS;
    v.mono = found == 7 || found == 15;
    screen_page(v.active_page);
    return found;
}

void screen_page(int page) {
    bios_select_page(page);
    video_state.active_page = page;
    point_at_page();
}

int screen_init() {
    VideoState& v = video_state;
    detect_adapters();
    v.active_page = 0;
    const int mode = screen_mode(-1);
    const BiosData& bios = bios_data();
    v.saved_mode = mode;
    v.saved_page = bios.crt_len ? bios.crt_start / bios.crt_len : 0;
    v.saved_columns = bios.crt_cols;
    v.saved_cursor_start = bios.cursor_start;
    v.saved_cursor_end = bios.cursor_end;

    v.page_size_bytes = (v.mda_active || v.hercules_active || v.cga_active) ? 4096 : bios.crt_len;
    v.columns = bios.crt_cols;
    v.rows = v.columns ? v.page_size_bytes / (v.columns * 2) : 0;
    v.blink_enabled = true;
    int col = 0, row = 0, start = 0, end = 0;
    bios_get_cursor(v.active_page, &col, &row, &start, &end);
    v.start_cursor_start = start;
    v.start_cursor_end = end;
    v.mono = v.saved_mode == 7 || v.saved_mode == 15;
    v.char_height = v.ega_features ? bios.char_height : (v.mono ? 14 : 8);
    set_colours(v.mono);
    point_at_page();
    return mode;
}

void screen_restore() {
    const VideoState& v = video_state;
    bios_select_page(v.saved_page);
    if (v.saved_mode >= 0) bios_set_mode(v.saved_mode);
    bios_set_cursor_shape(v.saved_cursor_start, v.saved_cursor_end);
}

void screen_blink(int on) {
    VideoState& v = video_state;
    if (v.ega_features) {
        bios_set_blink(on != 0);
    } else if (v.cga_active) {
        static const uint8_t blinking[] = {0x2C, 0x28, 0x2D, 0x29};
        static const uint8_t bright[] = {0x0C, 0x08, 0x0D, 0x09};
        if (v.current_mode >= 0 && v.current_mode <= 3)
            port_out(0x3D8, on ? blinking[v.current_mode] : bright[v.current_mode]);
    } else {
        port_out(0x3B8, on ? 0x29 : 0x09);
    }
    v.blink_enabled = on != 0;
}

void screen_clear(int fg, int bg) {
    const uint16_t blank = screen_cell(' ', fg, bg);
    uint16_t* cells = video_state.page_cells;
    if (cells == nullptr) return;
    const int count = page_cell_count();
    for (int i = 0; i < count; ++i) cells[i] = blank;
}

void screen_puts(int col, int row, int fg, int bg, const char* text) {
    const VideoState& v = video_state;
    if (v.page_cells == nullptr || text == nullptr) return;
    const int length = static_cast<int>(std::strlen(text));
    if (col == -1) col = (v.columns - length) / 2;
    if (row < 0 || row >= v.rows || col >= v.columns) return;
    const uint8_t attribute = static_cast<uint8_t>(fg + bg * 16);
    for (int i = 0; i < length; ++i) {
        const int x = col + i;
        if (x < 0) continue;
        if (x >= v.columns) break;
        const long index = static_cast<long>(row) * v.columns + x;
        if (index >= page_cell_count()) break;
        v.page_cells[index] = static_cast<uint16_t>(static_cast<uint8_t>(text[i]) | attribute << 8);
    }
}

void screen_printf(int col, int row, int fg, int bg, const char* format, ...) {
    char text[PRINTF_BUFFER_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    screen_puts(col, row, fg, bg, text);
}
