// Inserting, deleting and replacing entries.
//
// Design.  A change works on copies: every page it reads is decoded once into
// a Page (a list of Items) in the change's page set, every reshaping
// (insert, moves to a neighbour, split, merge, free) edits those lists, and
// only when the whole change has succeeded are the changed pages encoded and
// handed to the pool and the cursors moved.  A failed read therefore changes
// nothing.  Each leaf Item remembers the page and slot it stood on when the
// change began; that is how every cursor and mark follows its entry.
// Internal pages the descent only passes through are kept as their block
// copy and decoded when the change first touches them (most changes never
// do): what is read, in what order, and what is written stay the same.
//
// Invariants of a tree (checked by tree_check after every test batch):
//  I1  Entries are in strictly ascending (key, reference) order along the leaf
//      chain; the chain runs from the header's first leaf to its last leaf,
//      with previous links mirroring next links.
//  I2  Every leaf is at depth `height`; an internal page has a leftmost child
//      and any number of directory entries; every leaf holds an entry.
//  I3  A separator is a lower bound of every entry below its child and the
//      next separator (or the parent's bound) an upper bound.
//  I4  The pages of each level are chained in key order, like the leaves.
//  I5  Key bytes lie in directory order at the end of the page; neighbours
//      with identical key bytes share one copy; the heap start is the lowest
//      key byte (B when there is none).
//  I6  Every block 1..highest is either in the tree once or on the free list
//      once; freed pages have 0 at offset 0.
//  I7  The header's check word matches once the tree is flushed.
//  I8  Every cursor and mark on an entry (TREE_ON_ENTRY) stands on an existing leaf slot.
//
// Separators are placed by position (right after the entry of the left
// neighbour page), not by comparison, and internal pages share key bytes only
// when they are identical: the one file holds key spaces written through
// different comparisons, and a separator must stay a bound for all of them.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "db/blockfile_internal.h"
#include "db/btree.h"
#include "db/btree_internal.h"

namespace {

struct Item {
    uint32_t key_at = 0;      // in the change's key arena
    uint16_t key_length = 0;  // 0: no key (the leftmost child of an internal page)
    int32_t reference = 0;
    int32_t child = 0;        // internal pages
    int32_t origin_page = 0;  // leaf entries: where the entry stood before the change (0: new)
    int16_t origin_slot = -1;
};

struct Page {
    int32_t number = 0;
    int level = 1;  // 1 = leaf
    int32_t prev = 0;
    int32_t next = 0;
    std::vector<Item> items;  // internal: items[0] is the leftmost child
    bool modified = false;
    bool freed = false;
    int32_t free_next = 0;
    uint32_t raw_at = 0;     // in the arena: the block as read (a freed page keeps its other bytes)
    bool undecoded = false;  // items not made yet from the block copy (internal pages only)
};

struct Need {
    int32_t page;
    bool renew;  // the page's separator exists and must be made again
};

struct Deleted {
    int32_t page, slot;            // origin of the deleted entry
    int32_t next_page, next_slot;  // origin of the entry after it; 0 page: none
};

// What changes leave behind for the next one to reuse: the arena's memory and
// the pages with their item lists (changes never nest).
std::vector<uint8_t> g_spare_arena;
std::vector<std::unique_ptr<Page>> g_spare_pages;
std::vector<std::unique_ptr<Page>> g_spare_page_list;

struct Change {
    Change() {
        arena.swap(g_spare_arena);
        arena.clear();
        pages.swap(g_spare_page_list);
        pages.clear();
    }
    ~Change() {
        g_spare_arena.swap(arena);
        for (auto& page : pages) g_spare_pages.push_back(std::move(page));
        pages.clear();
        g_spare_page_list.swap(pages);
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    TreeFile* tree = nullptr;
    KeyCompare compare = nullptr;
    int block_size = 0;
    TreeHeader header;
    std::vector<uint8_t> arena;
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<Deleted> deleted;
    int kind = TREE_OK;
    int place = 0;
};

bool failed(Change& c, int kind, int place) {
    if (c.kind == TREE_OK) {
        c.kind = kind;
        c.place = place;
    }
    return false;
}

int merge_limit(const Change& c) { return (c.block_size - PG_HEADER_BYTES) * 3 / 4; }

const uint8_t* key_of(const Change& c, const Item& item) { return c.arena.data() + item.key_at; }

uint32_t add_key(Change& c, const uint8_t* key, int length) {
    uint32_t at = static_cast<uint32_t>(c.arena.size());
    c.arena.resize(at + static_cast<size_t>(length));
    std::memcpy(c.arena.data() + at, key, static_cast<size_t>(length));
    return at;
}

bool same_bytes(const Change& c, const Item& a, const Item& b) {
    return a.key_length == b.key_length && a.key_length > 0 &&
           (a.key_at == b.key_at || std::memcmp(key_of(c, a), key_of(c, b), a.key_length) == 0);
}

// Keys are arena offsets, never pointers: loading a page may move the arena.
int item_compare(const Change& c, const Item& entry, const Item& item) {
    int order = c.compare(key_of(c, entry), entry.key_length, key_of(c, item), item.key_length);
    if (order != 0) return order;
    return entry.reference < item.reference ? -1 : entry.reference > item.reference ? 1 : 0;
}

// ---- page sizes ------------------------------------------------------------------

// Directory and key bytes of a list as one page (internal: the first item is
// the leftmost child and costs nothing).
int list_bytes(const Change& c, const Item* items, size_t count, bool leaf) {
    int entry_bytes = leaf ? LEAF_ENTRY_BYTES : INTERNAL_ENTRY_BYTES;
    int bytes = 0;
    size_t first = leaf ? 0 : 1;
    for (size_t i = first; i < count; ++i) {
        bytes += entry_bytes;
        if (i == first || !same_bytes(c, items[i], items[i - 1])) bytes += items[i].key_length;
    }
    return bytes;
}

int list_bytes(const Change& c, const std::vector<Item>& items, bool leaf) {
    return list_bytes(c, items.data(), items.size(), leaf);
}

int page_bytes(const Change& c, const Page& page) {
    return PG_HEADER_BYTES + list_bytes(c, page.items, page.level == 1);
}

bool fits(const Change& c, const Page& page) { return page_bytes(c, page) <= c.block_size; }

// ---- the page set ------------------------------------------------------------------

// The block copy of a page, read as the file holds it (checked when read).
PageView raw_view(const Change& c, const Page& page) {
    PageView view;
    view.bytes = c.arena.data() + page.raw_at;
    view.block_size = c.block_size;
    view.leaf = page.level == 1;
    view.count = get_i16(view.bytes + PG_COUNT);
    return view;
}

// Makes the items of a page from its block copy.
void decode(Change& c, Page* page) {
    const PageView view = raw_view(c, *page);
    const bool internal = page->level > 1;
    std::vector<Item>& items = page->items;
    const size_t first = internal ? 1 : 0;
    items.reserve(static_cast<size_t>(view.count) + first + 2);
    items.assign(static_cast<size_t>(view.count) + first, Item());
    if (internal) items[0].child = view.leftmost();
    for (int slot = 0; slot < view.count; ++slot) {
        Item& item = items[first + static_cast<size_t>(slot)];
        item.key_length = static_cast<uint16_t>(view.key_length(slot));
        item.key_at = page->raw_at + static_cast<uint32_t>(view.key(slot) - view.bytes);
        item.reference = view.reference(slot);
        if (internal) {
            item.child = view.child(slot);
        } else {
            item.origin_page = page->number;
            item.origin_slot = static_cast<int16_t>(slot);
        }
    }
    page->undecoded = false;
}

Page* find_loaded(Change& c, int32_t number) {
    for (auto& page : c.pages)
        if (page->number == number) {
            if (page->undecoded) decode(c, page.get());
            return page.get();
        }
    return nullptr;
}

// A new, empty page in the change's page set.
Page* add_page(Change& c) {
    std::unique_ptr<Page> page;
    if (g_spare_pages.empty()) {
        page = std::make_unique<Page>();
    } else {
        page = std::move(g_spare_pages.back());
        g_spare_pages.pop_back();
        std::vector<Item> items = std::move(page->items);
        items.clear();
        *page = Page();
        page->items = std::move(items);
    }
    c.pages.push_back(std::move(page));
    return c.pages.back().get();
}

// Reads a page into the change's page set; an internal page on the way
// down (undecoded) is only copied.
Page* load(Change& c, int32_t number, int level, int place, bool undecoded = false) {
    for (auto& loaded : c.pages) {
        Page* page = loaded.get();
        if (page->number != number) continue;
        if (page->freed || page->level != level) return failed(c, TREE_DAMAGED, __LINE__), nullptr;
        if (page->undecoded && !undecoded) decode(c, page);
        return page;
    }
    if (number < 1 || number > c.header.highest)
        return failed(c, number == 0 ? TREE_ZERO_CHILD : TREE_DAMAGED, __LINE__), nullptr;
    uint8_t* data = block_fix(c.tree->file, number);
    if (!data) return failed(c, TREE_READ_FAILED, __LINE__), nullptr;
    PageView view;
    int kind = page_validate_fixed(data, c.header, level == 1 ? 1 : 0, &view);
    if (kind != TREE_OK) {
        block_release(data, RELEASE_CLEAN);
        return failed(c, kind, __LINE__), nullptr;
    }
    Page* page = add_page(c);
    page->number = number;
    page->level = level;
    page->prev = view.prev();
    page->next = view.next();
    // The keys are read where they lie in the copy of the block.
    page->raw_at = add_key(c, data, c.block_size);
    block_release(data, RELEASE_CLEAN);
    if (undecoded && level > 1) page->undecoded = true;
    else decode(c, page);
    return page;
}

// Takes a page from the free list, or appends a zero block to the file.
Page* allocate(Change& c, int level, int place) {
    int32_t number = c.header.free_head;
    if (number != 0) {
        if (number < 1 || number > c.header.highest) return failed(c, TREE_DAMAGED, __LINE__), nullptr;
        Page* page = find_loaded(c, number);
        int32_t next_free = 0;
        if (page) {
            if (!page->freed) return failed(c, TREE_DAMAGED, __LINE__), nullptr;
            next_free = page->free_next;
        } else {
            uint8_t* data = block_fix(c.tree->file, number);
            if (!data) return failed(c, TREE_NO_NEW_PAGE, __LINE__), nullptr;
            int32_t kind = get_i32(data + PG_KIND);
            next_free = get_i32(data + PG_PREV);
            uint32_t raw_at = add_key(c, data, c.block_size);
            block_release(data, RELEASE_CLEAN);
            // A page on the free list that is in use means a cycle or a damaged list.
            if (kind != PG_FREED) return failed(c, TREE_DAMAGED, __LINE__), nullptr;
            page = add_page(c);
            page->raw_at = raw_at;
        }
        if (next_free < 0 || next_free > c.header.highest || next_free == number)
            return failed(c, TREE_DAMAGED, __LINE__), nullptr;
        c.header.free_head = next_free;
        page->number = number;
        page->level = level;
        page->prev = page->next = 0;
        page->items.clear();
        page->freed = false;
        page->modified = true;
        return page;
    }
    if (static_cast<int64_t>(c.header.highest + 1) * c.block_size > INT32_MAX)
        return failed(c, TREE_NO_NEW_PAGE, __LINE__), nullptr;
    number = c.header.highest + 1;
    uint8_t* data = block_fix_new(c.tree->file, number);
    if (!data) return failed(c, TREE_NO_NEW_PAGE, __LINE__), nullptr;
    if (block_release(data, RELEASE_WRITE_THROUGH) != 1) return failed(c, TREE_NO_NEW_PAGE, __LINE__), nullptr;
    c.header.highest = number;
    uint32_t raw_at = static_cast<uint32_t>(c.arena.size());
    c.arena.resize(c.arena.size() + static_cast<size_t>(c.block_size), 0);
    Page* made = add_page(c);
    made->number = number;
    made->level = level;
    made->modified = true;
    made->raw_at = raw_at;
    return made;
}

// Unlinks a page from its level chain and puts it at the head of the free list.
bool free_page(Change& c, Page* page, int place) {
    if (page->level == 1) {
        if (page->prev == 0) c.header.first_leaf = page->next;
        if (page->next == 0) c.header.last_leaf = page->prev;
    }
    if (page->prev) {
        Page* prev = load(c, page->prev, page->level, place);
        if (!prev) return false;
        prev->next = page->next;
        prev->modified = true;
    }
    if (page->next) {
        Page* next = load(c, page->next, page->level, place);
        if (!next) return false;
        next->prev = page->prev;
        next->modified = true;
    }
    page->items.clear();
    page->freed = true;
    page->free_next = c.header.free_head;
    page->modified = true;
    c.header.free_head = page->number;
    return true;
}

// The parent of a page: the loaded page one level up that holds it.
Page* find_parent(Change& c, int32_t child, int level, int* index) {
    for (auto& page : c.pages) {
        if (page->freed || page->level != level + 1) continue;
        if (page->undecoded) {
            const PageView view = raw_view(c, *page);
            bool holds = view.leftmost() == child;
            for (int slot = 0; slot < view.count && !holds; ++slot) holds = view.child(slot) == child;
            if (!holds) continue;
            decode(c, page.get());
        }
        for (size_t i = 0; i < page->items.size(); ++i)
            if (page->items[i].child == child) {
                *index = static_cast<int>(i);
                return page.get();
            }
    }
    return nullptr;
}

// The first entry of the leftmost leaf below a page, as a key.
bool leaf_first_key(Change& c, int32_t number, int level, Item* key, int place) {
    while (level > 1) {
        Page* page = load(c, number, level, place);
        if (!page) return false;
        number = page->items[0].child;
        --level;
    }
    Page* leaf = load(c, number, 1, place);
    if (!leaf) return false;
    if (leaf->items.empty()) return failed(c, TREE_DAMAGED, __LINE__);
    key->key_at = leaf->items[0].key_at;
    key->key_length = leaf->items[0].key_length;
    key->reference = leaf->items[0].reference;
    return true;
}

// Gives the leftmost child of an internal list a key, so that it can become
// a directory entry.
bool give_key(Change& c, Item* item, int level, int place) {
    if (item->key_length > 0) return true;
    return leaf_first_key(c, item->child, level - 1, item, place);
}

// ---- placing one item ------------------------------------------------------------------

// A new leaf entry shares the key bytes of a neighbour that compares equal.
Item shared_with(const Change& c, const Item& entry, const Item* before, const Item* after) {
    Item result = entry;
    for (const Item* neighbour : {before, after}) {
        if (neighbour && neighbour->key_length == entry.key_length &&
            c.compare(key_of(c, *neighbour), neighbour->key_length, key_of(c, entry), entry.key_length) == 0) {
            result.key_at = neighbour->key_at;
            break;
        }
    }
    return result;
}

// Inserts into the list at `position` if the page still fits; an internal item
// at position 0 becomes the leftmost child and the old leftmost gets a key.
bool try_insert(Change& c, Page* page, int position, const Item& entry, bool* placed, int place) {
    std::vector<Item>& items = page->items;
    Item item = entry;
    // Only a new entry takes a neighbour's spelling; an entry moved from
    // another page keeps its own bytes (the neighbour may belong to a key
    // space written through another comparison).
    if (page->level == 1 && entry.origin_page == 0) {
        const Item* before = position > 0 ? &items[static_cast<size_t>(position - 1)] : nullptr;
        const Item* after = position < static_cast<int>(items.size()) ? &items[static_cast<size_t>(position)] : nullptr;
        item = shared_with(c, entry, before, after);
    }
    bool new_leftmost = page->level > 1 && position == 0 && !items.empty();
    Item old_leftmost;
    if (new_leftmost) {
        old_leftmost = items[0];
        Item keyed = old_leftmost;
        if (!give_key(c, &keyed, page->level, place)) return false;
        items[0] = keyed;
        item.key_length = 0;
    }
    items.insert(items.begin() + position, item);
    if (fits(c, *page)) {
        page->modified = true;
        *placed = true;
        return true;
    }
    items.erase(items.begin() + position);
    if (new_leftmost) items[0] = old_leftmost;
    return true;
}

// Puts an item at the front of a page (the right neighbour), if it fits.
bool put_front(Change& c, Page* page, const Item& entry, bool* placed, int place) {
    Item item = entry;
    if (page->level > 1) item.key_length = 0;
    return try_insert(c, page, 0, item, placed, place);
}

// Appends an item to a page (the left neighbour), if it fits.
bool put_back(Change& c, Page* page, const Item& entry, bool* placed, int place) {
    Item item = entry;
    if (page->level > 1 && !give_key(c, &item, page->level, place)) return false;
    return try_insert(c, page, static_cast<int>(page->items.size()), item, placed, place);
}

// Splits the page with the new item at `position` into two (rarely three)
// pages, the new ones to its right, so that the bytes of the halves balance.
bool split(Change& c, Page* page, int position, const Item& entry, std::vector<int32_t>* made, int place) {
    const bool leaf = page->level == 1;
    std::vector<Item> old = page->items;
    // A new leftmost child pushes the old one into the directory.
    if (!leaf && position == 0 && !give_key(c, &old[0], page->level, place)) return false;
    const int count = static_cast<int>(old.size());
    const int room = c.block_size - PG_HEADER_BYTES;
    auto bytes = [&](const std::vector<Item>& items) { return list_bytes(c, items, leaf); };
    auto range = [&](int from, int to) { return std::vector<Item>(old.begin() + from, old.begin() + to); };
    auto with_entry = [&](std::vector<Item> items, int at) {
        items.insert(items.begin() + at, entry);
        if (leaf) {
            size_t i = static_cast<size_t>(at);
            items[i] =
                shared_with(c, entry, i > 0 ? &items[i - 1] : nullptr, i + 1 < items.size() ? &items[i + 1] : nullptr);
        }
        return items;
    };
    int left_bytes = bytes(range(0, position));
    int right_bytes = bytes(range(position, count));
    bool entry_left = right_bytes >= left_bytes && bytes(with_entry(range(0, position), position)) < room;
    if (entry_left && position == count) entry_left = false;
    if (!entry_left && position == 0) entry_left = true;
    int split_at = position;
    std::vector<Item> left, right;
    if (entry_left) {
        int taker = bytes(with_entry(range(0, position), position));
        int giver = bytes(range(split_at, count));
        while (taker < giver && count - split_at > 1) {
            std::vector<Item> taken = with_entry(range(0, split_at + 1), position);
            int taker_after = bytes(taken);
            if (taker_after >= room || std::abs(giver - taker_after) >= std::abs(giver - taker)) break;
            ++split_at;
            taker = taker_after;
            giver = bytes(range(split_at, count));
        }
        left = with_entry(range(0, split_at), position);
        right = range(split_at, count);
    } else {
        int taker = bytes(with_entry(range(split_at, count), position - split_at));
        int giver = bytes(range(0, split_at));
        while (taker < giver && split_at > 1) {
            std::vector<Item> taken = with_entry(range(split_at - 1, count), position - split_at + 1);
            int taker_after = bytes(taken);
            if (taker_after >= room || std::abs(giver - taker_after) >= std::abs(giver - taker)) break;
            --split_at;
            taker = taker_after;
            giver = bytes(range(0, split_at));
        }
        left = range(0, split_at);
        right = with_entry(range(split_at, count), position - split_at);
    }
    std::vector<std::vector<Item>> groups{left, right};
    auto too_big = [&](const std::vector<Item>& items) { return items.empty() || bytes(items) > room; };
    if (too_big(left) || too_big(right)) {
        // Keys too long for two pages: the new entry gets a page of its own.
        groups.clear();
        if (position > 0) groups.push_back(range(0, position));
        groups.push_back({entry});
        if (position < count) groups.push_back(range(position, count));
        for (auto& group : groups)
            if (bytes(group) > room) return failed(c, TREE_DAMAGED, __LINE__);
    }
    page->items = groups[0];
    page->modified = true;
    Page* previous = page;
    for (size_t g = 1; g < groups.size(); ++g) {
        Page* fresh = allocate(c, page->level, place);
        if (!fresh) return false;
        fresh->items = groups[g];
        if (!leaf) fresh->items[0].key_length = 0;
        fresh->prev = previous->number;
        fresh->next = previous->next;
        if (previous->next) {
            Page* after = load(c, previous->next, page->level, place);
            if (!after) return false;
            after->prev = fresh->number;
            after->modified = true;
        } else if (leaf) {
            c.header.last_leaf = fresh->number;
        }
        previous->next = fresh->number;
        made->push_back(fresh->number);
        previous = fresh;
    }
    return true;
}

// Places `entry` at `position` of `page` (at `page->level`): directly, else by
// moving entries to the right and left neighbours under the same parent, else
// by splitting.  *needs gets the pages that need a separator, in chain order.
bool place_item(Change& c, Page* page, int position, const Item& entry, std::vector<Need>* needs, int place) {
    bool placed = false;
    if (!try_insert(c, page, position, entry, &placed, place)) return false;
    if (placed) return true;
    int index = 0;
    Page* parent = find_parent(c, page->number, page->level, &index);
    Page* right = nullptr;
    Page* left = nullptr;
    bool right_changed = false, left_changed = false;
    if (parent && index + 1 < static_cast<int>(parent->items.size())) {
        right = load(c, parent->items[static_cast<size_t>(index + 1)].child, page->level, place);
        if (!right) return false;
        if (page->next != right->number || right->prev != page->number) return failed(c, TREE_DAMAGED, __LINE__);
        while (!placed && static_cast<int>(page->items.size()) > position) {
            bool moved = false;
            if (!put_front(c, right, page->items.back(), &moved, place)) return false;
            if (!moved) break;
            right_changed = true;
            page->items.pop_back();
            page->modified = true;
            if (!try_insert(c, page, position, entry, &placed, place)) return false;
        }
        if (!placed && static_cast<int>(page->items.size()) == position) {
            if (!put_front(c, right, entry, &placed, place)) return false;
            right_changed = right_changed || placed;
        }
    }
    if (!placed && parent && index > 0) {
        left = load(c, parent->items[static_cast<size_t>(index - 1)].child, page->level, place);
        if (!left) return false;
        if (page->prev != left->number || left->next != page->number) return failed(c, TREE_DAMAGED, __LINE__);
        while (!placed && position > 0 && page->items.size() > 1) {
            bool moved = false;
            if (!put_back(c, left, page->items.front(), &moved, place)) return false;
            if (!moved) break;
            left_changed = true;
            page->items.erase(page->items.begin());
            if (page->level > 1) page->items[0].key_length = 0;
            page->modified = true;
            --position;
            if (!try_insert(c, page, position, entry, &placed, place)) return false;
        }
        if (!placed && position == 0) {
            if (!put_back(c, left, entry, &placed, place)) return false;
            left_changed = left_changed || placed;
        }
    }
    if (!placed && !try_insert(c, page, position, entry, &placed, place)) return false;
    std::vector<int32_t> made;
    if (!placed && !split(c, page, position, entry, &made, place)) return false;
    if (left_changed) needs->push_back({page->number, true});
    for (int32_t number : made) needs->push_back({number, false});
    if (right_changed) needs->push_back({right->number, true});
    return true;
}

// Gives every page in `needs` (at `level`) its separator in the level above,
// growing the tree at the root when the root level has more than one page.
bool make_separators(Change& c, int level, const std::vector<Need>& needs, int place) {
    for (const Need& need : needs) {
        Page* page = load(c, need.page, level, place);
        if (!page) return false;
        int index = 0;
        if (need.renew) {
            Page* parent = find_parent(c, page->number, level, &index);
            if (!parent) return failed(c, TREE_DAMAGED, __LINE__);
            // Reshaping the level above may have made the page a leftmost
            // child; its bound then comes from the separators made since.
            if (index == 0) continue;
            parent->items.erase(parent->items.begin() + index);
            parent->modified = true;
        }
        Item separator;
        if (!leaf_first_key(c, page->number, level, &separator, place)) return false;
        separator.child = page->number;
        if (level == c.header.height) {
            if (c.header.height >= TREE_MAX_HEIGHT) return failed(c, TREE_DAMAGED, __LINE__);
            Page* root = allocate(c, level + 1, place);
            if (!root) return false;
            Item leftmost;
            leftmost.child = c.header.root;
            root->items.push_back(leftmost);
            c.header.root = root->number;
            c.header.height = level + 1;
        }
        Page* parent = find_parent(c, page->prev, level, &index);
        if (!parent || page->prev == 0) return failed(c, TREE_DAMAGED, __LINE__);
        std::vector<Need> above;
        if (!place_item(c, parent, index + 1, separator, &above, place)) return false;
        if (!make_separators(c, level + 1, above, place)) return false;
    }
    return true;
}

// ---- descending ----------------------------------------------------------------------------

// Loads the path from the root to the leaf for (key, reference); returns the
// leaf and the position of the first entry not smaller.
Page* descend(Change& c, const Item& entry, int* position, bool* found, int place) {
    int32_t number = c.header.root;
    for (int level = c.header.height; level >= 1; --level) {
        Page* page = load(c, number, level, place, true);
        if (!page) return nullptr;
        if (page->undecoded) {
            // Items 1.. are the directory's slots 0..; item 0 is the leftmost child.
            const PageView view = raw_view(c, *page);
            bool equal = false;
            int slot = page_search(c.compare, view, key_of(c, entry), entry.key_length, entry.reference, &equal);
            number = equal ? view.child(slot) : slot == 0 ? view.leftmost() : view.child(slot - 1);
            continue;
        }
        std::vector<Item>& items = page->items;
        size_t first = level > 1 ? 1 : 0;
        int low = static_cast<int>(first), high = static_cast<int>(items.size()) - 1;
        bool equal = false;
        while (low <= high) {
            int middle = (low + high) / 2;
            int order = item_compare(c, entry, items[static_cast<size_t>(middle)]);
            if (order == 0) {
                equal = true;
                low = middle;
                break;
            }
            if (order < 0) high = middle - 1;
            else low = middle + 1;
        }
        if (level == 1) {
            *position = low;
            *found = equal;
            return page;
        }
        number = equal ? items[static_cast<size_t>(low)].child : items[static_cast<size_t>(low - 1)].child;
    }
    failed(c, TREE_DAMAGED, __LINE__);
    return nullptr;
}

// The leaf entry next to a gap (between index - 1 and index of the leaf) in
// one direction, looking into the neighbouring leaf at the edges.
struct Spot {
    Page* page = nullptr;
    int index = 0;
};

bool spot_near(Change& c, Page* leaf, int gap, int direction, Spot* spot, int place) {
    int size = static_cast<int>(leaf->items.size());
    spot->page = nullptr;
    if (direction < 0 && gap > 0) return *spot = {leaf, gap - 1}, true;
    if (direction > 0 && gap < size) return *spot = {leaf, gap}, true;
    int32_t other = direction < 0 ? leaf->prev : leaf->next;
    if (other == 0) return true;
    Page* page = load(c, other, 1, place);
    if (!page) return false;
    if (page->items.empty()) return failed(c, TREE_DAMAGED, __LINE__);
    *spot = {page, direction < 0 ? static_cast<int>(page->items.size()) - 1 : 0};
    return true;
}

// Duplicates rule: does an entry other than `ignore` have a key equal to `key`
// next to the insertion position?  (Equal keys are neighbours in the order.)
bool equal_key_near(Change& c, Page* leaf, int position, const Item& key, const Item* ignore, bool* ok, int place) {
    for (int direction : {-1, 1}) {
        Page* page = leaf;
        int gap = position;
        for (int steps = 0; steps < 2; ++steps) {
            Spot spot;
            if (!spot_near(c, page, gap, direction, &spot, place)) return *ok = false;
            if (!spot.page) break;
            const Item& item = spot.page->items[static_cast<size_t>(spot.index)];
            if (c.compare(key_of(c, item), item.key_length, key_of(c, key), key.key_length) != 0) break;
            if (!ignore || item.origin_page != ignore->origin_page || item.origin_slot != ignore->origin_slot)
                return true;
            // Step over the entry being replaced.
            page = spot.page;
            gap = direction < 0 ? spot.index : spot.index + 1;
        }
    }
    return false;
}

// ---- insert ----------------------------------------------------------------------------------

bool insert_entry(Change& c, const Item& entry, bool duplicates, const Item* replaced, int place) {
    if (c.header.root == 0) {
        Page* leaf = allocate(c, 1, place);
        if (!leaf) return false;
        c.header.root = c.header.first_leaf = c.header.last_leaf = leaf->number;
        c.header.height = 1;
    }
    int position = 0;
    bool found = false;
    Page* leaf = descend(c, entry, &position, &found, place);
    if (!leaf) return false;
    if (found) return failed(c, TREE_DUPLICATE_ENTRY, __LINE__);
    if (!duplicates) {
        bool ok = true;
        bool equal = equal_key_near(c, leaf, position, entry, replaced, &ok, place);
        if (!ok) return false;
        if (equal) return failed(c, TREE_DUPLICATE_KEY, __LINE__);
    }
    std::vector<Need> needs;
    if (!place_item(c, leaf, position, entry, &needs, place)) return false;
    return make_separators(c, 1, needs, place);
}

// ---- delete ----------------------------------------------------------------------------------

bool remove_child(Change& c, Page* parent, int32_t child, int place) {
    for (size_t i = 0; i < parent->items.size(); ++i) {
        if (parent->items[i].child != child) continue;
        parent->items.erase(parent->items.begin() + static_cast<long>(i));
        if (i == 0 && !parent->items.empty()) parent->items[0].key_length = 0;
        parent->modified = true;
        return true;
    }
    return failed(c, TREE_DAMAGED, __LINE__);
}

bool settle(Change& c, Page* page, int place);

// The bytes two neighbours would use as one page.
int merged_bytes(Change& c, Page* left, Page* right, bool* ok, int place) {
    std::vector<Item> items = left->items;
    Item first = right->items[0];
    if (right->level > 1 && !give_key(c, &first, right->level, place)) return *ok = false, 0;
    items.push_back(first);
    items.insert(items.end(), right->items.begin() + 1, right->items.end());
    return PG_HEADER_BYTES + list_bytes(c, items, right->level == 1);
}

bool merge_into(Change& c, Page* left, Page* right, int place) {
    Item first = right->items[0];
    if (right->level > 1 && !give_key(c, &first, right->level, place)) return false;
    left->items.push_back(first);
    left->items.insert(left->items.end(), right->items.begin() + 1, right->items.end());
    left->modified = true;
    return free_page(c, right, place);
}

// Offers a page below the root for merging: into its left neighbour, then
// its right neighbour into it, each when the two together stay below three
// quarters of a page.
bool offer_merge(Change& c, Page* page, int place) {
    int index = 0;
    Page* parent = find_parent(c, page->number, page->level, &index);
    if (!parent) return failed(c, TREE_DAMAGED, __LINE__);
    std::vector<int32_t> freed;
    Page* keeper = page;
    bool ok = true;
    if (index > 0) {
        Page* left = load(c, parent->items[static_cast<size_t>(index - 1)].child, page->level, place);
        if (!left) return false;
        if (merged_bytes(c, left, page, &ok, place) >= merge_limit(c)) return ok;
        if (!merge_into(c, left, page, place)) return false;
        freed.push_back(page->number);
        keeper = left;
    }
    if (index + 1 < static_cast<int>(parent->items.size())) {
        Page* right = load(c, parent->items[static_cast<size_t>(index + 1)].child, page->level, place);
        if (!right) return false;
        int together = merged_bytes(c, keeper, right, &ok, place);
        if (!ok) return false;
        if (together < merge_limit(c)) {
            if (!merge_into(c, keeper, right, place)) return false;
            freed.push_back(right->number);
        }
    }
    if (freed.empty()) return true;
    for (int32_t number : freed)
        if (!remove_child(c, parent, number, place)) return false;
    return settle(c, parent, place);
}

// An internal page that lost children: freed when it has none left, the root
// shrinks while it has only its leftmost child, any other page is offered for
// merging.
bool settle(Change& c, Page* page, int place) {
    bool is_root = page->number == c.header.root;
    if (page->items.empty()) {
        if (is_root) {
            c.header.root = 0;
            c.header.height = 0;
            return free_page(c, page, place);
        }
        int index = 0;
        Page* parent = find_parent(c, page->number, page->level, &index);
        if (!parent) return failed(c, TREE_DAMAGED, __LINE__);
        if (!free_page(c, page, place) || !remove_child(c, parent, page->number, place)) return false;
        return settle(c, parent, place);
    }
    if (is_root) {
        while (page->level > 1 && page->items.size() == 1) {
            int32_t child = page->items[0].child;
            int level = page->level - 1;
            if (!free_page(c, page, place)) return false;
            c.header.root = child;
            c.header.height = level;
            page = load(c, child, level, place);
            if (!page) return false;
        }
        return true;
    }
    return offer_merge(c, page, place);
}

// Notes that the entry at `position` of the leaf goes: cursors on it move to
// the entry after it.
void note_gone(Change& c, Page* leaf, int position) {
    const Item& gone = leaf->items[static_cast<size_t>(position)];
    Deleted deleted{gone.origin_page, gone.origin_slot, 0, 0};
    if (position + 1 < static_cast<int>(leaf->items.size())) {
        const Item& after = leaf->items[static_cast<size_t>(position + 1)];
        deleted.next_page = after.origin_page;
        deleted.next_slot = after.origin_slot;
    } else if (leaf->next) {
        deleted.next_page = leaf->next;
        deleted.next_slot = 0;
    }
    if (gone.origin_page != 0) c.deleted.push_back(deleted);
}

// Removes the entry at `position` of the leaf; cursors on it move to the
// entry after it.
void remove_at(Change& c, Page* leaf, int position) {
    note_gone(c, leaf, position);
    leaf->items.erase(leaf->items.begin() + position);
    leaf->modified = true;
}

// Puts the new entry in the place of the old one at `position`, when it
// belongs there and the page still fits: exactly what removing the old entry
// and inserting the new one would make of the leaf (the new entry shares a
// neighbour's key bytes as an insert does), without the insert's search and
// reshaping.  Cursors on the old entry move to the entry after it, as with
// any replace.  False when the general way must be taken.
bool replace_in_place(Change& c, Page* leaf, int position, const Item& entry) {
    std::vector<Item>& items = leaf->items;
    const size_t at = static_cast<size_t>(position);
    const Item* before = at > 0 ? &items[at - 1] : nullptr;
    const Item* after = at + 1 < items.size() ? &items[at + 1] : nullptr;
    const Item old = items[at];
    items[at] = shared_with(c, entry, before, after);
    if (!fits(c, *leaf)) {
        items[at] = old;
        return false;
    }
    items[at] = old;
    note_gone(c, leaf, position);
    items[at] = shared_with(c, entry, before, after);
    leaf->modified = true;
    return true;
}

// Where an entry with the old one's key bytes and a new reference goes when
// the reference keeps it between the old one's neighbours in its leaf: the
// old entry's position (a smaller reference) or the one after it.  The
// separators bound the leaf's entries, so a descent would land there too.
// -1 when the neighbour on that side is in another leaf or not beyond it.
int place_kept(const Change& c, const Page& leaf, int position, const Item& entry) {
    const bool up = entry.reference > leaf.items[static_cast<size_t>(position)].reference;
    const int toward = up ? position + 1 : position - 1;
    if (toward < 0 || toward >= static_cast<int>(leaf.items.size())) return -1;
    const int order = item_compare(c, entry, leaf.items[static_cast<size_t>(toward)]);
    if (up ? order >= 0 : order <= 0) return -1;
    return up ? position + 1 : position;
}

bool delete_entry(Change& c, const Item& entry, bool merge, int place) {
    if (c.header.root == 0) return failed(c, TREE_EMPTY, __LINE__);
    int position = 0;
    bool found = false;
    Page* leaf = descend(c, entry, &position, &found, place);
    if (!leaf) return false;
    if (!found) return failed(c, TREE_NO_ENTRY, __LINE__);
    if (leaf->items.size() > 1) {
        remove_at(c, leaf, position);
        if (!merge || leaf->number == c.header.root || page_bytes(c, *leaf) >= merge_limit(c)) return true;
        return offer_merge(c, leaf, place);
    }
    remove_at(c, leaf, position);
    return settle(c, leaf, place);
}

// ---- committing -----------------------------------------------------------------------------

void encode(const Change& c, const Page& page, uint8_t* out) {
    const int block_size = c.block_size;
    if (page.freed) {
        std::memcpy(out, c.arena.data() + page.raw_at, static_cast<size_t>(block_size));
        put_i32(out + PG_KIND, PG_FREED);
        put_i32(out + PG_PREV, page.free_next);
        return;
    }
    const bool leaf = page.level == 1;
    const size_t first = leaf ? 0 : 1;
    static std::vector<PageEntry> entries;
    entries.clear();
    for (size_t i = first; i < page.items.size(); ++i) {
        const Item& item = page.items[i];
        PageEntry& entry = entries.emplace_back();
        entry.key = key_of(c, item);
        entry.key_length = item.key_length;
        entry.shares = i > first && same_bytes(c, item, page.items[i - 1]);
        entry.reference = item.reference;
        entry.child = item.child;
    }
    page_encode(out, block_size, leaf, leaf ? PG_LEAF : page.items[0].child, page.prev, page.next, entries.data(),
                static_cast<int>(entries.size()));
}

struct Position {
    int32_t page;
    int32_t slot;
};

// Where the entry that stood at `from` when the change began stands now.
bool moved_to(const Change& c, Position from, Position* to) {
    for (const auto& page : c.pages) {
        if (page->freed || page->level != 1 || !page->modified) continue;
        for (size_t i = 0; i < page->items.size(); ++i)
            if (page->items[i].origin_page == from.page && page->items[i].origin_slot == from.slot) {
                *to = {page->number, static_cast<int32_t>(i)};
                return true;
            }
    }
    return false;
}

// Follows one cursor position (TREE_ON_ENTRY) through the change; false: after the last.
bool follow(const Change& c, Position* position) {
    for (const Deleted& gone : c.deleted) {
        if (gone.page != position->page || gone.slot != position->slot) continue;
        if (gone.next_page == 0) return false;
        *position = {gone.next_page, gone.next_slot};
        break;
    }
    Position now;
    if (moved_to(c, *position, &now)) *position = now;
    return true;
}

void move_cursors(const Change& c) {
    // Only entries that stood on a page the change read can have moved (a
    // leaf it freed may have come back as a page of another level).
    static std::vector<int32_t> leaves;
    leaves.clear();
    for (const auto& page : c.pages) leaves.push_back(page->number);
    auto read_leaf = [&](int32_t number) { return std::find(leaves.begin(), leaves.end(), number) != leaves.end(); };
    int count = 0;
    TreeCursor* const* cursors = tree_cursors(&count);
    for (int i = 0; i < count; ++i) {
        TreeCursor* cursor = cursors[i];
        if (cursor->tree != c.tree) continue;
        if (cursor->state == TREE_ON_ENTRY && read_leaf(cursor->page)) {
            Position position{cursor->page, cursor->slot};
            if (follow(c, &position)) {
                cursor->page = position.page;
                cursor->slot = static_cast<int16_t>(position.slot);
            } else {
                cursor->state = TREE_AFTER_LAST;
                cursor->page = -1;
                cursor->slot = -1;
            }
        }
        if (cursor->saved_state == TREE_ON_ENTRY && read_leaf(cursor->saved_page)) {
            Position position{cursor->saved_page, cursor->saved_slot};
            if (follow(c, &position)) {
                cursor->saved_page = position.page;
                cursor->saved_slot = static_cast<int16_t>(position.slot);
            } else {
                cursor->saved_state = TREE_AFTER_LAST;
                cursor->saved_page = -1;
                cursor->saved_slot = -1;
            }
        }
    }
}

int commit(Change& c) {
    for (const auto& page : c.pages) {
        if (!page->modified) continue;
        uint8_t* data = block_fix_new(c.tree->file, page->number);
        if (!data) return tree_fail(TREE_WRITE_FAILED, __LINE__);
        encode(c, *page, data);
        if (block_release(data, RELEASE_DIRTY) != 1) return tree_fail(TREE_RELEASE_FAILED, __LINE__);
    }
    c.tree->header = c.header;
    ++c.tree->generation;
    move_cursors(c);
    return 1;
}

bool start(Change& c, TreeCursor* cursor, int operation) {
    tree_begin(operation);
    if (!tree_cursor_ok(cursor)) return false;
    c.tree = cursor->tree;
    c.compare = cursor->compare;
    c.block_size = c.tree->header.block_size;
    c.header = c.tree->header;
    return true;
}

bool key_accepted(TreeCursor* cursor, int length) { return length >= 1 && length <= tree_longest_key(cursor); }

Item new_item(Change& c, const void* key, int length, int32_t reference) {
    Item item;
    item.key_length = static_cast<uint16_t>(length);
    item.key_at = add_key(c, static_cast<const uint8_t*>(key), length);
    item.reference = reference;
    return item;
}

int finish(Change& c, bool ok) {
    if (!ok) return tree_fail(c.kind == TREE_OK ? TREE_DAMAGED : c.kind, c.place);
    return commit(c);
}

}  // namespace

int tree_insert(TreeCursor* cursor, const void* key, int length, int32_t reference, bool duplicates) {
    Change c;
    if (!start(c, cursor, TREE_OP_INSERT)) return -1;
    if (!key || !key_accepted(cursor, length)) return tree_fail(TREE_KEY_TOO_LONG, __LINE__);
    Item entry = new_item(c, key, length, reference);
    return finish(c, insert_entry(c, entry, duplicates, nullptr, __LINE__));
}

int tree_delete(TreeCursor* cursor, const void* key, int length, int32_t reference) {
    Change c;
    if (!start(c, cursor, TREE_OP_DELETE)) return -1;
    if (!key || length < 0) return tree_fail(TREE_NO_ENTRY, __LINE__);
    Item entry = new_item(c, key, length, reference);
    return finish(c, delete_entry(c, entry, true, __LINE__));
}

int tree_replace(TreeCursor* cursor, const void* old_key, int old_length, int32_t old_reference, const void* new_key,
                 int new_length, int32_t new_reference, bool duplicates) {
    Change c;
    if (!start(c, cursor, TREE_OP_REPLACE)) return -1;
    if (!old_key || old_length < 0) return tree_fail(TREE_NO_ENTRY, __LINE__);
    if (!new_key || !key_accepted(cursor, new_length)) return tree_fail(TREE_KEY_TOO_LONG, __LINE__);
    Item old_entry = new_item(c, old_key, old_length, old_reference);
    Item new_entry = new_item(c, new_key, new_length, new_reference);
    if (old_reference == new_reference &&
        c.compare(key_of(c, old_entry), old_length, key_of(c, new_entry), new_length) == 0)
        return 1;
    if (c.header.root == 0) return tree_fail(TREE_NO_ENTRY, __LINE__);
    int old_position = 0, new_position = 0;
    bool found = false;
    Page* old_leaf = descend(c, old_entry, &old_position, &found, __LINE__);
    if (!old_leaf) return finish(c, false);
    if (!found) return tree_fail(TREE_NO_ENTRY, __LINE__);
    Item replaced = old_leaf->items[static_cast<size_t>(old_position)];
    Page* new_leaf = old_leaf;
    new_position = same_bytes(c, old_entry, new_entry) ? place_kept(c, *old_leaf, old_position, new_entry) : -1;
    if (new_position < 0) {
        new_leaf = descend(c, new_entry, &new_position, &found, __LINE__);
        if (!new_leaf) return finish(c, false);
        if (found) return tree_fail(TREE_DUPLICATE_ENTRY, __LINE__);
    }
    if (!duplicates) {
        bool ok = true;
        bool equal = equal_key_near(c, new_leaf, new_position, new_entry, &replaced, &ok, __LINE__);
        if (!ok) return finish(c, false);
        if (equal) return tree_fail(TREE_DUPLICATE_KEY, __LINE__);
    }
    bool ok = false;
    // The new entry goes where the old one stands: next to the same neighbours.
    if (old_leaf == new_leaf && (new_position == old_position || new_position == old_position + 1) &&
        replace_in_place(c, old_leaf, old_position, new_entry))
        return finish(c, true);
    if (old_leaf == new_leaf) {
        // Removed in place (no merging); the insert below then finds the room.
        remove_at(c, old_leaf, old_position);
        ok = insert_entry(c, new_entry, true, nullptr, __LINE__);
    } else {
        ok = delete_entry(c, old_entry, true, __LINE__) && insert_entry(c, new_entry, true, nullptr, __LINE__);
    }
    return finish(c, ok);
}
