// libFuzzer target for index files: opens mutated files and searches, walks,
// inserts, deletes and verifies in them.
//
// Build and run (from the repository root):
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. fuzz/tree_fuzz.cpp \
//       db/*.cpp platform/*/*.cpp $(pkg-config --libs ncursesw) -lpthread -o build/tree_fuzz
//   build/tree_fuzz -max_len=8192 -timeout=10 fuzz/corpus/tree
// The suite replays fuzz/corpus/tree through the same entry (test_db).
#include <cstdlib>
#include <string>

#include "fuzz/tree_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        char pattern[] = "/tmp/zorbel-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    tree_fuzz_one(folder, data, size);
    return 0;
}
