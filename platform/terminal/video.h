// The PC's text display: video memory, the BIOS video services (INT 10h),
// the BIOS data area and the CRT controller ports the program touches.
//
// The interface layer writes 16-bit cells (CP437 character in the low byte,
// attribute in the high byte) straight into video memory, reads the screen
// geometry from the BIOS data area and talks to the BIOS for modes, pages,
// the cursor and the blink bit.  This header hides where those bytes really
// go: the terminal front-end (platform/terminal/terminal.h) shows the active page of
// the current mode, and the adapter answers as a VGA, colour or monochrome
// according to DOSVIDEO.
#pragma once

#include <cstdint>

// Video memory segments.  Each segment holds VIDEO_SEGMENT_BYTES bytes.
constexpr uint16_t VIDEO_SEGMENT_COLOUR = 0xB800;
constexpr uint16_t VIDEO_SEGMENT_MONO = 0xB000;
constexpr uint16_t VIDEO_SEGMENT_GRAPHICS = 0xA000;
constexpr int VIDEO_SEGMENT_BYTES = 0x8000;

// The BIOS data area fields the program reads (segment 0040h).  Offsets in
// the comments are the real ones; the record is the platform's copy.
struct BiosData {
    uint8_t crt_mode = 3;         // 0049h current video mode
    uint16_t crt_cols = 80;       // 004Ah columns
    uint16_t crt_len = 4096;      // 004Ch bytes per page
    uint16_t crt_start = 0;       // 004Eh start offset of the active page
    uint16_t cursor_pos[8] = {};  // 0050h row << 8 | column, per page
    uint8_t cursor_end = 7;       // 0060h cursor end line
    uint8_t cursor_start = 6;     // 0061h cursor start line
    uint8_t active_page = 0;      // 0062h
    uint32_t timer_ticks = 0;     // 006Ch ticks since midnight
    uint8_t rows_minus_1 = 24;    // 0084h
    uint16_t char_height = 16;    // 0085h
    uint8_t ega_info = 0x60;      // 0087h (bit 3 clear: EGA/VGA active)
};
BiosData& bios_data();

// Memory of a video segment; nullptr for a segment with no text memory.
uint16_t* video_memory(uint16_t segment);

// INT 10h services.
void bios_set_mode(int mode);                                              // 00h (clears the screen)
void bios_set_cursor_shape(int start, int end);                            // 01h; start bit 5 hides (CX=2100h)
void bios_set_cursor_pos(int page, int col, int row);                      // 02h
void bios_get_cursor(int page, int* col, int* row, int* start, int* end);  // 03h
void bios_select_page(int page);                                           // 05h
int bios_get_mode(int* columns, int* active_page);                         // 0Fh: returns the mode
void bios_set_blink(bool blink);                                           // 1003h
// 1130h: returns false when the BIOS does not answer.
bool bios_font_info(int* last_row, int* char_height);
// 12h/BL=10h: returns true when BL changed (an EGA-class BIOS answered).
bool bios_ega_info(int* memory_code);
// 1A00h: returns 0x1A when supported; active/alternate display codes.
int bios_display_combination(int* active, int* alternate);
void bios_cursor_emulation(bool on);  // 1200h/1201h BL=34h
void bios_teletype(char ch);          // 0Eh on the active page

// I/O ports: the monochrome and colour CRT controllers (3B4h/3B5h, 3D4h/3D5h),
// the status ports (3BAh, 3DAh) and the mode-control registers (3B8h, 3D8h).
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// What the front-end shows: the blink bit's meaning and the cells of the
// active page of the current mode.
bool video_blink_enabled();
bool video_mono();  // the current mode is 7 (the monochrome adapter)
