#include "engine/Carve.h"

#include "engine/DbFile.h"
#include "engine/FormatRead.h"
#include "engine/PageMap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace kestrova::engine {

ScratchBuffer::ScratchBuffer() : data_(kSize, 0) {}

void ScratchBuffer::clearFrom(int64_t len) {
    if (dirty_ > len)
        std::memset(data_.data() + len, 0, static_cast<size_t>(dirty_ - len));
    dirty_ = len;
}

void ScratchBuffer::load(const DbFile& file, int64_t pos, int64_t len) {
    len = std::clamp<int64_t>(len, 0, kSize);
    clearFrom(len);
    file.readAt(pos, data_.data(), len);
}

void ScratchBuffer::loadBytes(const uint8_t* bytes, int64_t len) {
    len = std::clamp<int64_t>(len, 0, kSize);
    clearFrom(len);
    if (len > 0)
        std::memcpy(data_.data(), bytes, static_cast<size_t>(len));
}

CarveStart freeblockCarveStart(int64_t freeblockSize, uint8_t b) {
    // Past the freeblock header; a header-length byte is skipped too.
    constexpr int64_t kHeader = layout::kFreeblockHeaderSize;
    if (b < kLastNumericSerialType)
        return {kHeader, freeblockSize - kHeader};
    return {kHeader + 1, freeblockSize - kHeader - 1};
}

namespace {

// Walks a record inside a freeblock. Returns the position just past it, or -1 when the
// record does not fit: it stops once the walk reaches L before the last column, and drops
// a record whose last column ends past L.
int64_t walkInFreeblock(ColumnWalk& walk, int64_t p, int64_t L, int C) {
    for (int j = 0; j < C; ++j) {
        walk.step();
        const int64_t E = p + walk.total();
        if (j < C - 1 ? E >= L : E > L)
            return -1;
    }
    return p + walk.total();
}

// One record of a freeblock: where it ends and its target columns' bytes.
template <int N> struct FreeblockRecord {
    int64_t end = -1;      // -1: the record does not fit, and the freeblock ends here
    bool valuesOk = false; // every target's bytes lie inside the buffer
    std::string_view values[N];
};

// Walks the record at p. Most records have one-byte serial types only: those are summed at
// once (the running end only grows, so the checks after every column reduce to the checks
// after the last two); any other record goes through the column walk.
template <int N>
FreeblockRecord<N> walkFreeblockRecord(ByteView buf, int64_t p, int64_t L, int C,
                                       const int (&targets)[N]) {
    FreeblockRecord<N> r;
    bool targetsInRecord = true;
    for (int k = 0; k < N; ++k)
        targetsInRecord = targetsInRecord && targets[k] >= 0 && targets[k] < C;
    if (targetsInRecord && p >= 0 && p + C <= buf.size) {
        const uint8_t* t = buf.data + p;
        const auto& width = kSingleByteWidths.width;
        // The targets in column order: the running sum of widths passes each of them once.
        int order[N];
        for (int k = 0; k < N; ++k) {
            int at = k;
            while (at > 0 && targets[order[at - 1]] > targets[k]) {
                order[at] = order[at - 1];
                --at;
            }
            order[at] = k;
        }
        // `high` collects the types' top bits: a type of more than one byte rules the sums out.
        uint32_t high = t[C - 1];
        int64_t widths = 0;
        int64_t offsets[N];
        int j = 0;
        for (int k = 0; k < N; ++k) {
            for (; j < targets[order[k]]; ++j) {
                high |= t[j];
                widths += width[t[j] & 0x7F];
            }
            offsets[order[k]] = widths;
        }
        for (; j < C - 1; ++j) {
            high |= t[j];
            widths += width[t[j] & 0x7F];
        }
        if ((high & 0x80) == 0) {
            if (C > 1 && p + (C - 1) + widths >= L)
                return r;
            const int64_t end = p + C + widths + width[t[C - 1]];
            if (end > L)
                return r;
            r.end = end;
            r.valuesOk = true;
            for (int k = 0; k < N; ++k) {
                const int64_t begin = p + C + offsets[k];
                const int64_t length = width[t[targets[k]]];
                if (begin + length > buf.size) {
                    r.valuesOk = false;
                    break;
                }
                r.values[k] = std::string_view(reinterpret_cast<const char*>(buf.data) + begin,
                                               static_cast<size_t>(length));
            }
            return r;
        }
    }
    ColumnWalk walk(buf, p, targets, N);
    r.end = walkInFreeblock(walk, p, L, C);
    if (r.end >= 0) {
        r.valuesOk = true;
        for (int k = 0; k < N && r.valuesOk; ++k)
            r.valuesOk = walk.value(k, r.values[k]);
    }
    return r;
}

// Walks a record in an unallocated area; the walk stops before a column once the running
// total is no longer below the whole area length. Returns true when every column was walked.
bool walkInArea(ColumnWalk& walk, int64_t A, int C) {
    for (int j = 0; j < C; ++j) {
        if (walk.total() >= A)
            return false;
        walk.step();
    }
    return true;
}

} // namespace

void carveContactFreeblock(ByteView buf, int64_t L, int P, int Q, int C, CarvedContacts& out) {
    if (L <= 0 || C < 1)
        return;
    const int targets[2] = {P, Q};
    int64_t p = 0;
    while (true) {
        const FreeblockRecord<2> r = walkFreeblockRecord(buf, p, L, C, targets);
        const int64_t E = r.end;
        if (E < 0)
            return;
        if (r.valuesOk)
            out.add(r.values[0], r.values[1]);
        // The four bytes after a record are the next cell's payload-length and rowid
        // varints; the byte after them is a serial type when below C, else the header length.
        const int64_t next = E + layout::kCellPrefixSize;
        const uint8_t x = buf.at(next);
        p = x < C ? next : next + 1;
        if (p >= L)
            return;
    }
}

void carveContactArea(ByteView buf, int64_t A, int P, int Q, int C, int K, CarvedContacts& out) {
    if (A <= 0 || C < 1 || K < 0)
        return;
    const int targets[2] = {P, Q};
    int64_t g = 0;
    int64_t small = 0; // the bytes from g up to here are all numeric serial types
    while (g < A) {
        if (g + K >= A)
            break;
        // A candidate needs K numeric serial types at g. A larger byte among them rules out
        // every start up to it as well, so the scan goes on after it.
        small = std::max(small, g);
        while (small < g + K && buf.at(small) <= kLastNumericSerialType)
            ++small;
        if (small < g + K) {
            g = small + 1;
            continue;
        }
        if (checkDataType(buf.at(g + K)) != kClassText) {
            // When the eight bytes from g + K on are all numeric types, none of them is a text
            // type, and the next eight starts fail alike (zeroed stretches are common).
            uint64_t word = ~uint64_t{0};
            if (g + K + 8 <= buf.size)
                std::memcpy(&word, buf.data + g + K, 8);
            g += (word & 0xF8F8F8F8F8F8F8F8ull) == 0 ? 8 : 1;
            continue;
        }
        ColumnWalk walk(buf, g, targets, 2);
        if (walkInArea(walk, A, C)) {
            std::string_view id, value;
            if (walk.value(0, id) && walk.value(1, value))
                out.add(id, value);
        }
        const int64_t T = walk.total();
        g += (T < A && T > 0) ? T : 1;
    }
}

void carveSmsFreeblock(ByteView buf, int64_t L, int A, int P, int B, int C,
                       std::vector<CarvedMessage>& out) {
    if (L <= 0 || C < 1)
        return;
    const int targets[3] = {A, P, B};
    int64_t p = 0;
    while (true) {
        const FreeblockRecord<3> r = walkFreeblockRecord(buf, p, L, C, targets);
        const int64_t E = r.end;
        if (E < 0)
            return;
        if (r.valuesOk)
            out.push_back(CarvedMessage{std::string(r.values[0]), std::string(r.values[1]),
                                        std::string(r.values[2])});
        // Unlike the contacts carver, a byte equal to C still counts as a serial type here.
        const int64_t next = E + layout::kCellPrefixSize;
        const uint8_t x = buf.at(next);
        p = x <= C ? next : next + 1;
        if (p >= L)
            return;
    }
}

void carveSmsArea(ByteView buf, int64_t S, int A, int P, int B, int C, int bodyColumn,
                  std::vector<CarvedMessage>& out) {
    if (S <= 0 || C < 1 || bodyColumn < 0)
        return;
    // A candidate's serial types: numeric ones at 0 and 1, a text type at the address's usual
    // position 2, numeric ones from 3 to 9, and a text type at the body's position; the bytes
    // between 9 and the body are not tested. A candidate needs 12 bytes of the area.
    constexpr int kAddressAt = 2;
    constexpr int kLastNumericAt = 9;
    constexpr int64_t kCandidateBytes = 12;
    const auto numeric = [&](int64_t i) { return buf.at(i) <= kLastNumericSerialType; };
    const int targets[3] = {A, P, B};
    int64_t g = 0;
    while (g < S) {
        if (S - g < kCandidateBytes)
            break;
        bool ok =
            numeric(g) && numeric(g + 1) && checkDataType(buf.at(g + kAddressAt)) == kClassText;
        for (int i = kAddressAt + 1; ok && i <= kLastNumericAt; ++i)
            ok = numeric(g + i);
        if (!ok || checkDataType(buf.at(g + bodyColumn)) != kClassText) {
            ++g;
            continue;
        }
        ColumnWalk walk(buf, g, targets, 3);
        if (walkInArea(walk, S, C)) {
            CarvedMessage m;
            if (walk.value(0, m.address) && walk.value(1, m.person) && walk.value(2, m.body))
                out.push_back(std::move(m));
        }
        const int64_t T = walk.total();
        g += (T < S && T > 0) ? T : 1;
    }
}

LeafCarver::LeafCarver(const DbFile& file, int32_t pageSize)
    : file_(file), pageSize_(pageSize), passed_(static_cast<size_t>(pageSize), 0) {}

const std::vector<uint32_t>& LeafCarver::freeblockChain(uint32_t page) {
    using namespace layout;
    ++chainNumber_;
    chain_.clear();
    const int64_t start = pagePosition(page, pageSize_);
    PageHeader h;
    readPageHeader(file_, start, 0, pageSize_, h);
    uint32_t f = static_cast<uint32_t>(h.firstFreeblock);
    while (f != 0) {
        if (static_cast<int64_t>(f) + kFreeblockHeaderSize > pageSize_ ||
            passed_[f] == chainNumber_)
            break;
        passed_[f] = chainNumber_;
        chain_.push_back(f);
        f = file_.readU16(start + f + kFreeblockNext);
    }
    return chain_;
}

template <typename Carve> void LeafCarver::forEachFreeblock(uint32_t page, Carve carve) {
    using namespace layout;
    const int64_t start = pagePosition(page, pageSize_);
    // The page's bytes where the file keeps them loaded; a freeblock whose carve reaches past
    // the page is read through the file.
    const uint8_t* inPage = file_.view(start, pageSize_);
    for (uint32_t f : freeblockChain(page)) {
        const bool headerInPage =
            inPage != nullptr && int64_t{f} + kFreeblockHeaderSize + 1 <= pageSize_;
        const int64_t size = headerInPage ? loadU16(inPage + f + kFreeblockSize)
                                          : file_.readU16(start + f + kFreeblockSize);
        const uint8_t b =
            headerInPage ? inPage[f + kFreeblockHeaderSize]
                         : static_cast<uint8_t>(file_.readU8(start + f + kFreeblockHeaderSize));
        const CarveStart cs = freeblockCarveStart(size, b);
        if (cs.length <= 0)
            continue;
        // A record is only taken when it ends within the L bytes, and bytes past them read as
        // zero, so the bytes can be carved where the file keeps them.
        if (headerInPage && int64_t{f} + cs.offset + cs.length <= pageSize_) {
            carve(ByteView{inPage + f + cs.offset, cs.length}, cs.length);
        } else if (const uint8_t* bytes = file_.view(start + f + cs.offset, cs.length)) {
            carve(ByteView{bytes, cs.length}, cs.length);
        } else {
            scratch_.load(file_, start + f + cs.offset, cs.length);
            carve(scratch_.view(), cs.length);
        }
    }
}

template <typename Carve> void LeafCarver::unallocatedArea(uint32_t page, Carve carve) {
    using namespace layout;
    // The area lies between the cell pointer array and the cell content area.
    const int64_t start = pagePosition(page, pageSize_);
    PageHeader h;
    readPageHeader(file_, start, 0, pageSize_, h);
    const int64_t areaStart = kLeafHeaderSize + int64_t{kCellPointerSize} * h.cellCount;
    const int64_t length = h.contentStart - areaStart;
    if (length <= 0)
        return;
    scratch_.load(file_, start + areaStart, length);
    carve(scratch_.view(), length);
}

void LeafCarver::carveContacts(uint32_t page, const ContactColumns& c,
                               CarvedContacts& freeblockRows, CarvedContacts& areaRows) {
    forEachFreeblock(page, [&](ByteView bytes, int64_t L) {
        carveContactFreeblock(bytes, L, c.rawContactId, c.data1, c.count, freeblockRows);
    });
    unallocatedArea(page, [&](ByteView bytes, int64_t A) {
        carveContactArea(bytes, A, c.rawContactId, c.data1, c.count, c.data1, areaRows);
    });
}

void LeafCarver::carveMessages(uint32_t page, const MessageColumns& c,
                               std::vector<CarvedMessage>& freeblockRows,
                               std::vector<CarvedMessage>& areaRows) {
    forEachFreeblock(page, [&](ByteView bytes, int64_t L) {
        carveSmsFreeblock(bytes, L, c.address, c.person, c.body, c.count, freeblockRows);
    });
    unallocatedArea(page, [&](ByteView bytes, int64_t S) {
        carveSmsArea(bytes, S, c.address, c.person, c.body, c.count, c.body, areaRows);
    });
}

namespace {

bool validColumns(int count, std::initializer_list<int> positions) {
    if (count < 1)
        return false;
    for (int p : positions) {
        if (p < 0 || p >= count)
            return false;
    }
    return true;
}

void appendRows(CarvedContacts& to, const CarvedContacts& from, size_t begin, size_t end) {
    to.append(from, begin, end);
}

void appendRows(std::vector<CarvedMessage>& to, const std::vector<CarvedMessage>& from,
                size_t begin, size_t end) {
    to.insert(to.end(), from.begin() + static_cast<ptrdiff_t>(begin),
              from.begin() + static_cast<ptrdiff_t>(end));
}

// Where one carved leaf's rows lie in the freeblock rows and in the area rows.
struct CarvedLeaf {
    uint32_t page;
    size_t freeblockBegin, freeblockEnd;
    size_t areaBegin, areaEnd;
};

// Walks the table's b-tree and carves each leaf once with `carveLeaf(page, freeblockRows,
// areaRows)`, then puts the rows into the order carveContactTable gives.
template <typename Rows, typename CarveLeaf>
Rows carveTable(const DbFile& file, int32_t pageSize, int64_t root, CarveLeaf carveLeaf) {
    // Leaves come level by level, each level in page order; in a sound tree all leaves lie on
    // one level and their rows come in page order already.
    TreeWalk walk(file, pageSize, root);
    std::vector<uint32_t> leafPages;
    std::vector<bool> carved(static_cast<size_t>(file.size() / pageSize + 2), false);
    std::vector<CarvedLeaf> leaves;
    Rows rows, areaRows;
    uint32_t page;
    while (walk.next(page)) {
        leafPages.push_back(page);
        if (carved[page])
            continue; // a leaf reached again gives the rows of its first visit
        carved[page] = true;
        CarvedLeaf leaf{page, rows.size(), 0, areaRows.size(), 0};
        carveLeaf(page, rows, areaRows);
        leaf.freeblockEnd = rows.size();
        leaf.areaEnd = areaRows.size();
        leaves.push_back(leaf);
    }

    const auto byPage = [](const CarvedLeaf& a, const CarvedLeaf& b) { return a.page < b.page; };
    if (!std::is_sorted(leaves.begin(), leaves.end(), byPage)) {
        // Leaves on several levels of a damaged tree: freeblock rows into page order.
        std::stable_sort(leaves.begin(), leaves.end(), byPage);
        Rows ordered;
        for (const CarvedLeaf& leaf : leaves)
            appendRows(ordered, rows, leaf.freeblockBegin, leaf.freeblockEnd);
        rows = std::move(ordered);
    }
    // Then the area rows, once for every time a leaf was reached.
    std::sort(leafPages.begin(), leafPages.end());
    size_t k = 0;
    for (uint32_t listed : leafPages) {
        while (k < leaves.size() && leaves[k].page < listed)
            ++k;
        if (k < leaves.size())
            appendRows(rows, areaRows, leaves[k].areaBegin, leaves[k].areaEnd);
    }
    return rows;
}

} // namespace

CarvedContacts carveContactTable(const DbFile& file, int32_t pageSize, int64_t root,
                                 const ContactColumns& c) {
    if (!validColumns(c.count, {c.rawContactId, c.data1}))
        return {};
    LeafCarver carver(file, pageSize);
    return carveTable<CarvedContacts>(
        file, pageSize, root,
        [&](uint32_t page, CarvedContacts& freeblockRows, CarvedContacts& areaRows) {
            carver.carveContacts(page, c, freeblockRows, areaRows);
        });
}

std::vector<CarvedMessage> carveMessageTable(const DbFile& file, int32_t pageSize, int64_t root,
                                             const MessageColumns& c) {
    if (!validColumns(c.count, {c.address, c.person, c.body}))
        return {};
    LeafCarver carver(file, pageSize);
    return carveTable<std::vector<CarvedMessage>>(
        file, pageSize, root,
        [&](uint32_t page, std::vector<CarvedMessage>& freeblockRows,
            std::vector<CarvedMessage>& areaRows) {
            carver.carveMessages(page, c, freeblockRows, areaRows);
        });
}

} // namespace kestrova::engine
