// Numbered labels for the diskettes of a backup: the "Backup Label Info"
// form (series title, number of disks, path, comment) and the run that
// prints label k of N for k = 1 to N on the current label type.  Nothing is
// read from or written to the catalogue: the form keeps its values in the
// field buffers disktitle, disktray, comment1 and comment2.
#pragma once

struct Window;

// The form window, built at start-up with the program's other windows.
extern Window* backup_form_window;
int backup_form_window_create();
constexpr int BACKUP_FORM_ROW = 4;  // shown centred

enum : int {
    BACKUP_FIELD_TITLE = 0,
    BACKUP_FIELD_COUNT,
    BACKUP_FIELD_PATH,
    BACKUP_FIELD_COMMENT,
    BACKUP_FIELDS,
    BACKUP_FORM_ESC = 90,
};

// Empties field `index` and edits it; the next index (BACKUP_FIELDS or more
// finishes the form, BACKUP_FORM_ESC cancels it).  F1 edits the same field
// again without emptying it.
int backup_label_form(int index);

// The number field as a signed decimal; 0 when it holds no digits.
int backup_label_count();

// Printer-ready prompt, then labels 1 to N; no abort key, no form feed.
// -1 when the user cancelled at the prompt or the printer failed, else 0.
// The print job stays open for the caller to end.
int print_backup_labels();
