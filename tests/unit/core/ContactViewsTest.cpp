// What the record views show: the list's rows and the detail panel's card.
#include "app/core/ContactViews.h"
#include "tests/unit/core/ModelFixture.h"

#include <gtest/gtest.h>

namespace {

class ViewsTest : public ::testing::Test {
protected:
    core::ContactCard card(const ContactRecord* r) {
        lists.attach(model);
        return core::contactCard(model, r);
    }
    ModelLists lists;
    core::RecordModel model;
};

TEST_F(ViewsTest, LiveCardLabelsNamesAndSubtitles) {
    ContactRecord* ann = lists.contact(7, "Ann", 40);
    lists.contact(8, "Shown in the list only", 20);
    lists.row(7, ModelLists::Phone, "555 0101", "8");      // a type code without a label
    lists.row(7, ModelLists::Email, "a@example.org", "7"); // an unknown e-mail code
    lists.row(8, ModelLists::Phone, "other contact", "2");
    lists.row(7, ModelLists::Org, "First Co", nullptr)->subtitle2 = lists.text("Dept A");
    DataRow* second = lists.row(7, ModelLists::Org, "Second Co", nullptr);
    second->subtitle1 = lists.text("Title B");
    second->subtitle2 = lists.text("Dept B");
    lists.row(7, ModelLists::Name, "not shown", nullptr);
    lists.row(7, 99, "no mimetype", nullptr);
    lists.row(7, ModelLists::Phone, "555 0102", "2");
    const core::ContactCard c = card(ann);
    EXPECT_EQ(c.name, "Ann");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "555 0101"}, {"Email", "a@example.org"}, {"Mobile", "555 0102"}};
    EXPECT_EQ(c.rows, rows);
    // The first organisation row gives the company; the next lines come from the first row
    // that offers them.
    EXPECT_EQ(c.subtitles, (std::array<std::string, 3>{"First Co", "Title B", "Dept A"}));
    EXPECT_EQ(card(&lists.contacts[1]).name, "No Name");
}

TEST_F(ViewsTest, TheLastMimetypeEntryOfAnIdCounts) {
    ContactRecord* ann = lists.contact(1, "Ann", 40);
    lists.mimetype(ModelLists::Phone, core::kEmailMimetype);
    lists.row(1, ModelLists::Phone, "a@x", "1");
    EXPECT_EQ(card(ann).rows,
              (std::vector<std::pair<std::string, std::string>>{{"Home Email", "a@x"}}));
}

// A later TAB stays in the number and shows as a space.
TEST_F(ViewsTest, RecoveredCardsAndRowsSplitAtTheFirstTab) {
    lists.contact(1, "Ann", 40);
    lists.row(1, ModelLists::Phone, "555", "2");
    lists.row(1, ModelLists::Email, "a@x", "1");
    model.contactResultText = "Bob\t555\tx\r\nno tab here\r\n";
    const ContactRecord* bob = model.addRecovered(0, "Bob\t555\tx");
    const ContactRecord* bad = model.addRecovered(1, "no tab here");
    const core::ContactCard c = card(bob);
    EXPECT_EQ(c.name, "Bob");
    EXPECT_EQ(c.rows, (std::vector<std::pair<std::string, std::string>>{{"Mobile:", "555 x"}}));
    EXPECT_EQ(card(bad).name, "");
    EXPECT_TRUE(card(bad).rows.empty());

    const auto rows = core::contactListRows(model);
    ASSERT_EQ(rows.size(), 2u); // the line without TAB has no row
    EXPECT_TRUE(rows[0].recovered);
    EXPECT_EQ(rows[0].texts, (std::array<std::string, 4>{"Bob", "555 x", "", ""}));
    EXPECT_FALSE(rows[1].recovered);
    EXPECT_EQ(rows[1].texts, (std::array<std::string, 4>{"Ann", "555", "", "a@x"}));
    EXPECT_EQ(rows[1].record, &lists.contacts[0]);
    model.contactList = nullptr; // the lists belong to the test
    model.dataRowList = nullptr;
    model.mimetypeList = nullptr;
}

} // namespace
