// libFuzzer target for the FAT reader: mutated disk images are served as a
// drive, walked, read and written (fuzz/fat_fuzz_entry.h).
//
// Build and run: make fuzz (tools/fuzz.sh), or by hand
//   build-fuzz/fat_fuzz -max_len=65536 -timeout=10 fuzz/corpus/fat
// The suite replays fuzz/corpus/fat through the same entry (test_platform).
#include "fuzz/fat_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fat_fuzz_one(data, size);
    return 0;
}
