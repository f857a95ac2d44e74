#include "app/core/ListRows.h"

#include "app/core/RecoveryRecords.h"

namespace core {

CategoryRows::CategoryRows(const RecoveryRecords& records, Category category)
    : records_(records), category_(category) {
    if (category == Category::Contacts)
        contacts_.emplace(records);
}

bool CategoryRows::next(std::size_t count, std::vector<ListRow>& out) {
    if (contacts_) {
        contactRows_.clear();
        const bool more = contacts_->next(count, contactRows_);
        for (ContactListRow& r : contactRows_)
            out.push_back({std::move(r.texts), r.recovered, r.record->checked != 0, {r.record}});
        return more;
    }
    const RebuiltResults& rebuilt = records_.rebuilt;
    const bool messages = category_ == Category::Messages;
    const std::size_t size = messages ? rebuilt.messages.size() : rebuilt.contacts.size();
    for (const std::size_t end = std::min(size, next_ + count); next_ < end; ++next_) {
        RebuiltListRow row = messages ? messageRow(rebuilt.messages[next_])
                                      : recoveredContactRow(rebuilt.contacts[next_]);
        const int checked =
            messages ? rebuilt.messages[next_].checked : rebuilt.contacts[next_].checked;
        out.push_back({std::move(row.texts), row.recovered, checked != 0, {row.item}});
    }
    return next_ < size;
}

ContactCard cardOf(const RecoveryRecords& records, Category category, ItemRef item) {
    if (!item.item)
        return {};
    switch (category) {
    case Category::Contacts:
        return contactCard(records, static_cast<const ContactRecord*>(item.item));
    case Category::RecoveredContacts:
        return rebuiltContactCard(*static_cast<const RebuiltContact*>(item.item));
    case Category::Messages:
        return messageCard(*static_cast<const RebuiltMessage*>(item.item));
    }
    return {};
}

} // namespace core
