// libFuzzer target: damaged data and index files (fuzz/database_fuzz_entry.h).
#include <cstdlib>
#include <string>

#include "fuzz/database_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        char pattern[] = "/tmp/zorbel-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    database_fuzz_one(folder, data, size);
    return 0;
}
