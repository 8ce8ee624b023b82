// The settings kept between runs, the configuration file that holds them,
// the data path with its dialog, and the two lines on the desktop's edges
// that show them.
//
// zorbl.ini, in the start-up directory, is one line of text without a line
// end, written as "%s %i %i":
//
//   | Field        | Form                                   | Read as            |
//   |--------------|----------------------------------------|--------------------|
//   | data path    | "C:" at a root, else "C:\DIR\SUB"      | up to white space  |
//   | blank        |                                        | any white space    |
//   | printer type | 0-3 (other values are read as 0)       | one character      |
//   | blank        |                                        | any white space    |
//   | label type   | 0-2 (other values are read as 0)       | one character      |
//
// Each number is read from one character, so "12 0" gives printer 1 and
// label 2; a data path with a blank is read up to the blank.  A value that
// cannot be read keeps the value held before.
#pragma once

#include <string>

#include "screens/paths.h"

// The printer and label types are kept by the printing layer (print_state).
struct Settings {
    std::string data_path;      // "C:" at a root, else "C:\DIR" without a trailing "\"
    std::string database_name;  // data_path + "\zorbel"; the engine adds .DB and .IDX
    std::string path_work;      // second copy of the data path; the dialog builds a new one here
    std::string start_path;     // the start-up directory, "C:" at a root
    std::string config_file;    // start_path + "\zorbl.ini"
};
extern Settings settings;

// Fills the settings from the file (writing one with the defaults when it is
// missing), puts out-of-range types back to 0, applies the printer and label
// types (which rewrites the file) and draws both edge lines.  Ends the
// program when the file cannot be made or read.
void config_read();
// Rewrites the file from the settings; ends the program when it cannot.
void config_write();

// Printer and label type become current: the printer's codes are installed,
// the file is rewritten and the printer/label line redrawn.
void settings_apply(int printer_type, int label_type);

// "Set new path for database": the dialog, the directories made, the new
// data path kept and written.  A cancelled dialog reads everything back.
void data_path_set();

// The desktop's bottom edge: data path and today's date.
void data_path_line_draw();
// Draws the date on the desktop's bottom edge again when the day has
// changed since it was drawn (a tick routine: cheap when it has not).
void date_line_follow();
// Screen row 0 blanked, and the printer and label names on the desktop's
// top edge.
