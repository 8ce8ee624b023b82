// zorbel-db's commands on the deep index.
#pragma once

// find NAME PATTERN, dupes NAME, deepen NAME DISK TRAY IMAGE [--force],
// deepmend NAME, deepreindex NAME, deepcompact NAME, deepsalvage NAME; -1 when argv names none
// of them (or the wrong number of values).
int zorbel_db_deep(int argc, char** argv);
// The deep index's part of check NAME: its faults and the agreement with
// the catalogue; 0 sound (or absent), 1 faults printed.
int zorbel_db_deep_check(const char* name);
