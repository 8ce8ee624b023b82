// zorbel-db run: engine operations read from a stream, one a line.
#pragma once

#include <cstdio>

// Runs every line of in, printing one result line each to out (flushed at
// once).  Returns 0, or 1 when a line was malformed.
int zorbel_db_run(std::FILE* in, std::FILE* out);
