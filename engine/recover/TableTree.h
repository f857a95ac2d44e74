// A table's b-tree in the database's current state, read from its pages directly: an interior
// table page holds cells of a left child page and the largest rowid under it, then the
// right-most child in its header; a leaf table page holds the rows, in rowid order.
#pragma once

#include "engine/recover/CurrentPages.h"
#include "engine/recover/Values.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::recover {

struct TreeWalk {
    // A leaf page the tree reaches, with its bytes.
    std::function<void(uint32_t pageNo, const std::vector<uint8_t>& page)> leaf;
    // The rowids [first, last] the tree puts on a page that is missing or no b-tree page.
    std::function<void(int64_t first, int64_t last)> missing;
    // Pages already taken by another tree, or by this one (a loop): they are not read again.
    std::vector<bool>* seen = nullptr;
};

// Walks the tree from `root`, leaves in rowid order. False when a page of it is missing, no
// b-tree page or reached twice (the tree is then not read in full).
bool walkTable(const CurrentPages& pages, uint32_t root, const TreeWalk& walk);

// Calls `row` for every row of the table whose tree starts at `root`, in rowid order, with the
// columns `columns` decoded into `rec.cols` (at their own index; the others NULL; those a short
// record lacks NULL). False when the tree is not read in full or `cancel` became true.
bool forEachRow(const CurrentPages& pages, uint32_t root, const std::vector<int>& columns,
                const std::function<void(const Record& rec)>& row,
                const std::atomic<bool>* cancel = nullptr);

} // namespace kestrova::recover
