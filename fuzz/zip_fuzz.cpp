// libFuzzer target for the ZIP header walker (fuzz/archive_fuzz_entry.h).
//
// Build and run: make fuzz (tools/fuzz.sh), or by hand
//   build-fuzz/zip_fuzz -max_len=8192 -timeout=10 fuzz/corpus/zip
// The suite replays fuzz/corpus/zip through the same entry (test_catalog).
#include "fuzz/archive_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    archive_fuzz_one(ArchiveKind::zip, data, size);
    return 0;
}
