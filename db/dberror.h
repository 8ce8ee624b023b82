// The engine's results and its one numbered error code: the values an
// operation returns, the error codes with their names, and the sentence the
// program shows for each (the ERROR box's and zorbel-db's).
#pragma once

// What an operation returns: DB_OK for success (ix_matches: the record
// matches), -1 for failure with DbError set.  Positions are results too.
constexpr int DB_OK = 1;
// Index states: on a record, before the first, after the last.
constexpr int DB_ON_RECORD = 1;
constexpr int DB_BEFORE_FIRST = -2;
constexpr int DB_AFTER_LAST = -3;
constexpr int DB_FOUND = 2;    // ix_find: an exact hit
constexpr int DB_NEAREST = 3;  // ix_find: the nearest following entry

// The engine's last error (0 after success).
extern int DbError;

enum DbErrorCode : int {
    DBERR_NONE = 0,
    DBERR_BAD_DB_HANDLE = 1,     // not an open database
    DBERR_BAD_INDEX_HANDLE = 2,  // the index does not belong to that database
    DBERR_OPEN = 3,              // a database of that name is open in this program
    DBERR_NO_CURRENT = 4,        // the index is not on a record
    DBERR_NO_MEMORY = 5,
    DBERR_NOT_PHYSICAL = 6,  // not allowed for the Physical Index
    DBERR_DATA_IO = 7,       // the data file could not be created, read or written
    DBERR_NO_SUCH_INDEX = 8,
    DBERR_INDEX_FILE = 9,  // the index file or the buffer pool failed
    DBERR_FILE = 10,       // a file could not be opened or deleted
    DBERR_KEY_TOO_LONG = 11,
    DBERR_INDEX_DAMAGED = 12,  // the index file is missing or damaged
    DBERR_NO_INDEX_NUMBER = 13,
    DBERR_NO_MARK = 14,  // reserved
    DBERR_RENAME = 15,
    DBERR_BAD_NAME = 16,
    DBERR_INDEX_EXISTS = 17,
    DBERR_NOT_A_FIELD = 18,
    DBERR_COPY_TO_ITSELF = 19,
    DBERR_BLOCK_TOO_LARGE = 20,
    DBERR_INDEX_FILE_EXISTS = 21,
    DBERR_INITIALIZED = 22,
    DBERR_IN_USE_ELSEWHERE = 23,  // another program holds the database open
    DBERR_READ_ONLY = 24,         // the files may be read but not written
    DBERR_LAST = DBERR_READ_ONLY,
};

// The sentence for a code; any code outside 0 to DBERR_LAST has
// "Unknown internal error ..".
const char* db_error_text(int code);

// Sets DbError; returns -1.
int db_fail(int code);

// A failure that needs cleaning up after it (closing, removing a temporary
// file) keeps the engine's first word: DbError as it was before the cleanup.
template <class Cleanup>
int db_fail_keeping_error(int result, Cleanup cleanup) {
    const int error = DbError;
    cleanup();
    DbError = error;
    return result;
}
