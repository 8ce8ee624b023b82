#include "db/dberror.h"

namespace {

constexpr const char* TEXTS[] = {
    "Unknown Error.. ",
    "Not a valid database handle ..",
    "Not a valid index handle ..",
    "Cannot destroy a database in use ..",
    "No current record to process..",
    "OUT OF MEMORY..",
    "Operation not allowed for this index ..",
    "I/O error ..Possible corrupted Db file",
    "Use of UNKNOWN index name or File is Empty ..",
    "Corrupted file.. Internal error",
    "File not found ..",
    "Key is too long for buffer size ..",
    "Corrupted index file ..",
    "Too many indexes for one database ..",
    "NO marked record ..",
    "Cannot rename database ..",
    "Cannot make filename ..",
    "New index name duplicates existing ..",
    "Name is not name of field ..",
    "Can't copy database to itself ..",
    "Blocksize too big for buffer pool ..",
    "Index file already exists ..",
    "Already initialized ..",
    "Database in use by another program ..",
    "Database is read-only .. no changes possible",
};
static_assert(sizeof TEXTS / sizeof TEXTS[0] == DBERR_LAST + 1, "one sentence per code");

}  // namespace

const char* db_error_text(int code) {
    if (code < DBERR_NONE || code > DBERR_LAST) return "Unknown internal error ..";
    return TEXTS[code];
}

int DbError = 0;

int db_fail(int code) {
    DbError = code;
    return -1;
}
