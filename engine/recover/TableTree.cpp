#include "engine/recover/TableTree.h"

#include "engine/FormatRead.h"

#include <algorithm>

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

// The longest payload gathered from overflow pages.
constexpr int64_t kMaxGathered = layout::kMaxCellPayload;

} // namespace

bool walkTable(const CurrentPages& pages, uint32_t root, const TreeWalk& walk) {
    const int64_t n = pages.pages();
    const int usable = pages.usableSize();
    std::vector<bool> ownSeen;
    std::vector<bool>& seen = walk.seen ? *walk.seen : ownSeen;
    if (seen.size() < static_cast<size_t>(n) + 1)
        seen.resize(static_cast<size_t>(n) + 1, false);
    struct Subtree {
        uint32_t page;
        int64_t first, last; // the rowids it may hold
    };
    bool whole = true;
    std::vector<Subtree> stack = {{root, INT64_MIN, INT64_MAX}};
    std::vector<uint8_t> page;
    std::vector<Subtree> children;
    PageReadAhead reader(pages);
    while (!stack.empty()) {
        const Subtree st = stack.back();
        stack.pop_back();
        if (st.page != 0 && st.page <= n && seen[st.page]) {
            whole = false; // a loop, or a page two trees claim
            continue;
        }
        const bool readable = st.page != 0 && st.page <= n && reader.page(st.page, page);
        layout::PageHeader h;
        const uint8_t type =
            readable && layout::decodePageHeader(page.data(), st.page, usable, h) ? h.type : 0;
        if (type != layout::kLeafTablePage && type != layout::kInteriorTablePage) {
            whole = false;
            if (walk.missing && st.first <= st.last)
                walk.missing(st.first, st.last);
            continue;
        }
        seen[st.page] = true;
        if (type == layout::kLeafTablePage) {
            if (walk.leaf)
                walk.leaf(st.page, page);
            continue;
        }
        // The children left to right; pushed right to left, so that the leaves come in order.
        children.clear();
        int64_t from = st.first;
        for (int k = 0; k < h.cellCount; ++k) {
            const int off = h.cellOffset(page.data(), k);
            if (off < 0)
                break;
            // The left child, then the largest rowid under it.
            uint64_t key = 0;
            if (off + layout::kChildPageSize + 1 > usable ||
                layout::readVarint(page.data() + off + layout::kChildPageSize, page.data() + usable,
                                   key) == 0) {
                whole = false;
                continue;
            }
            const int64_t last = std::min(st.last, static_cast<int64_t>(key));
            children.push_back(
                {layout::loadU32(page.data() + off + layout::kLeftChild), from, last});
            if (last < INT64_MAX)
                from = std::max(from, last + 1);
        }
        children.push_back({h.rightChild, from, st.last});
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return whole;
}

bool forEachRow(const CurrentPages& pages, uint32_t root, const std::vector<int>& columns,
                const std::function<void(const Record& rec)>& row,
                const std::atomic<bool>* cancel) {
    const int usable = pages.usableSize();
    const int wantedEnd =
        columns.empty() ? 0 : *std::max_element(columns.begin(), columns.end()) + 1;
    std::vector<char> wanted(static_cast<size_t>(wantedEnd), 0);
    for (int c : columns) {
        if (c >= 0)
            wanted[static_cast<size_t>(c)] = 1;
    }
    Record rec;
    std::vector<uint8_t> payload, overflow;
    bool stopped = false;
    // Overflow pages read in all: every page of the database twice over at most, however the
    // chains loop or share pages.
    int64_t overflowBudget = 2 * std::max<int64_t>(pages.pages(), 1);
    TreeWalk walk;
    walk.leaf = [&](uint32_t pageNo, const std::vector<uint8_t>& page) {
        if (stopped || (cancel != nullptr && cancel->load(std::memory_order_relaxed))) {
            stopped = true;
            return;
        }
        const uint8_t* p = page.data();
        layout::PageHeader h;
        layout::decodePageHeader(p, pageNo, usable, h);
        for (int k = 0; k < h.cellCount; ++k) {
            const int off = h.cellOffset(p, k);
            if (off < 0)
                break;
            const uint8_t* end = p + usable;
            layout::TableLeafCell cell;
            // A payload longer than the database is damage.
            if (!layout::readTableLeafCell(p, off, usable, usable, cell) ||
                cell.payload > static_cast<uint64_t>(std::min(kMaxGathered, pages.size())))
                continue;
            const uint64_t size = cell.payload;
            const uint64_t rowid = cell.rowid;
            const int64_t local = cell.local;
            const uint8_t* body = p + cell.payloadAt;
            if (body + local > end)
                continue;
            int64_t have = local;
            if (cell.overflows() && cell.end() <= usable) {
                // The rest from the overflow chain, as far as it can be read.
                layout::gatherPayload(
                    body, local, layout::loadU32(body + local), static_cast<int64_t>(size), usable,
                    overflowBudget,
                    [&](uint32_t next, std::vector<uint8_t>& out) { return pages.page(next, out); },
                    payload, overflow);
                body = payload.data();
                have = static_cast<int64_t>(payload.size());
            }
            // The record header: its length, then a serial type per column.
            uint64_t hdrLen = 0;
            const int n3 = layout::readVarint(body, body + have, hdrLen);
            if (n3 == 0 || hdrLen > static_cast<uint64_t>(have))
                continue;
            // The serial types and the values side by side, only as far as the last column
            // wanted; columns past the record's own stay NULL.
            rec.rowid = static_cast<int64_t>(rowid);
            rec.cols.resize(static_cast<size_t>(wantedEnd));
            const uint8_t* q = body + n3;
            const uint8_t* hdrEnd = body + hdrLen;
            int64_t at = static_cast<int64_t>(hdrLen);
            bool more = true;
            for (size_t c = 0; c < static_cast<size_t>(wantedEnd); ++c) {
                uint64_t t = 0;
                const int n = more ? layout::readVarint(q, hdrEnd, t) : 0;
                more = n > 0;
                q += n;
                const int64_t w = more ? layout::serialWidth(t) : 0;
                if (wanted[c]) {
                    const bool inside = more && w >= 0 && at + w <= have;
                    decodeValue(inside ? t : 0, body + (inside ? at : 0), rec.cols[c]);
                }
                at += std::max<int64_t>(w, 0);
            }
            row(rec);
        }
    };
    const bool whole = walkTable(pages, root, walk);
    return whole && !stopped;
}

} // namespace kestrova::recover
