// Video memory, the BIOS video services and the CRT controller ports, as a
// VGA (colour, or monochrome with DOSVIDEO=mono) answers them.
#include "platform/terminal/video.h"

#include <array>
#include <cstring>

#include "platform/dos/dos_files_internal.h"
#include "platform/terminal/terminal.h"

namespace {

// Emulates a PC text adapter in ordinary memory: BIOS calls and port writes change the state
// below, and the display side reads it back through video_visible_page, video_blink_enabled and
// video_mono. The mode kept in g_bios picks, by way of mode_info and memory_of, which of the two
// cell arrays is in use. Offsets in g_bios count bytes while the arrays hold 16-bit cells, so
// crt_start is halved before indexing. A monochrome adapter needs video_reset first, since that
// sets the flag deciding which modes bios_set_mode accepts.
BiosData g_bios;
std::array<uint16_t, VIDEO_SEGMENT_BYTES / 2> g_colour_memory{};
std::array<uint16_t, VIDEO_SEGMENT_BYTES / 2> g_mono_memory{};
bool g_adapter_mono = false;  // a VGA on a monochrome monitor
bool g_blink = true;
// Slot 0 belongs to the monochrome ports, slot 1 to the colour ones. The index is stored whole and
// cut to 0-31 on access, so index 46 reaches register 14.
uint8_t g_crtc_index[2] = {};
std::array<uint8_t, 32> g_crtc_regs[2] = {};
uint8_t g_status_toggle = 0;

// page_bytes is the distance between pages, not the bytes in use: 80 by 25 cells fill 4000 of
// 4096, 40 by 25 fill 2000 of 2048.
struct ModeInfo {
    int columns;
    int rows;
    uint16_t page_bytes;
    uint16_t segment;
    int char_height;
};

// Text modes the adapter serves; graphics modes are accepted by the BIOS but
// have no text memory here.
ModeInfo mode_info(int mode) {
    switch (mode) {
    case 0:
    case 1: return {40, 25, 2048, VIDEO_SEGMENT_COLOUR, 16};
    case 2:
    case 3: return {80, 25, 4096, VIDEO_SEGMENT_COLOUR, 16};
    case 7: return {80, 25, 4096, VIDEO_SEGMENT_MONO, 14};
    // Modes 4 to 6 land in the colour segment, so setting one clears that memory; higher ones get
    // the graphics segment, for which memory_of returns null.
    default: return {80, 25, 4096, mode < 7 ? VIDEO_SEGMENT_COLOUR : VIDEO_SEGMENT_GRAPHICS, 16};
    }
}

uint16_t* memory_of(uint16_t segment) {
    if (segment == VIDEO_SEGMENT_COLOUR) return g_colour_memory.data();
    if (segment == VIDEO_SEGMENT_MONO) return g_mono_memory.data();
    return nullptr;
}

}  // namespace

void video_reset(bool mono) {
    // Has to precede bios_set_mode, which checks the requested mode against this flag and silently
    // ignores a mismatch.
    g_adapter_mono = mono;
    g_bios = BiosData{};
    g_blink = true;
    g_colour_memory.fill(0x0720);
    g_mono_memory.fill(0x0720);
    bios_set_mode(mono ? 7 : 3);
    console_reset();
}

BiosData& bios_data() { return g_bios; }

uint16_t* video_memory(uint16_t segment) { return memory_of(segment); }

void bios_set_mode(int mode) {
    // Bit 7 is dropped, so 0x83 sets mode 3 and clears the memory like any other mode set.
    mode &= 0x7F;
    // A monochrome VGA serves mode 7 only, a colour one everything else.
    if (g_adapter_mono ? mode != 7 : mode == 7) return;
    ModeInfo info = mode_info(mode);
    g_bios.crt_mode = static_cast<uint8_t>(mode);
    g_bios.crt_cols = static_cast<uint16_t>(info.columns);
    g_bios.crt_len = info.page_bytes;
    g_bios.crt_start = 0;
    g_bios.active_page = 0;
    std::memset(g_bios.cursor_pos, 0, sizeof g_bios.cursor_pos);
    g_bios.rows_minus_1 = static_cast<uint8_t>(info.rows - 1);
    g_bios.char_height = static_cast<uint16_t>(info.char_height);
    // The cursor takes the last two lines of the character: 14 and 15 at height 16, 12 and 13 at
    // height 14.
    g_bios.cursor_start = static_cast<uint8_t>(info.char_height - 2);
    g_bios.cursor_end = static_cast<uint8_t>(info.char_height - 1);
    g_blink = true;
    // Blanks the whole segment, not just page 0, so a page selected later starts empty too.
    if (uint16_t* mem = memory_of(info.segment)) {
        for (int i = 0; i < VIDEO_SEGMENT_BYTES / 2; ++i) mem[i] = 0x0720;
    }
    console_reset();
}

void bios_set_cursor_shape(int start, int end) {
    g_bios.cursor_start = static_cast<uint8_t>(start);
    g_bios.cursor_end = static_cast<uint8_t>(end);
}

void bios_set_cursor_pos(int page, int col, int row) {
    if (page < 0 || page > 7) return;
    // Row 5, column 10 is stored as 0x050A.
    g_bios.cursor_pos[page] = static_cast<uint16_t>((row & 0xFF) << 8 | (col & 0xFF));
}

void bios_get_cursor(int page, int* col, int* row, int* start, int* end) {
    // A page out of range reads as row 0, column 0; the cursor shape is common to all pages.
    uint16_t pos = (page >= 0 && page < 8) ? g_bios.cursor_pos[page] : 0;
    if (col) *col = pos & 0xFF;
    if (row) *row = pos >> 8;
    if (start) *start = g_bios.cursor_start;
    if (end) *end = g_bios.cursor_end;
}

void bios_select_page(int page) {
    ModeInfo info = mode_info(g_bios.crt_mode);
    int pages = VIDEO_SEGMENT_BYTES / info.page_bytes;
    // A 40-column mode has room for 0x8000 / 2048 = 16 pages, but cursor_pos has eight entries, so
    // 7 stays the limit.
    if (page < 0 || page >= pages || page > 7) return;
    g_bios.active_page = static_cast<uint8_t>(page);
    g_bios.crt_start = static_cast<uint16_t>(page * g_bios.crt_len);
}

int bios_get_mode(int* columns, int* active_page) {
    if (columns) *columns = g_bios.crt_cols;
    if (active_page) *active_page = g_bios.active_page;
    return g_bios.crt_mode;
}

void bios_set_blink(bool blink) { g_blink = blink; }

bool bios_font_info(int* last_row, int* char_height) {
    if (last_row) *last_row = g_bios.rows_minus_1;
    if (char_height) *char_height = g_bios.char_height;
    return true;
}

bool bios_ega_info(int* memory_code) {
    if (memory_code) *memory_code = 3;  // 256 KB
    return true;
}

int bios_display_combination(int* active, int* alternate) {
    if (active) *active = g_adapter_mono ? 7 : 8;  // VGA mono / VGA colour
    if (alternate) *alternate = 0;
    return 0x1A;
}

void bios_cursor_emulation(bool) {}

void bios_teletype(char ch) {
    // Comes before the early returns, so the character reaches the console record even in a mode
    // without text memory.
    console_append(ch);
    frontend_console_before();
    uint16_t* mem = memory_of(mode_info(g_bios.crt_mode).segment);
    if (!mem) return;
    const int cols = g_bios.crt_cols;
    const int rows = g_bios.rows_minus_1 + 1;
    uint16_t* page = mem + g_bios.crt_start / 2;
    int page_cells = VIDEO_SEGMENT_BYTES / 2 - g_bios.crt_start / 2;
    // The geometry can be changed through bios_data(), so the page must fit in the rest of the
    // segment before a cell is touched. Page 7 of mode 3 starts at cell 14336 and leaves 2048,
    // enough for 2000.
    if (cols * rows > page_cells) return;
    int col = g_bios.cursor_pos[g_bios.active_page] & 0xFF;
    int row = g_bios.cursor_pos[g_bios.active_page] >> 8;
    switch (ch) {
    case '\r': col = 0; break;
    case '\n': ++row; break;
    case '\b':
        if (col > 0) --col;
        break;
    case '\a': frontend_bell(); break;
    default:
        if (row < rows && col < cols) {
            uint16_t& cell = page[row * cols + col];
            // The attribute already in the cell stays: 0x1F41 receiving 'B' becomes 0x1F42.
            cell = static_cast<uint16_t>((cell & 0xFF00) | static_cast<uint8_t>(ch));
        }
        if (++col >= cols) {
            col = 0;
            ++row;
        }
    }
    if (row >= rows) {
        // The bottom row keeps its old cells after the move, so the attribute of its first cell
        // can still be read to colour the new blank row.
        std::memmove(page, page + cols, sizeof(uint16_t) * cols * (rows - 1));
        uint16_t attr = page[(rows - 1) * cols] & 0xFF00;
        for (int c = 0; c < cols; ++c) page[(rows - 1) * cols + c] = static_cast<uint16_t>(attr | ' ');
        row = rows - 1;
    }
    bios_set_cursor_pos(g_bios.active_page, col, row);
    frontend_console_after(ch);
}

// The CRT controllers keep whatever is written to their registers; the status
// port's retrace bit toggles on every read, as a live card's does.
uint8_t port_in(uint16_t port) {
    switch (port) {
    case 0x3B5: return g_adapter_mono ? g_crtc_regs[0][g_crtc_index[0] & 31] : 0xFF;
    case 0x3D5: return g_adapter_mono ? 0xFF : g_crtc_regs[1][g_crtc_index[1] & 31];
    case 0x3BA:
    // Both status ports share one toggle: reads alternate between 0x89 and 0, so a loop polling
    // for either state of those bits ends.
    case 0x3DA: g_status_toggle ^= 0x89; return g_status_toggle;
    default: return 0xFF;
    }
}

void port_out(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x3B4: g_crtc_index[0] = value; break;
    case 0x3B5: g_crtc_regs[0][g_crtc_index[0] & 31] = value; break;
    case 0x3D4: g_crtc_index[1] = value; break;
    case 0x3D5: g_crtc_regs[1][g_crtc_index[1] & 31] = value; break;
    case 0x3B8:
        // Bit 5 switches blinking, and only through the mode-control port that matches the
        // adapter.
        if (g_adapter_mono) g_blink = (value & 0x20) != 0;
        break;
    case 0x3D8:
        if (!g_adapter_mono) g_blink = (value & 0x20) != 0;
        break;
    default: break;
    }
}

bool video_blink_enabled() { return g_blink; }
bool video_mono() { return g_bios.crt_mode == 7; }

// The cells the display shows now: the active page of the current mode.
const uint16_t* video_visible_page(int* columns, int* rows) {
    uint16_t* mem = memory_of(mode_info(g_bios.crt_mode).segment);
    *columns = g_bios.crt_cols;
    *rows = g_bios.rows_minus_1 + 1;
    // The size is already filled in here, so a caller gets the geometry even when there are no
    // cells to show.
    if (!mem) return nullptr;
    return mem + g_bios.crt_start / 2;
}
