// The windows a diskette is shown in, shared by cataloguing and the
// browser: the Disk Information window, the file window with its column
// headings, the cataloguing form and the Comments window.  Built once at
// start-up; they show the field buffers (catalog/record.h).
#pragma once

struct Window;

// The desktop under every window (app/windows.h builds it).
extern Window* desktop_window;
extern Window* disk_info_window;
extern Window* file_window;
extern Window* catalog_form_window;
extern Window* comments_window;

// Start-up builder of the four windows; 0 or a negative win_create result.
int cataloging_windows_create();

// The header fields in the Disk Information window, with today's date as
// the date of this cataloguing.
void disk_info_show_contents();
// The file record's fields as the line under the file window's headings
// (nothing before the window exists).
void file_window_entry_line();
