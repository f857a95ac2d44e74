/*
 * Keeps, per category, how many records are ticked, how many there are, and the tick the tree
 * shows, all taken from RecoveryRecords. recount rebuilds all three arrays from the records after
 * a scan. setTicked and setAllTicked write the records' checked flags and then adjust the counts
 * in place, so the counts stay true only while every tick change goes through them. The other
 * methods only read the arrays.
 */
#include "app/core/Selection.h"

#include "app/core/RecoveryRecords.h"

namespace core {
namespace {

// Gives the vector's own element only when the ref's address lies within its storage; an empty
// vector or a record of another list yields null.
template <class T> T* itemOf(std::vector<T>& items, ItemRef ref) {
    const auto* p = static_cast<const T*>(ref.item);
    if (items.empty() || p < items.data() || p >= items.data() + items.size())
        return nullptr;
    return &items[std::size_t(p - items.data())];
}

} // namespace

void Selection::recount() {
    int live = 0;
    for (const ContactRecord* c = records_.contactList; c; c = c->next)
        ++live;
    // The contacts total adds the live list to recoveredContacts (3 live and 2 recovered make 5);
    // RecoveredContacts counts the rebuilt contacts.
    total_ = {live + int(records_.recoveredContacts.size()), int(records_.rebuilt.contacts.size()),
              int(records_.rebuilt.messages.size()), int(records_.rebuilt.calls.size())};
    ticked_ = {records_.countTicked(), records_.rebuilt.tickedContacts(),
               records_.rebuilt.tickedMessages(), records_.rebuilt.tickedCalls()};
    // Zero of zero contacts counts as wholly ticked, so the contacts category is ticked even with
    // no records.
    for (Category c : kCategories)
        categoryTick_[index(c)] = c == Category::Contacts ? whollyTicked(c) : hasRecords(c);
}

void Selection::clear() {
    ticked_ = {};
    total_ = {};
    categoryTick_ = {};
}

bool Selection::hasRecords(Category category) const {
    // The contacts category has records once the scan has counted some (its text then says
    // how many), even when the list shows none of them.
    if (category == Category::Contacts)
        return records_.categoryHasData();
    return total(category) > 0;
}

bool Selection::whollyTicked(Category category) const {
    return ticked(category) == total(category);
}

bool Selection::phoneTicked() const {
    bool any = false, all = true;
    for (Category c : kCategories) {
        if (!hasRecords(c))
            continue;
        any = true;
        all = all && categoryTicked(c);
    }
    return any ? all : categoryTicked(Category::Contacts);
}

int Selection::exportable() const {
    int n = 0;
    for (Category c : kCategories) {
        if (hasRecords(c))
            n += ticked(c);
    }
    return n;
}

void Selection::setTicked(Category category, ItemRef item, bool ticked) {
    int was = -1;
    switch (category) {
    case Category::Contacts:
        // A negative result from setChecked is taken as no record changed.
        was = records_.setChecked(static_cast<const ContactRecord*>(item.item), ticked ? 1 : 0);
        break;
    case Category::RecoveredContacts:
        if (RebuiltContact* c = itemOf(records_.rebuilt.contacts, item)) {
            was = c->checked != 0;
            c->checked = ticked ? 1 : 0;
        }
        break;
    case Category::Messages:
        if (RebuiltMessage* m = itemOf(records_.rebuilt.messages, item)) {
            was = m->checked != 0;
            m->checked = ticked ? 1 : 0;
        }
        break;
    case Category::Calls:
        if (RebuiltCall* c = itemOf(records_.rebuilt.calls, item)) {
            was = c->checked != 0;
            c->checked = ticked ? 1 : 0;
        }
        break;
    }
    if (was < 0)
        return;
    // Adds the difference between new and old, so untick after tick gives 0 - 1 = -1, and
    // re-ticking a ticked record gives 1 - 1 = 0.
    ticked_[index(category)] += int(ticked) - (was != 0 ? 1 : 0);
    categoryTick_[index(category)] = whollyTicked(category);
}

void Selection::setAllTicked(Category category, bool ticked) {
    switch (category) {
    case Category::Contacts:
        records_.setAllTicked(ticked ? 1 : 0);
        break;
    case Category::RecoveredContacts:
        records_.rebuilt.setAllContactsTicked(ticked ? 1 : 0);
        break;
    case Category::Messages:
        records_.rebuilt.setAllMessagesTicked(ticked ? 1 : 0);
        break;
    case Category::Calls:
        records_.rebuilt.setAllCallsTicked(ticked ? 1 : 0);
        break;
    }
    // Relies on the total from the last recount.
    ticked_[index(category)] = ticked ? total(category) : 0;
    categoryTick_[index(category)] = ticked;
}

} // namespace core
