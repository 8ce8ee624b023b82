// libFuzzer target for the CopyQM reader: mutated files are decoded and
// served as a drive (fuzz/sector_image_fuzz_entry.h).
//
// Build and run: make fuzz (tools/fuzz.sh), or by hand
//   build-fuzz/cqm_fuzz -max_len=65536 -timeout=10 fuzz/corpus/cqm
// The suite replays fuzz/corpus/cqm through the same entry (test_platform).
#include "fuzz/sector_image_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sector_image_fuzz_one(SECTOR_IMAGE_CQM, data, size);
    return 0;
}
