// Database file names.
//
// A database name becomes a full DOS path: drive letter and colon, the
// directory from the root ending in a backslash, an 8-character base name and
// an extension of up to 4 characters (its full stop included), all upper case,
// at most 77 characters.  The full ".DB" path is a database's identity.
#pragma once

// Size of the area the database operations build a path in (NUL included).
constexpr int DB_PATH_SIZE = 78;

// Builds the full path of `name`; every "/" of the caller's name is made a
// backslash in place.  Returns out, or null when a part breaks its limit, the
// colon is misplaced, ".." climbs above the root, or the result does not fit.
char* db_make_path(char* name, char* out, int size);
// db_make_path, then the extension becomes ".DB" or ".IDX".
char* db_data_path(char* name, char* out, int size);
char* db_index_path(char* name, char* out, int size);
// Replaces the extension of a full path (or appends one); false when it
// does not fit into size bytes.
bool db_set_extension(char* path, int size, const char* extension);
