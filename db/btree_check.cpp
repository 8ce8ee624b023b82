// The structural check of a whole tree file: every invariant listed at the
// top of btree_change.cpp, read through the pool like any other operation.
#include <algorithm>
#include <map>
#include <vector>

#include "db/btree_internal.h"

namespace {

// The tree is ordered by key and reference together, so a limit needs both: equal keys are told
// apart by reference. While set is false there is no limit on that side, as for the root.
struct Bound {
    bool set = false;
    std::string key;
    int32_t reference = 0;
};

// Kept for each tree page during the walk, so that the chain and cursor checks need not read the
// page again.
struct Links {
    int32_t prev = 0;
    int32_t next = 0;
    int count = 0;
};

struct Checker {
    TreeFile* tree = nullptr;
    KeyCompare compare = nullptr;
    TreeHeader header;
    // Indexed by block number and shared by the tree walk and the free-list walk, so a block
    // claimed twice by either or by both is caught.
    std::vector<char> seen;
    // Within a level the pages stand left to right, because visit goes down the children in
    // directory order; check_chain relies on that.
    std::vector<std::vector<int32_t>> levels;  // index 0: leaves
    std::map<int32_t, Links> links;
    // The last entry of the leaf visited most recently, carried from one leaf to the next across
    // subtrees.
    Bound last_entry;
    std::string problem;
};

// Keeps only the first problem, and returns false so that callers can pass the failure straight
// up.
bool fault(Checker& k, const std::string& what, int32_t page) {
    if (k.problem.empty()) k.problem = what + " (page " + std::to_string(page) + ")";
    return false;
}

// Returns the key comparison's result unchanged, so callers may test only its sign; the reference
// decides between equal keys.
int order(const Checker& k, const std::string& key, int32_t reference, const Bound& bound) {
    int result = k.compare(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()),
                           reinterpret_cast<const uint8_t*>(bound.key.data()), static_cast<int>(bound.key.size()));
    if (result != 0) return result;
    return reference < bound.reference ? -1 : reference > bound.reference ? 1 : 0;
}

// Expects each new key to start where the one before ended. With a block size of 64, a heap start
// of 52 and entries at 52 (length 5), 52 (shared) and 57 (length 7), expected goes 52, 57, 64 and
// matches the block end. An empty page passes only if its heap starts at the block size.
bool heap_canonical(const PageView& view) {
    int expected = view.heap_start();
    int previous_offset = -1, previous_length = 0;
    for (int slot = 0; slot < view.count; ++slot) {
        int offset = get_u16(view.entry(slot) + DIR_KEY_OFFSET);
        int length = view.key_length(slot);
        // A shared copy must agree in length too, and its bytes are counted once.
        if (slot > 0 && offset == previous_offset) {
            if (length != previous_length) return false;
            continue;
        }
        if (offset != expected) return false;
        expected += length;
        previous_offset = offset;
        previous_length = length;
    }
    return expected == view.block_size;
}

// Checks a page, then its children from left to right. Entries must lie in the half-open range
// from lower up to but not including upper. The root has depth 1 and recursion stops at the leaf
// depth, so damaged child pointers cannot make it run deeper than the header's height.
bool visit(Checker& k, int32_t page, int depth, const Bound& lower, const Bound& upper) {
    if (page < 1 || page > k.header.highest) return fault(k, "page number outside the file", page);
    if (k.seen[static_cast<size_t>(page)]) return fault(k, "page reached twice", page);
    k.seen[static_cast<size_t>(page)] = 1;
    bool leaf_level = depth == k.header.height;
    uint8_t* data = block_fix(k.tree->file, page);
    if (!data) return fault(k, "page cannot be read", page);
    // The copy lets the buffer go back before the recursion, so no page stays fixed while its
    // children are read. The view points into this copy.
    std::vector<uint8_t> bytes(data, data + k.header.block_size);
    block_release(data, RELEASE_CLEAN);
    PageView view;
    if (page_validate(bytes.data(), k.header, leaf_level ? 1 : 0, &view) != TREE_OK)
        return fault(k, leaf_level ? "not a sound leaf at leaf depth" : "not a sound internal page", page);
    if (!heap_canonical(view)) return fault(k, "key heap out of directory order", page);
    // With height 3 the root, at depth 1, goes to index 2 and the leaves, at depth 3, to index 0.
    k.levels[static_cast<size_t>(k.header.height - depth)].push_back(page);
    k.links[page] = {view.prev(), view.next(), view.count};
    std::vector<Bound> keys(static_cast<size_t>(view.count));
    for (int slot = 0; slot < view.count; ++slot) {
        Bound& key = keys[static_cast<size_t>(slot)];
        key.set = true;
        key.key.assign(reinterpret_cast<const char*>(view.key(slot)), static_cast<size_t>(view.key_length(slot)));
        key.reference = view.reference(slot);
        if (lower.set && order(k, key.key, key.reference, lower) < 0)
            return fault(k, "entry below its separator", page);
        // An entry equal to the upper separator belongs to the next child, hence >= here but < for
        // the lower bound.
        if (upper.set && order(k, key.key, key.reference, upper) >= 0) return fault(k, "entry above its bound", page);
        if (slot > 0 && order(k, key.key, key.reference, keys[static_cast<size_t>(slot - 1)]) <= 0)
            return fault(k, "entries out of order", page);
    }
    if (leaf_level) {
        // Must come before keys[0] and keys.back() are used below.
        if (view.count == 0) return fault(k, "empty leaf", page);
        if (k.last_entry.set && order(k, keys[0].key, keys[0].reference, k.last_entry) <= 0)
            return fault(k, "leaf order broken across leaves", page);
        k.last_entry = keys.back();
        return true;
    }
    std::vector<int32_t> children{view.leftmost()};
    for (int slot = 0; slot < view.count; ++slot) children.push_back(view.child(slot));
    for (size_t i = 0; i < children.size(); ++i) {
        // There is one more child than entries. With two separators, child 0 runs from lower to
        // keys[0], child 1 from keys[0] to keys[1], and child 2 from keys[1] to upper.
        const Bound& child_lower = i == 0 ? lower : keys[i - 1];
        const Bound& child_upper = i < keys.size() ? keys[i] : upper;
        if (!visit(k, children[i], depth + 1, child_lower, child_upper)) return false;
    }
    return true;
}

// Compares the stored links with the order found from the parents. For a level 4, 7, 9, page 7
// must hold prev 4 and next 9, while page 4 has prev 0 and page 9 has next 0.
bool check_chain(Checker& k, const std::vector<int32_t>& level, const char* name) {
    for (size_t i = 0; i < level.size(); ++i) {
        const Links& links = k.links[level[i]];
        int32_t prev = i == 0 ? 0 : level[i - 1];
        int32_t next = i + 1 < level.size() ? level[i + 1] : 0;
        if (links.prev != prev || links.next != next) return fault(k, std::string(name) + " chain broken", level[i]);
    }
    return true;
}

// Needs the links and levels that visit has filled. In an empty tree no page is found, so a
// position on an entry is a fault.
bool check_cursor_position(Checker& k, int state, int32_t page, int slot) {
    if (state != TREE_ON_ENTRY) return true;
    auto found = k.links.find(page);
    bool is_leaf = !k.levels.empty() && std::find(k.levels[0].begin(), k.levels[0].end(), page) != k.levels[0].end();
    if (found == k.links.end() || !is_leaf) return fault(k, "cursor or mark on a page that is not a leaf", page);
    if (slot < 0 || slot >= found->second.count) return fault(k, "cursor or mark outside its leaf", page);
    return true;
}

// The order matters: the header is checked before its fields size the tables, the tree and the
// free list mark their blocks before leftovers are sought, and cursors come last because they are
// checked against the pages found.
bool run(Checker& k) {
    const TreeHeader& header = k.header;
    uint8_t* block = block_fix(k.tree->file, 0);
    if (!block) return fault(k, "header cannot be read", 0);
    bool check_ok =
        header_check_word(block) == get_u16(block + HDR_CHECK) && get_u16(block + HDR_BLOCK_SIZE) == header.block_size;
    block_release(block, RELEASE_CLEAN);
    if (!check_ok) return fault(k, "header check word or block size wrong", 0);
    if (!header_plausible(header)) return fault(k, "header fields impossible", 0);
    // One extra element lets a block number serve as the index; element 0, the header block, is
    // never marked.
    k.seen.assign(static_cast<size_t>(header.highest) + 1, 0);
    k.levels.assign(static_cast<size_t>(header.height), {});
    if (header.root != 0) {
        if (!visit(k, header.root, 1, Bound{}, Bound{})) return false;
        for (size_t level = 0; level < k.levels.size(); ++level)
            if (!check_chain(k, k.levels[level], level == 0 ? "leaf" : "level")) return false;
        if (k.levels[0].front() != header.first_leaf || k.levels[0].back() != header.last_leaf)
            return fault(k, "header's first or last leaf wrong", header.first_leaf);
        if (k.levels.back().size() != 1) return fault(k, "more than one root", header.root);
    }
    int32_t page = header.free_head;
    for (int32_t steps = 0; page != 0; ++steps) {
        if (page < 1 || page > header.highest) return fault(k, "free list leaves the file", page);
        // This also ends a circular list, since a page met again is already marked.
        if (k.seen[static_cast<size_t>(page)]) return fault(k, "free page in use or listed twice", page);
        k.seen[static_cast<size_t>(page)] = 1;
        uint8_t* data = block_fix(k.tree->file, page);
        if (!data) return fault(k, "free page cannot be read", page);
        // Both fields are read before the release, after which the buffer may no longer be used.
        int32_t kind = get_i32(data + PG_KIND), next = get_i32(data + PG_PREV);
        block_release(data, RELEASE_CLEAN);
        if (kind != PG_FREED) return fault(k, "free page not marked free", page);
        page = next;
    }
    // With highest 5, tree pages 1, 2 and 4 and free page 5, block 3 is reported.
    for (int32_t block_number = 1; block_number <= header.highest; ++block_number)
        if (!k.seen[static_cast<size_t>(block_number)])
            return fault(k, "block neither in the tree nor free", block_number);
    int count = 0;
    TreeCursor* const* cursors = tree_cursors(&count);
    for (int i = 0; i < count; ++i) {
        // The list covers cursors on other open trees as well, whose page numbers mean nothing
        // here.
        if (cursors[i]->tree != k.tree) continue;
        if (!check_cursor_position(k, cursors[i]->state, cursors[i]->page, cursors[i]->slot) ||
            !check_cursor_position(k, cursors[i]->saved_state, cursors[i]->saved_page, cursors[i]->saved_slot))
            return false;
    }
    return true;
}

}  // namespace

// The cursor must be non-null and have a tree, as both are used unchecked. Its compare function
// orders the whole file, so it must be the one the entries were stored under. problem may be null;
// otherwise it is overwritten even on success, then with an empty string.
bool tree_check(TreeCursor* cursor, std::string* problem) {
    Checker k;
    k.tree = cursor->tree;
    k.compare = cursor->compare;
    k.header = cursor->tree->header;
    bool ok = run(k);
    if (problem) *problem = k.problem;
    return ok;
}
