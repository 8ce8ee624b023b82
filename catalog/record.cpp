#include "catalog/record.h"

#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr bool widths_fit() {
    for (const CatalogFieldDef& def : CATALOG_FIELD_DEFS)
        if (def.width < 1 || def.width + 1 > CATALOG_FIELD_BYTES) return false;
    return true;
}
static_assert(widths_fit());

constexpr bool index_keys_valid() {
    for (const CatalogIndexDef& def : CATALOG_INDEX_DEFS) {
        if (def.key_count < 1 || def.key_count > INDEX_MAX_KEYS) return false;
        for (int k = 0; k < def.key_count; ++k)
            if (def.keys[k] < 0 || def.keys[k] >= CATALOG_FIELDS) return false;
    }
    return true;
}
static_assert(index_keys_valid());

constexpr bool names_unique() {
    for (int a = 0; a < CATALOG_FIELDS; ++a)
        for (int b = a + 1; b < CATALOG_FIELDS; ++b)
            if (std::string_view(CATALOG_FIELD_DEFS[a].name) == CATALOG_FIELD_DEFS[b].name) return false;
    for (int a = 0; a < CATALOG_INDEXES; ++a)
        for (int b = a + 1; b < CATALOG_INDEXES; ++b)
            if (std::string_view(CATALOG_INDEX_DEFS[a].name) == CATALOG_INDEX_DEFS[b].name) return false;
    return true;
}
static_assert(names_unique());

template <size_t... I>
constexpr std::array<char*, CATALOG_FIELDS> buffer_list(std::index_sequence<I...>) {
    return {catalog_fields[I]...};
}

}  // namespace

char catalog_fields[CATALOG_FIELDS][CATALOG_FIELD_BYTES];

const std::array<char*, CATALOG_FIELDS> catalog_record = buffer_list(std::make_index_sequence<CATALOG_FIELDS>());

CatalogKeyList catalog_key_list(CatalogIndex index) {
    assert(index >= 0 && index < CATALOG_INDEXES);
    const CatalogIndexDef& def = CATALOG_INDEX_DEFS[index];
    CatalogKeyList keys;
    keys.count = def.key_count;
    for (int k = 0; k < def.key_count; ++k) keys.buffers[k] = catalog_fields[def.keys[k]];
    return keys;
}

void catalog_clear_record() { std::memset(catalog_fields, 0, sizeof catalog_fields); }
