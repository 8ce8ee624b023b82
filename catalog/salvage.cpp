#include "catalog/salvage.h"

#include <cstdint>
#include <cstring>

namespace {

// The engine leaves up to this many bytes after the last value when a record
// takes a hole whole.
constexpr long SLOT_SLACK_BYTES = 2;
constexpr long LENGTH_BYTES = 2;

struct Slot {
    long length = 0;  // L as stored
    long values = 0;  // bytes of the 27 values with their NULs (records only)
};

long length_word(std::string_view file, long at) {
    const auto lo = static_cast<uint8_t>(file[static_cast<size_t>(at)]);
    const auto hi = static_cast<uint8_t>(file[static_cast<size_t>(at) + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
}

bool kind_is_catalog(const std::string_view* values) {
    const std::string_view header = values[FIELD_HEADER], rec_type = values[FIELD_REC_TYPE];
    if (header == HEADER_MARK) return rec_type == REC_SUMMARY || rec_type == REC_DETAIL;
    return header.empty() && rec_type == REC_FILE;
}

// The record at `at` when its slot is whole.
bool whole_record(std::string_view file, long at, Slot* slot, const SalvageLayout& layout) {
    const int fields = layout.fields;
    const long size = static_cast<long>(file.size());
    if (at + LENGTH_BYTES > size) return false;
    const long length = length_word(file, at);
    if (length < fields || at + LENGTH_BYTES + length > size) return false;
    const char* data = file.data() + at + LENGTH_BYTES;
    // Cheap first: the slot must end with a NUL (after a value that is not
    // empty where the layout's last value never is), followed by at most the
    // slack.
    bool tail = false;
    for (long slack = 0; slack <= SLOT_SLACK_BYTES && !tail; ++slack) {
        const long end = length - slack;  // one past the last NUL
        tail = end >= 2 && data[end - 1] == '\0' && (!layout.last_value_set || data[end - 2] != '\0');
    }
    if (!tail) return false;
    if (fields > SALVAGE_MAX_FIELDS) return false;
    std::string_view values[SALVAGE_MAX_FIELDS];
    long used = 0;
    for (int f = 0; f < fields; ++f) {
        const void* nul = std::memchr(data + used, 0, static_cast<size_t>(length - used));
        if (nul == nullptr) return false;
        const long end = static_cast<const char*>(nul) - data;
        values[f] = std::string_view(data + used, static_cast<size_t>(end - used));
        used = end + 1;
    }
    if (length - used > SLOT_SLACK_BYTES) return false;
    if (!layout.accept(values)) return false;
    slot->length = length;
    slot->values = used;
    return true;
}

// A hole whose length fits and is followed by the end, a whole record or
// another hole that fits.
bool plausible_hole(std::string_view file, long at, long* next, const SalvageLayout& layout) {
    const long size = static_cast<long>(file.size());
    if (at + LENGTH_BYTES > size) return false;
    const long length = length_word(file, at);
    if (length >= 0) return false;
    const long after = at + LENGTH_BYTES - length;
    if (after > size) return false;
    Slot slot;
    bool followed = after == size || whole_record(file, after, &slot, layout);
    if (!followed && after + LENGTH_BYTES <= size) {
        const long next_length = length_word(file, after);
        followed = next_length < 0 && after + LENGTH_BYTES - next_length <= size;
    }
    if (!followed) return false;
    *next = after;
    return true;
}

}  // namespace

SalvageScan salvage_scan(std::string_view file) {
    return salvage_scan(file, SalvageLayout{CATALOG_DATA_START, CATALOG_FIELDS, true, kind_is_catalog});
}

SalvageScan salvage_scan(std::string_view file, const SalvageLayout& layout) {
    SalvageScan scan;
    const long size = static_cast<long>(file.size());
    long at = layout.data_start;
    while (at < size) {
        Slot slot;
        if (whole_record(file, at, &slot, layout)) {
            scan.records.emplace_back(
                file.substr(static_cast<size_t>(at + LENGTH_BYTES), static_cast<size_t>(slot.values)));
            at += LENGTH_BYTES + slot.length;
            continue;
        }
        long next = 0;
        if (plausible_hole(file, at, &next, layout)) {
            at = next;
            continue;
        }
        long resume = at + 1;
        while (resume < size && !whole_record(file, resume, &slot, layout)) ++resume;
        ++scan.damaged;
        scan.damaged_bytes += resume - at;
        at = resume;
    }
    return scan;
}
