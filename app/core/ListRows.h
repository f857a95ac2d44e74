// What the record list shows of a category and what the detail panel shows of one of its
// records, for every category alike, so that the window only paints rows and cards and hands
// the rows' records back to the selection.
//
// Thread rules: on the owner's thread while no worker writes the records; the records must stay
// as they are while a CategoryRows is used.
#pragma once

#include "app/core/ContactViews.h"
#include "app/core/Selection.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace core {

class RecoveryRecords;

struct ListRow {
    std::vector<std::string> texts; // UTF-8, cleaned for showing, one per column
    bool recovered = false;         // painted as a recovered record
    bool ticked = false;
    ItemRef item; // the record, for the selection and the card
};

// A category's rows a few at a time, for a list that fills across several turns: the contacts
// (recovered records first, then the live ones), the rebuilt contacts, the messages, the calls.
class CategoryRows {
public:
    CategoryRows(const RecoveryRecords& records, Category category);
    // Appends up to `count` further rows to `out`; false when no rows are left after them.
    bool next(std::size_t count, std::vector<ListRow>& out);

private:
    const RecoveryRecords& records_;
    Category category_;
    std::optional<ContactListCursor> contacts_;
    std::vector<ContactListRow> contactRows_;
    std::size_t next_ = 0;
};

// The category's text in the tree: "Contacts (12)", "Recovered contacts (not searched)", ...
std::string categoryText(const RecoveryRecords& records, Category category);

// The detail panel's card of a category's record.
ContactCard cardOf(const RecoveryRecords& records, Category category, ItemRef item);

} // namespace core
