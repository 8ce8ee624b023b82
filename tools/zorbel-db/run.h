// zorbel-db run: engine operations read from a stream, one a line.
#pragma once

#include <cstdio>

// Runs every line read from the file descriptor in, printing one result
// line each to out (flushed at once).  An open database's index file is made
// whole before an answer goes out when no further line is waiting (the end of
// a batch), and within a batch once its oldest change not yet written is a
// second old.  Returns 0, or 1 when a line was malformed.
int zorbel_db_run(int in, std::FILE* out);
