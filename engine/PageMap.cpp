#include "engine/PageMap.h"

#include "engine/FormatRead.h"

#include <algorithm>

namespace kestrova::engine {

using namespace layout;

TreeWalk::TreeWalk(const DbFile& file, int32_t pageSize, int64_t root)
    : file_(file), pageSize_(pageSize), level_{root} {}

bool TreeWalk::inFile(int64_t page) const {
    return page >= 1 && page <= 0xFFFFFFFFll && pagePosition(page, pageSize_) < file_.size();
}

bool TreeWalk::next(uint32_t& leaf) {
    while (true) {
        if (at_ == level_.size()) {
            if (next_.empty())
                return false;
            level_.swap(next_);
            next_.clear();
            std::sort(level_.begin(), level_.end());
            at_ = loadedTo_ = 0;
        }
        if (at_ == loadedTo_)
            loadBlock();
        const int64_t page = level_[at_++];
        if (visit(page)) {
            leaf = static_cast<uint32_t>(page);
            return true;
        }
    }
}

void TreeWalk::loadBlock() {
    const int64_t block = pagePosition(level_[at_], pageSize_) / DbFile::kBlockSize;
    std::vector<int64_t> positions;
    size_t end = at_;
    for (;
         end < level_.size() && pagePosition(level_[end], pageSize_) / DbFile::kBlockSize == block;
         ++end) {
        const int64_t pos = pagePosition(level_[end], pageSize_);
        if (inFile(level_[end]) && (positions.empty() || positions.back() != pos))
            positions.push_back(pos);
    }
    file_.loadPages(positions, pageSize_);
    loadedTo_ = end;
}

bool TreeWalk::visit(int64_t page) {
    if (!inFile(page))
        return false;
    const int64_t pos = pagePosition(page, pageSize_);
    const uint32_t type = file_.readU8(pos + kPageType);
    if (type == kLeafTablePage)
        return true;
    if (type != kInteriorTablePage || !expanded_.insert(static_cast<uint32_t>(page)).second)
        return false;
    // The page as loaded; a page that the end of the file cuts short is read with zeros.
    const uint8_t* p = file_.view(pos, pageSize_);
    if (p == nullptr) {
        pageCopy_.resize(static_cast<size_t>(pageSize_));
        file_.readAt(pos, pageCopy_.data(), pageSize_);
        p = pageCopy_.data();
    }
    // The walk takes a page's header from its first byte: page 1, whose first bytes are the
    // database header, is never one of its pages.
    PageHeader h;
    decodePageHeaderAt(p, 0, pageSize_, h);
    if (h.rightChild != 0)
        next_.push_back(h.rightChild);
    for (int k = 0; k < h.cellCount; ++k) {
        // The cell pointer array ends with the page; a cell's child pointer that reaches past
        // the page is read from the file.
        const int64_t cell = h.cellOffset(p, k);
        if (cell < 0)
            break;
        if (cell + kLeftChild + kChildPageSize <= pageSize_)
            next_.push_back(loadU32(p + cell + kLeftChild));
        else
            next_.push_back(file_.readU32(pos + cell + kLeftChild));
    }
    return false;
}

} // namespace kestrova::engine
