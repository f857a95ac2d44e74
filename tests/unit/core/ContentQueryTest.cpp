// The `content query` output parser on outputs a phone may print, hostile ones included,
// through a runner that answers each query from a table instead of a phone.
#include "app/core/ContentQuery.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

struct ParseCase {
    const char* name;
    std::string keysOutput; // the query of _id alone
    std::string textOutput; // the query of _id and name
    bool terminal;
    Rows want; // empty with `error` set: the read must fail
    const char* error;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentQueryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ContentQueryParse, ReadsEachValueIntoItsColumnOrFails) {
    const ParseCase& c = GetParam();
    const core::ContentQueryRunner run =
        [&c](const std::vector<std::string>& args) -> std::optional<std::string> {
        const std::string projection = args.at(3);
        std::string where;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--where")
                where = args[i + 1];
        if (where == "name IS NULL")
            return std::string(c.terminal ? "Row: 0 _id=2\r\n" : "Row: 0 _id=2\n");
        if (!where.empty())
            return std::string("No result found.\n");
        return projection == "_id" ? c.keysOutput : c.textOutput;
    };
    const core::ProviderTable t =
        core::readProviderTable(run, {"content://x/t", {"_id"}, {"name"}, "_id"}, c.terminal);
    if (*c.error) {
        EXPECT_NE(t.error.find(c.error), std::string::npos) << t.error;
        return;
    }
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.rows, c.want);
}

const std::string kKeys = "Row: 0 _id=1\nRow: 1 _id=2\nRow: 2 _id=3\n";

INSTANTIATE_TEST_SUITE_P(
    Outputs, ContentQueryParse,
    ::testing::Values(
        ParseCase{"SeparatorsNewlinesAndRowTextInValues", kKeys,
                  "Row: 0 _id=1, name=a, b=c\nRow: 1 x\nRow: 1 _id=2, name=NULL\n"
                  "Row: 2 _id=3, name=\n",
                  false, Rows{{"1", "a, b=c\nRow: 1 x"}, {"2", std::nullopt}, {"3", ""}}, ""},
        ParseCase{"TheWordNullAsTextWhereTheSelectionSaysNoNull", kKeys,
                  "Row: 0 _id=1, name=NULL\nRow: 1 _id=2, name=NULL\nRow: 2 _id=3, name=z\n", false,
                  Rows{{"1", "NULL"}, {"2", std::nullopt}, {"3", "z"}}, ""},
        ParseCase{"TerminalCrLfUndoneButACrOfTheValueKept", "Row: 0 _id=1\r\nRow: 1 _id=2\r\n",
                  "Row: 0 _id=1, name=a\r\r\nb\r\nRow: 1 _id=2, name=c\r\r\n", true,
                  Rows{{"1", "a\r\nb"}, {"2", "c\r"}}, ""},
        ParseCase{"ErrorWithStatusZero", "Error while accessing provider:x\njava.lang.X\n", "",
                  false, Rows{}, "Error while accessing provider:x"},
        ParseCase{"ErrorAfterTheRows", kKeys,
                  "Row: 0 _id=1, name=a\nError while accessing provider:x\nat y\n", false, Rows{},
                  "Error while accessing provider:x"},
        ParseCase{"NoResultFound", "No result found.\n", "", false, Rows{}, ""},
        ParseCase{"RowsChangedBetweenQueries", kKeys,
                  "Row: 0 _id=1, name=a\nRow: 1 _id=4, name=b\nRow: 2 _id=3, name=c\n", false,
                  Rows{}, "not those of the keys"},
        ParseCase{"KeyThatIsNoNumber", "Row: 0 _id=1, x=2\n", "", false, Rows{}, "is not a number"},
        ParseCase{"OutputCutMidLine", "Row: 0 _id=1\nRow: 1 _i", "", false, Rows{},
                  "middle of a line"}),
    [](const auto& info) { return std::string(info.param.name); });

// A phone that syncs while it is read: a row removed between the queries makes the table be
// read again; a row added after the keys were read is left for the next read, and the value
// it would have run on into is read on its own.
TEST(ContentQueryRead, ARowTheSyncRemovedOrAddedDoesNotShiftAValue) {
    int keyReads = 0;
    const core::ContentQueryRunner run =
        [&keyReads](const std::vector<std::string>& args) -> std::optional<std::string> {
        std::string where;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--where")
                where = args[i + 1];
        if (args.at(3) == "_id")
            return ++keyReads == 1 ? "Row: 0 _id=1\nRow: 1 _id=2\nRow: 2 _id=3\n"
                                   : "Row: 0 _id=1\nRow: 1 _id=3\n";
        if (where == "_id=3")
            return std::string("Row: 0 _id=3, name=c\n");
        // Row 2 was removed, and row 4 added, before the names were read.
        return std::string("Row: 0 _id=1, name=a\nRow: 1 _id=3, name=c\nRow: 2 _id=4, name=d\n");
    };
    const core::ProviderTable t =
        core::readProviderTable(run, {"content://x/t", {"_id"}, {"name"}, "_id"}, false);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(keyReads, 2);
    EXPECT_EQ(t.rows, (Rows{{"1", "a"}, {"3", "c"}}));
}

TEST(ShellQuoted, KeepsEveryByteForThePhonesShell) {
    EXPECT_EQ(core::shellQuoted("_id:name"), "_id:name");
    EXPECT_EQ(core::shellQuoted("name IS NULL"), "'name IS NULL'");
    EXPECT_EQ(core::shellQuoted("typeof(x)='blob'"), "'typeof(x)='\\''blob'\\'''");
    EXPECT_EQ(core::shellQuoted(""), "''");
}

} // namespace
