// libFuzzer target for the ARJ header walker (fuzz/archive_fuzz_entry.h).
//
// Build and run: make fuzz (tools/fuzz.sh), or by hand
//   build-fuzz/arj_fuzz -max_len=8192 -timeout=10 fuzz/corpus/arj
// The suite replays fuzz/corpus/arj through the same entry (test_catalog).
#include "fuzz/archive_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    archive_fuzz_one(ArchiveKind::arj, data, size);
    return 0;
}
