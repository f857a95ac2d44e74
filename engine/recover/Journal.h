// The page images of a rollback journal: the contents pages had before a transaction
// changed them.
//
// A journal starts with a header of one sector (magic d9 d5 05 f9 20 a1 63 d7, record count,
// nonce, the database's size in pages, sector size, page size), then records of a page
// number, the page and a checksum. A journal kept with journal_mode=PERSIST has its header
// zeroed after the commit, but its records stay in place: then the page size is the
// database's and the header size is taken from the sector sizes that place the first records
// on plausible pages.
#pragma once

#include "engine/DbFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::recover {

struct JournalPage {
    uint32_t pageNo = 0;
    int64_t pageOffset = 0; // file position of the page image
};

class Journal {
public:
    // False when there is no journal or no record in it.
    bool open(const std::string& path, int dbPageSize, uint32_t maxPageNo);
    const std::vector<JournalPage>& pages() const { return pages_; }
    const engine::DbFile& file() const { return file_; }

private:
    int64_t score(int64_t headerSize, int pageSize, uint32_t maxPageNo) const;
    engine::DbFile file_;
    std::vector<JournalPage> pages_;
};

} // namespace kestrova::recover
