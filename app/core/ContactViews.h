// What the record views show of the model, built here so that the window only paints it:
// the rows of the contacts list and the card of the detail panel. Plain C++, UTF-8 texts.
#pragma once

#include "app/core/RecordModel.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace core {

// One row of the contacts list: Name, Phone, Company, Email; recovered rows are painted as
// such.
struct ContactListRow {
    std::array<std::string, 4> texts;
    bool recovered = false;
    ContactRecord* record = nullptr;
};

// The contacts list: recovered records first, in line order (a line without TAB has no row),
// then the live contacts in the reader's order.
std::vector<ContactListRow> contactListRows(const RecordModel& model);

// The same rows a few at a time, for a list that fills across several turns. The model's
// records must stay as they are while the cursor is used.
class ContactListCursor {
public:
    explicit ContactListCursor(const RecordModel& model)
        : model_(model), live_(model.contactList) {}
    // Appends up to `count` further rows to `out`; false when no rows are left after them.
    bool next(std::size_t count, std::vector<ContactListRow>& out);

private:
    const RecordModel& model_;
    std::size_t recovered_ = 0;
    ContactRecord* live_;
};

// The detail panel's card of one contact: the name, up to three organisation lines, and one
// label/value row per phone number and e-mail address.
struct ContactCard {
    std::string name;
    std::array<std::string, 3> subtitles;
    std::vector<std::pair<std::string, std::string>> rows;
};

// A recovered record shows its name and one "Mobile:" row (nothing when its text holds no
// TAB); a live one its name ("No Name" unless it comes from a structured name), its
// organisation lines and its phone and e-mail rows in chain order. When several mimetype
// entries carry one id, the last one counts.
ContactCard contactCard(const RecordModel& model, const ContactRecord* record);

} // namespace core
