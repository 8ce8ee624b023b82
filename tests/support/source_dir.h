// The repository's top folder, for tests that read files kept in it (fuzz
// corpora, sample diskettes): ZORBEL_SOURCE_DIR when set, else the folder
// the tests were built from.
#pragma once

#include <cstdlib>
#include <string>

inline std::string source_dir() {
    const char* from_environment = std::getenv("ZORBEL_SOURCE_DIR");
    return from_environment && *from_environment ? from_environment : ZORBEL_SOURCE_DIR;
}
