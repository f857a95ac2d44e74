// The contacts reader's C interface: the record layouts its lists use and its entry. The
// reader lies in the program folder as kOstranyLibrary and exports kOstranyEntry; the record
// model and the scan build recovered contacts in the same layout.
#pragma once

#include <cstdint>

extern "C" {

// One contact. Live: `id` is the raw contact's row id and `text` its display name (may be
// null). Recovered (`deleted` = 1): `id` is the line's index in the contact result text and
// `text` that line without its line break (name TAB number).
struct ContactRecord {
    int32_t id;
    int32_t checked; // nonzero = ticked
    int32_t reserved1;
    int32_t deleted;    // 1 = recovered from freed space, 0 = live
    char* text;         // narrow (UTF-8), NUL-terminated
    int32_t nameSource; // live only: 40 = the name comes from a structured name
    int32_t reserved2;
    ContactRecord* next; // next record of the reader's chain; null in recovered records
};

// One row of the contacts database's data table.
struct DataRow {
    int32_t mimetypeId;
    int32_t rawContactId; // `id` of the ContactRecord the row belongs to
    int32_t reserved[3];
    char* data1;     // phone number, e-mail address or company name
    char* data2;     // type code as decimal text, may be null
    char* subtitle1; // organization rows: title, may be null
    char* subtitle2; // organization rows: department, may be null
    DataRow* next;
};

struct MimetypeEntry {
    int32_t id;
    char* name;
    MimetypeEntry* next;
};

// The entry: reads the database at `path` and overwrites the four heads. `firstList` chains
// records through a `next` at the place of ContactRecord::next.
typedef int (*OstranyReadFn)(const char* path, void** firstList, ContactRecord** contacts,
                             DataRow** dataRows, MimetypeEntry** mimetypes);

// Asked now and then while a read runs; nonzero: the caller no longer wants the lists.
typedef int (*OstranyGiveUpFn)(void* context);

// The same read, which gives up soon after `giveUp` returns nonzero (a big phone takes
// seconds to read): the four heads are then null. `giveUp` may be null.
typedef int (*OstranyReadOrGiveUpFn)(const char* path, void** firstList, ContactRecord** contacts,
                                     DataRow** dataRows, MimetypeEntry** mimetypes,
                                     OstranyGiveUpFn giveUp, void* context);
}

inline constexpr const char* kOstranyLibrary = "libostrany.so";
inline constexpr const char* kOstranyEntry = "ostrany_read";
// An entry the reader may lack; the program then waits for a read to end.
inline constexpr const char* kOstranyGiveUpEntry = "ostrany_read_or_give_up";
