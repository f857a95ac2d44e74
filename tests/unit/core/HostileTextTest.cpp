// Names and numbers as phones may hold them: line breaks, tabs, NUL, bidirectional controls.
// Each goes through the export's line functions and the views' rows and card; an export line
// must stay one line and the views must not reorder or break what they show.
#include "app/core/ContactViews.h"
#include "app/core/ExportWriter.h"
#include "app/core/Text.h"
#include "tests/unit/core/ModelFixture.h"

#include <gtest/gtest.h>

namespace {

// FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE around a shown field.
std::string isolated(const std::string& s) {
    return "\xE2\x81\xA8" + s + "\xE2\x81\xA9";
}

const std::string kArabic = "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF"; // four Arabic letters
const std::string kChinese = "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99";

struct FieldCase {
    const char* what;
    std::string in;
    std::string exported; // as the export writes it
    std::string shown;    // as the list and the panel show it
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.what;
}

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, ExportAndViewsCleanThemAlike) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(core::exportField(c.in), c.exported);
    EXPECT_EQ(core::displayField(c.in), c.shown);

    // The export's two line functions clean the name and the value; the label is ours.
    EXPECT_EQ(core::liveContactLine(c.in, "Mobile", c.in.c_str()),
              c.exported + "(Mobile) : " + c.exported);
    EXPECT_EQ(core::recoveredContactLine(c.in, c.in), c.exported + " : " + c.exported);

    // The views: a live contact whose name, phone, company and e-mail are the field.
    ModelLists lists;
    core::RecordModel model;
    ContactRecord* live = lists.contact(1, c.in.c_str(), 40);
    lists.row(1, ModelLists::Phone, c.in.c_str(), "2");
    lists.row(1, ModelLists::Org, c.in.c_str(), nullptr)->subtitle1 = lists.text(c.in.c_str());
    lists.row(1, ModelLists::Email, c.in.c_str(), "1");
    lists.attach(model);
    const auto rows = core::contactListRows(model);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].texts, (std::array<std::string, 4>{c.shown, c.shown, c.shown, c.shown}));
    const core::ContactCard card = core::contactCard(model, live);
    EXPECT_EQ(card.name, c.shown);
    EXPECT_EQ(card.subtitles, (std::array<std::string, 3>{c.shown, c.shown, ""}));
    EXPECT_EQ(card.rows, (std::vector<std::pair<std::string, std::string>>{
                             {"Mobile", c.shown}, {"Home Email", c.shown}}));
    model.contactList = nullptr; // the lists belong to the test
    model.dataRowList = nullptr;
    model.mimetypeList = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, Fields,
    ::testing::Values(
        FieldCase{"plain", "Ann Lee", "Ann Lee", "Ann Lee"}, FieldCase{"empty", "", "", ""},
        FieldCase{"LF", "Ann\nLee\n", "Ann Lee ", "Ann Lee "},
        FieldCase{"CR LF", "Ann\r\nLee", "Ann  Lee", "Ann  Lee"},
        FieldCase{"TAB", "Ann\tLee", "Ann Lee", "Ann Lee"},
        FieldCase{"other C0 and DEL", "A\x01\x1B\x1F\x7F", "A    ", "A    "},
        FieldCase{"C1 NEL",
                  "A\xC2\x85"
                  "B",
                  "A B", "A B"},
        FieldCase{"no-break space stays",
                  "A\xC2\xA0"
                  "B",
                  "A\xC2\xA0"
                  "B",
                  isolated("A\xC2\xA0"
                           "B")},
        FieldCase{"line and paragraph separators",
                  "A\xE2\x80\xA8"
                  "B\xE2\x80\xA9",
                  "A B ", "A B "},
        FieldCase{"right-to-left override", "Evil\xE2\x80\xAEgpj.exe", "Evilgpj.exe",
                  "Evilgpj.exe"},
        FieldCase{"embeddings, isolates and marks",
                  "\xE2\x80\xAA"
                  "a\xE2\x80\xAC\xE2\x81\xA6"
                  "b\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F"
                  "\xD8\x9C"
                  "c\xE2\x81\xA7\xE2\x81\xA8",
                  "abc", "abc"},
        FieldCase{"arabic keeps its letters and is isolated", kArabic + "\xE2\x80\x8F (2)",
                  kArabic + " (2)", isolated(kArabic + " (2)")},
        FieldCase{"arabic semicolon is not a control", "\xD8\x9B", "\xD8\x9B",
                  isolated("\xD8\x9B")},
        FieldCase{"chinese", kChinese, kChinese, isolated(kChinese)},
        // The separator is not escaped: the line keeps the layout readers of the file know.
        FieldCase{"separator inside", "A : B", "A : B", "A : B"},
        // Bytes that are not UTF-8 pass through; the UTF-16 conversion replaces them.
        FieldCase{"cut sequence", "A\xE2\x80", "A\xE2\x80", isolated("A\xE2\x80")},
        FieldCase{"invalid byte", "\xFF\n", "\xFF ", isolated("\xFF ")}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A recovered record's text splits at its first TAB; what a carved field brings after that
// (a TAB, a lone CR or LF) stays inside the number and shows as a space.
TEST(RecoveredFields, AFieldsTabOrLineBreakStaysInsideItsRecord) {
    core::RecordModel model;
    model.contactResultText = "x"; // recovered rows are listed only with a result text
    const ContactRecord* rec = model.addRecovered(0, "Evil\xE2\x80\xAEgpj.exe\t555\t1\n2\r");
    EXPECT_EQ(core::contactListRows(model)[0].texts,
              (std::array<std::string, 4>{"Evilgpj.exe", "555 1 2 ", "", ""}));
    const auto split = core::splitRecoveredLine(rec);
    ASSERT_TRUE(split);
    EXPECT_EQ(core::recoveredContactLine(split->name, split->number), "Evilgpj.exe : 555 1 2 ");
    EXPECT_EQ(core::contactCard(model, rec).rows,
              (std::vector<std::pair<std::string, std::string>>{{"Mobile:", "555 1 2 "}}));
}

} // namespace
