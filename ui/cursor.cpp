#include "ui/cursor.h"

#include <cstdint>

#include "platform/terminal/video.h"

#include "ui/screen.h"

namespace {

constexpr int CURSOR_HIDDEN_BIT = 0x20;
constexpr uint8_t EGA_NO_CURSOR_EMULATION = 0x01;

int remembered_shape = 0;

}  // namespace

void cursor_shape(int start, int end, int force) {
    if (start == 0 && end == 0) {
        bios_set_cursor_shape(0x21, 0x00);
        return;
    }
    const VideoState& v = video_state;
    if (v.vga_active && force) {
        bios_cursor_emulation(false);
        bios_set_cursor_shape(start, end);
        bios_cursor_emulation(true);
    } else if (v.ega_active && (force || v.rows != 25)) {
        uint8_t& info = bios_data().ega_info;
        const uint8_t kept = info;
        info |= EGA_NO_CURSOR_EMULATION;
        bios_set_cursor_shape(start, end);
        info = kept;
    } else {
        bios_set_cursor_shape(start, end);
    }
}

int cursor_get_shape() {
    int col = 0, row = 0, start = 0, end = 0;
    bios_get_cursor(video_state.active_page, &col, &row, &start, &end);
    return (start << 8) | end;
}

int cursor_show(int on) {
    if (on == 0) {
        const int shape = cursor_get_shape();
        if ((shape >> 8) & CURSOR_HIDDEN_BIT) return -1;
        remembered_shape = shape;
        cursor_shape(0, 0, 0);
        return 0;
    }
    int shape = remembered_shape;
    if (shape == 0) shape = (video_state.start_cursor_start << 8) | video_state.start_cursor_end;
    cursor_shape(shape >> 8, shape & 0xFF, 0);
    return 0;
}

void cursor_goto(int col, int row) { bios_set_cursor_pos(video_state.active_page, col, row); }
