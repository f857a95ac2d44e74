/*
 * Guards the contacts category with a mutex so the owner's thread may read it while a worker sets
 * it, and empties records, counters and result texts for a new run.
 */
#include "app/core/RecoveryRecords.h"

namespace core {

std::string RecoveryRecords::categoryText() const {
    std::lock_guard<std::mutex> lock(categoryMutex_);
    return categoryText_;
}

void RecoveryRecords::setCategory(const std::string& text, bool hasData) {
    std::lock_guard<std::mutex> lock(categoryMutex_);
    categoryText_ = text;
    categoryHasData_ = hasData;
}

void RecoveryRecords::resetForNewRun() {
    clearRecords();
    contactResultText.clear();
    messageResultText.clear();
    scanTotal = 0;
    exportTotal = 0;
    processedCount = 0;
    rebuilt.clear();
    resetCategory();
}

} // namespace core
