// The hardware text cursor: its shape, visibility and position.
#pragma once

// Shapes are start line * 256 + end line; 0 while hidden.
void cursor_shape(int start, int end, int force);
int cursor_get_shape();
// 0 hides (remembering the shape; -1 if already hidden), else shows the
// remembered shape or the start-up one.
int cursor_show(int on);
void cursor_goto(int col, int row);
