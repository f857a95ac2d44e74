// The compact form the recovery keeps found rows in: every kept value and the rowid come back
// as they went in, the columns not kept read as NULL.
#include "engine/recover/Rebuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rc = kestrova::recover;

namespace {

// Each helper builds a Value of one type, setting its type tag and the one field that type uses.
rc::Value integer(int64_t i) {
    rc::Value v;
    v.type = rc::Value::Type::Int;
    v.i = i;
    return v;
}
rc::Value real(double r) {
    rc::Value v;
    v.type = rc::Value::Type::Real;
    v.r = r;
    return v;
}
rc::Value text(std::string s) {
    rc::Value v;
    v.type = rc::Value::Type::Text;
    v.s = std::move(s);
    return v;
}

// A nullopt rowid stands for a record without one; the packed form must give back nullopt, not a
// zero.
struct Case {
    const char* what;
    std::optional<int64_t> rowid;
    std::vector<rc::Value> cols;
};

} // namespace

TEST(PackedRecord, GivesBackEveryValueAndTheRowid) {
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    // Three hundred columns set only at 0, 129 and 299 (the case name points to column numbers
    // past 128); every other column stays a default Value and must come back as one.
    std::vector<rc::Value> wide(300);
    wide[0] = integer(1);
    wide[129] = text("past one byte of column number");
    wide[299] = integer(-129);
    const Case cases[] = {
        {"no rowid, nothing kept", std::nullopt, {}},
        {"integers at the ends of their range",
         7,
         {integer(0), integer(-1), integer(lo), integer(hi)}},
        {"negative and extreme rowids", lo, {integer(63), integer(64), integer(-64), integer(-65)}},
        {"the largest rowid", hi, {text("x")}},
        {"texts empty, long and with a NUL",
         -5,
         {text(""), text(std::string(200, 'a')), text(std::string("a\0b", 3)), text("Zoë")}},
        {"reals", 1, {real(0.5), real(-1e300), real(std::numeric_limits<double>::infinity())}},
        {"nulls between values", 2, {rc::Value{}, integer(5), rc::Value{}, text("t")}},
        {"more than 128 columns", 3, wide},
    };
    // Each case is packed whole, then read back: the rowid, every column by index, and one index
    // past the last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rc::Record rec;
        rec.rowid = c.rowid;
        rec.cols = c.cols;
        const rc::PackedRecord packed(rec);
        EXPECT_EQ(packed.rowid(), c.rowid);
        for (size_t k = 0; k < c.cols.size(); ++k)
            EXPECT_EQ(packed.column(static_cast<int>(k)), c.cols[k]) << "column " << k;
        // Asking for a column past the record's count reads as NULL.
        EXPECT_TRUE(packed.column(static_cast<int>(c.cols.size())).isNull());
    }
}

TEST(PackedRecord, KeepsOnlyTheColumnsAskedForAndNoBlob) {
    rc::Record rec;
    rec.cols = {integer(1), text("kept"), text("dropped"), integer(4)};
    rc::Value blob;
    blob.type = rc::Value::Type::Blob;
    blob.s = "\x01\x02";
    rec.cols.push_back(blob);
    // The mask asks for columns 1, 3 and 4, but column 4 is a blob: it reads back NULL like the
    // columns not asked for.
    const rc::PackedRecord packed(rec, {false, true, false, true, true});
    // The record's rowid was never set, so the packed rowid is empty.
    EXPECT_FALSE(packed.rowid());
    EXPECT_TRUE(packed.column(0).isNull());
    EXPECT_EQ(packed.column(1), text("kept"));
    EXPECT_TRUE(packed.column(2).isNull());
    EXPECT_EQ(packed.column(3), integer(4));
    EXPECT_TRUE(packed.column(4).isNull());
}
