#include "engine/recover/TableTree.h"

#include "engine/DbFile.h"
#include "engine/PageLayout.h"

#include <algorithm>

namespace kestrova::recover {

namespace {

// The longest payload gathered from overflow pages.
constexpr int64_t kMaxGathered = int64_t{1} << 26;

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
    while (!stack.empty()) {
        const Subtree st = stack.back();
        stack.pop_back();
        if (st.page != 0 && st.page <= n && seen[st.page]) {
            whole = false; // a loop, or a page two trees claim
            continue;
        }
        const int hdr = st.page == 1 ? 100 : 0;
        const bool readable = st.page != 0 && st.page <= n && pages.page(st.page, page);
        const uint8_t type = readable ? page[static_cast<size_t>(hdr)] : 0;
        if (type != engine::layout::kLeafTablePage && type != engine::layout::kInteriorTablePage) {
            whole = false;
            if (walk.missing && st.first <= st.last)
                walk.missing(st.first, st.last);
            continue;
        }
        seen[st.page] = true;
        if (type == engine::layout::kLeafTablePage) {
            if (walk.leaf)
                walk.leaf(st.page, page);
            continue;
        }
        // The children left to right; pushed right to left, so that the leaves come in order.
        children.clear();
        const int cells = static_cast<int>(engine::DbFile::loadU16(page.data() + hdr + 3));
        int64_t from = st.first;
        for (int k = 0; k < cells && hdr + 12 + 2 * k + 2 <= usable; ++k) {
            const int off =
                static_cast<int>(engine::DbFile::loadU16(page.data() + hdr + 12 + 2 * k));
            uint64_t key = 0;
            if (off + 5 > usable ||
                readVarint64(page.data() + off + 4, page.data() + usable, key) == 0) {
                whole = false;
                continue;
            }
            const int64_t last = std::min(st.last, static_cast<int64_t>(key));
            children.push_back({engine::DbFile::loadU32(page.data() + off), from, last});
            if (last < INT64_MAX)
                from = std::max(from, last + 1);
        }
        children.push_back({engine::DbFile::loadU32(page.data() + hdr + 8), from, st.last});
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
        const int hdr = pageNo == 1 ? 100 : 0;
        const uint8_t* p = page.data();
        const int cells = static_cast<int>(engine::DbFile::loadU16(p + hdr + 3));
        for (int k = 0; k < cells && hdr + 8 + 2 * k + 2 <= usable; ++k) {
            const int off = static_cast<int>(engine::DbFile::loadU16(p + hdr + 8 + 2 * k));
            const uint8_t* end = p + usable;
            uint64_t size = 0, rowid = 0;
            const int n1 = off < usable ? readVarint64(p + off, end, size) : 0;
            const int n2 = n1 ? readVarint64(p + off + n1, end, rowid) : 0;
            // A payload longer than the database is damage.
            if (n2 == 0 || size > static_cast<uint64_t>(std::min(kMaxGathered, pages.size())))
                continue;
            const int64_t local = localPayload(static_cast<int64_t>(size), usable);
            const uint8_t* body = p + off + n1 + n2;
            if (body + local > end)
                continue;
            int64_t have = local;
            if (local < static_cast<int64_t>(size) && body + local + 4 <= end) {
                // The rest from the overflow chain, as far as it can be read.
                payload.assign(body, body + local);
                uint32_t next = engine::DbFile::loadU32(body + local);
                while (next != 0 &&
                       static_cast<int64_t>(payload.size()) < static_cast<int64_t>(size) &&
                       overflowBudget-- > 0 && pages.page(next, overflow)) {
                    const int64_t take =
                        std::min<int64_t>(usable - 4, static_cast<int64_t>(size) -
                                                          static_cast<int64_t>(payload.size()));
                    payload.insert(payload.end(), overflow.begin() + 4,
                                   overflow.begin() + 4 + take);
                    next = engine::DbFile::loadU32(overflow.data());
                }
                body = payload.data();
                have = static_cast<int64_t>(payload.size());
            }
            // The record header: its length, then a serial type per column.
            uint64_t hdrLen = 0;
            const int n3 = readVarint64(body, body + have, hdrLen);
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
                const int n = more ? readVarint64(q, hdrEnd, t) : 0;
                more = n > 0;
                q += n;
                const int64_t w = more ? serialWidth(t) : 0;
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
