// Which records are ticked for the export, per category, and how each category's tick and
// the phone's tick read. The window only reflects what this says; the headless program asks
// the same object, so both label and export the same records.
//
// Thread rules: on the owner's thread, while no worker writes the records (the scan ticks what
// it builds; recount takes the counts once it has ended).
#pragma once

#include <array>
#include <cstddef>

struct ContactRecord;

namespace core {

class RecoveryRecords;

// The categories of the tree, in their order under the phone.
enum class Category { Contacts, RecoveredContacts, Messages, Calls };
inline constexpr std::array kCategories = {Category::Contacts, Category::RecoveredContacts,
                                           Category::Messages, Category::Calls};
inline constexpr std::size_t kCategoryCount = kCategories.size();

// A list row's record, as the core hands it out with the row; the window gives it back when
// the row's tick changes and never looks inside.
struct ItemRef {
    const void* item = nullptr;
};

class Selection {
public:
    explicit Selection(RecoveryRecords& records) : records_(records) {}

    // Takes the counts after a scan, whose records are all ticked: every category with records
    // is ticked, and the contacts category is ticked even without (the phone's own category).
    void recount();
    // No records: nothing ticked, no category ticked.
    void clear();

    int ticked(Category category) const { return ticked_[index(category)]; }
    int total(Category category) const { return total_[index(category)]; }
    bool hasRecords(Category category) const;
    // Every record of the category ticked (an export then keeps the category's text as its
    // folder's name).
    bool whollyTicked(Category category) const;
    // The category's tick as the tree shows it.
    bool categoryTicked(Category category) const { return categoryTick_[index(category)]; }
    // Every category with records ticked; while none has records, the contacts category's tick.
    bool phoneTicked() const;
    // The ticked records an export would write.
    int exportable() const;

    // One record's tick; a ref that is not a record of the category changes nothing. The
    // category's tick follows: ticked when every record is.
    void setTicked(Category category, ItemRef item, bool ticked);
    // Every record of the category, and the category's tick.
    void setAllTicked(Category category, bool ticked);

private:
    static std::size_t index(Category category) { return std::size_t(category); }

    RecoveryRecords& records_;
    std::array<int, kCategoryCount> ticked_{};
    std::array<int, kCategoryCount> total_{};
    std::array<bool, kCategoryCount> categoryTick_{};
};

} // namespace core
