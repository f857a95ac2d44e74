// The walk over a table's b-tree: from its root page down to its leaf pages, read as raw
// bytes (layout in PageLayout.h).
#pragma once

#include "engine/DbFile.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace kestrova::engine {

// Yields the leaf pages of the table rooted at `root`, one level of the tree at a time and
// each level in ascending page order, so that the file is read forward, block by block. A
// leaf reached twice comes twice.
//
// A damaged tree ends its branch instead of leading the walk astray: a page that is neither
// an interior nor a leaf table page, a page outside the file, and an interior page reached
// again (a cycle, or a subtree shared by two parents) add nothing.
class TreeWalk {
public:
    TreeWalk(const DbFile& file, int32_t pageSize, int64_t root);

    // The next leaf page; false when the walk is done. The leaf's page is loaded in the file
    // until the next call.
    bool next(uint32_t& leaf);

private:
    bool inFile(int64_t page) const;
    // Loads the pages of the current level that lie in the block of level_[at_].
    void loadBlock();
    // Reads the page's type; an interior page met for the first time adds its children to
    // the next level. True for a leaf table page.
    bool visit(int64_t page);

    const DbFile& file_;
    int32_t pageSize_;
    std::vector<int64_t> level_;
    std::vector<int64_t> next_;
    size_t at_ = 0;
    size_t loadedTo_ = 0; // pages of level_ before this index lie in blocks already loaded
    std::unordered_set<uint32_t> expanded_;
    std::vector<uint8_t> pageCopy_;
};

} // namespace kestrova::engine
