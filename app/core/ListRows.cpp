/*
 * Turns one category's records into list rows in batches, and maps a category to its tree text and
 * to the card of one record. For contacts, CategoryRows hands the work to a ContactListCursor made
 * in the constructor. For rebuilt contacts, messages and calls it walks the matching vector in
 * records.rebuilt, starting from next_. Each row keeps a pointer to its record in ItemRef, which
 * cardOf later casts back by category, so cardOf must be given the category the row came from.
 */
#include "app/core/ListRows.h"

#include "app/core/RecoveryRecords.h"

#include <algorithm>
#include <iterator>

namespace core {

CategoryRows::CategoryRows(const RecoveryRecords& records, Category category)
    : records_(records), category_(category) {
    // Only contacts get a cursor, so whether contacts_ is set also picks next's path.
    if (category == Category::Contacts)
        contacts_.emplace(records);
}

bool CategoryRows::next(std::size_t count, std::vector<ListRow>& out) {
    if (contacts_) {
        // contactRows_ is reused as scratch space on every call, and its texts are moved into out.
        contactRows_.clear();
        const bool more = contacts_->next(count, contactRows_);
        for (ContactListRow& r : contactRows_)
            out.push_back(
                {{std::make_move_iterator(r.texts.begin()), std::make_move_iterator(r.texts.end())},
                 r.recovered,
                 r.record->checked != 0,
                 {r.record}});
        return more;
    }
    const RebuiltResults& rebuilt = records_.rebuilt;
    if (category_ == Category::Calls) {
        // A batch stops at the vector's end. With 7 calls, next_ at 5 and count 10, end is 7, two
        // rows are added and false is returned.
        const std::size_t end = std::min(rebuilt.calls.size(), next_ + count);
        for (; next_ < end; ++next_) {
            const RebuiltCall& c = rebuilt.calls[next_];
            const auto texts = callRowTexts(c.call);
            // Every call row is painted as recovered.
            out.push_back({{texts.begin(), texts.end()}, true, c.checked != 0, {&c}});
        }
        return next_ < rebuilt.calls.size();
    }
    const bool messages = category_ == Category::Messages;
    const std::size_t size = messages ? rebuilt.messages.size() : rebuilt.contacts.size();
    for (const std::size_t end = std::min(size, next_ + count); next_ < end; ++next_) {
        RebuiltListRow row = messages ? messageRow(rebuilt.messages[next_])
                                      : recoveredContactRow(rebuilt.contacts[next_]);
        // The ticked flag is read from the record itself, not from the built row.
        const int checked =
            messages ? rebuilt.messages[next_].checked : rebuilt.contacts[next_].checked;
        out.push_back(
            {{std::make_move_iterator(row.texts.begin()), std::make_move_iterator(row.texts.end())},
             row.recovered,
             checked != 0,
             {row.item}});
    }
    return next_ < size;
}

std::string categoryText(const RecoveryRecords& records, Category category) {
    switch (category) {
    case Category::Contacts:
        return records.categoryText();
    case Category::RecoveredContacts:
        return records.rebuilt.contactsCategoryText();
    case Category::Messages:
        return records.rebuilt.messagesCategoryText();
    case Category::Calls:
        return records.rebuilt.callsCategoryText();
    }
    // Reached only for a value outside the enumeration.
    return {};
}

ContactCard cardOf(const RecoveryRecords& records, Category category, ItemRef item) {
    // A row with no record gives an empty card.
    if (!item.item)
        return {};
    switch (category) {
    case Category::Contacts:
        return contactCard(records, static_cast<const ContactRecord*>(item.item));
    case Category::RecoveredContacts:
        return rebuiltContactCard(*static_cast<const RebuiltContact*>(item.item));
    case Category::Messages:
        return messageCard(*static_cast<const RebuiltMessage*>(item.item));
    case Category::Calls:
        return callCard(*static_cast<const RebuiltCall*>(item.item));
    }
    return {};
}

} // namespace core
