// The records of one recovery: the record model (the reader's lists and the recovered
// records), the rebuilt contacts and messages, the contacts category as the scan left it, and
// the counters the scan and the export move.
//
// Thread rules: as the record model's. The one worker writes the records while it runs; the
// owner's thread reads the counters and the category at any time and everything else only
// while no worker runs.
#pragma once

#include "app/core/RebuiltResults.h"
#include "app/core/RecordModel.h"

#include <atomic>
#include <mutex>
#include <string>

namespace core {

// The contacts category's text before a scan has processed records.
inline constexpr const char* kContactsCategory = "Contacts";

class RecoveryRecords : public RecordModel {
public:
    RebuiltResults rebuilt;

    std::atomic<int> scanTotal{0};      // items the scan's main pass processes
    std::atomic<int> processedCount{0}; // items the running scan or export has processed
    std::atomic<int> exportTotal{0};    // ticked records when the export started

    // The contacts category as the scan left it: "Contacts", or "Contacts (N)" with records.
    std::string categoryText() const;
    bool categoryHasData() const { return categoryHasData_.load(); }
    void setCategory(const std::string& text, bool hasData);
    // Back to "Contacts" without data.
    void resetCategory() { setCategory(kContactsCategory, false); }
    // Back to the state before any scan: no records, counters at 0, category reset (the result
    // texts of the engines go too).
    void resetForNewRun();

private:
    mutable std::mutex categoryMutex_;
    std::string categoryText_ = kContactsCategory;
    std::atomic<bool> categoryHasData_{false};
};

} // namespace core
