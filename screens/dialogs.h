// The long-lived windows of the catalogue operations, built once at start-up
// with their fixed texts: the progress window, the "IMPORTANT!" window, the
// rebuild warning, the destroy warning and the create offer.
#pragma once

#include <cstdint>

struct Window;

extern Window* progress_window;
extern Window* important_window;
extern Window* rebuild_warning_window;
extern Window* destroy_warning_window;
extern Window* create_offer_window;

constexpr int PROGRESS_ROW = 6;    // shown centred
constexpr int IMPORTANT_ROW = 14;  // shown centred
constexpr int REBUILD_WARNING_COL = 5;
constexpr int REBUILD_WARNING_ROW = 3;
constexpr int DESTROY_WARNING_ROW = 5;  // shown centred
constexpr int CREATE_OFFER_ROW = 7;     // shown centred

// Progress window rows: the index being made, the step, the outcome, the
// separator and the running record.
constexpr int PROGRESS_INDEX_ROW = 1;
constexpr int PROGRESS_STEP_ROW = 2;
constexpr int PROGRESS_OUTCOME_ROW = 3;
constexpr int PROGRESS_SEPARATOR_ROW = 4;
constexpr int PROGRESS_RECORD_ROW = 5;

// Builders for the start-up window table; each returns 0 or a negative
// result of win_create.
int progress_window_create();
int important_window_create();
int rebuild_warning_create();
int destroy_warning_create();
int create_offer_create();

// The interior blanked and the separator drawn again.  Both do nothing
// before the window exists.
void progress_clear();
// A line centred on a row of the progress window.
void progress_line(int row, const char* text);

// The engine's progress function: "[c] Processing Record n" on the record
// row, c turning through "\|/-".  Does nothing before the window exists.
void catalog_progress(int32_t record_number);
