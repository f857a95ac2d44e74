/*
 * Holds a phone's live contact chains and the recovered records built from result-text lines, and
 * answers the questions the views and the export ask of them: ticks, the data rows of a contact,
 * type labels and list summaries. The reader owns the live chains; recovered records are heap
 * objects owned here until clearRecords frees them. setChecked and rowsOf use indexes that are
 * built when first needed under indexMutex_ and rebuilt when the heads they were built from
 * change. forgetRowIndex drops both indexes. The free functions keep no state and only walk the
 * chains they are given.
 */
#include "app/core/RecordModel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

namespace core {

// Any nonzero `checked` counts as one, so a tick stored as 2 still adds 1.
int RecordModel::countTicked() const {
    int n = 0;
    for (const ContactRecord* c = contactList; c; c = c->next)
        n += c->checked != 0;
    for (const ContactRecord* c : recoveredContacts)
        n += c->checked != 0;
    return n;
}

void RecordModel::setAllTicked(int value) {
    for (ContactRecord* c = contactList; c; c = c->next)
        c->checked = value;
    for (ContactRecord* c : recoveredContacts)
        c->checked = value;
}

// Only recovered records are freed here; the four heads are just nulled because the reader frees
// its own chains.
void RecordModel::clearRecords() {
    for (ContactRecord* c : recoveredContacts) {
        delete[] c->text;
        delete c;
    }
    recoveredContacts.clear();
    forgetRowIndex();
    readerFirstList = nullptr;
    contactList = nullptr;
    dataRowList = nullptr;
    mimetypeList = nullptr;
}

// The line is copied into its own NUL-terminated buffer because a string_view need not end in one.
// A new record starts ticked and flagged deleted, and its id is the line index.
ContactRecord* RecordModel::addRecovered(int lineIndex, std::string_view line) {
    auto* rec = new ContactRecord{};
    rec->id = lineIndex;
    rec->checked = 1;
    rec->deleted = 1;
    rec->text = new char[line.size() + 1];
    std::memcpy(rec->text, line.data(), line.size());
    rec->text[line.size()] = '\0';
    recoveredContacts.push_back(rec);
    return rec;
}

int RecordModel::setChecked(const ContactRecord* record, int value) {
    {
        std::lock_guard<std::mutex> lock(indexMutex_);
        // The sorted pointer set is rebuilt when the live head or the recovered count differs from
        // the last build, or when it is empty while records exist (as after forgetRowIndex). For
        // example, 3 live and 2 recovered records give 5 pointers sorted by address, which the
        // next line searches.
        if (indexedContacts_ != contactList || indexedRecovered_ != recoveredContacts.size() ||
            (records_.empty() && (contactList || !recoveredContacts.empty()))) {
            records_.clear();
            for (const ContactRecord* c = contactList; c; c = c->next)
                records_.push_back(c);
            records_.insert(records_.end(), recoveredContacts.begin(), recoveredContacts.end());
            std::sort(records_.begin(), records_.end(), std::less<const ContactRecord*>());
            indexedContacts_ = contactList;
            indexedRecovered_ = recoveredContacts.size();
        }
        // A pointer in neither list returns -1 and is never dereferenced.
        if (!std::binary_search(records_.begin(), records_.end(), record,
                                std::less<const ContactRecord*>()))
            return -1;
    }
    // A record of this model: the pointer came from one of its lists.
    const int was = record->checked != 0 ? 1 : 0;
    // The pointer was just found among the model's own records, which are not const objects, so
    // writing through it is allowed.
    const_cast<ContactRecord*>(record)->checked = value;
    return was;
}

// When the data-row head matches the last build, the index is current and nothing is done.
bool RecordModel::indexRows(const std::atomic<bool>* stop) const {
    std::lock_guard<std::mutex> lock(indexMutex_);
    if (indexedHead_ == dataRowList)
        return true;
    indexIds_.clear();
    indexRows_.clear();
    // The head is cleared before the walk, so a stopped build leaves no index and the next call
    // starts over.
    indexedHead_ = nullptr;
    std::vector<std::pair<int32_t, const DataRow*>> rows;
    std::size_t seen = 0;
    for (const DataRow* r = dataRowList; r; r = r->next) {
        // The stop flag is read at rows 0, 4096, 8192 and so on, which keeps the atomic load off
        // most rows.
        if (stop && seen++ % 4096 == 0 && stop->load())
            return false;
        rows.emplace_back(r->rawContactId, r);
    }
    // A phone's data rows mostly come in the order of their contacts already.
    const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The sort is stable so that rows of one contact keep their chain order. The is_sorted check
    // skips the sort when the chain is already ordered.
    if (!std::is_sorted(rows.begin(), rows.end(), byId))
        std::stable_sort(rows.begin(), rows.end(), byId);
    indexIds_.reserve(rows.size());
    indexRows_.reserve(rows.size());
    for (const auto& [id, row] : rows) {
        indexIds_.push_back(id);
        indexRows_.push_back(row);
    }
    indexedHead_ = dataRowList;
    return true;
}

std::span<const DataRow* const> RecordModel::rowsOf(const ContactRecord* contact) const {
    // indexRows takes indexMutex_ itself and std::mutex is not recursive, so it is called before
    // the lock below.
    indexRows();
    std::lock_guard<std::mutex> lock(indexMutex_);
    if (!contact)
        return {};
    const auto [first, last] = std::equal_range(indexIds_.begin(), indexIds_.end(), contact->id);
    // For example, with ids [3,3,5,7] and contact id 5, first is at 2 and last at 3, giving a
    // one-row span at indexRows_[2]. The span stays valid only until the index is rebuilt or
    // forgotten.
    return {indexRows_.data() + (first - indexIds_.begin()), std::size_t(last - first)};
}

void RecordModel::forgetRowIndex() {
    std::lock_guard<std::mutex> lock(indexMutex_);
    // Assigning empty vectors also releases their memory, which clear would keep.
    indexIds_ = {};
    indexRows_ = {};
    indexedHead_ = nullptr;
    records_.clear();
    indexedContacts_ = nullptr;
    indexedRecovered_ = 0;
}

const char* findMimetype(const MimetypeEntry* mimetypes, int32_t id) {
    for (const MimetypeEntry* m = mimetypes; m; m = m->next) {
        if (m->id == id)
            return m->name; // the first entry decides, even when its name is null
    }
    return nullptr;
}

RowKind rowKind(const MimetypeEntry* mimetypes, const DataRow* row) {
    const char* name = findMimetype(mimetypes, row->mimetypeId);
    if (!name)
        return RowKind::Other;
    if (std::strcmp(name, kPhoneMimetype) == 0)
        return RowKind::Phone;
    if (std::strcmp(name, kEmailMimetype) == 0)
        return RowKind::Email;
    if (std::strcmp(name, kOrganizationMimetype) == 0)
        return RowKind::Organization;
    return RowKind::Other;
}

std::vector<const DataRow*> dataRowsOf(const DataRow* rows, const ContactRecord* contact) {
    std::vector<const DataRow*> out;
    if (!contact)
        return out;
    for (const DataRow* r = rows; r; r = r->next) {
        if (r->rawContactId == contact->id)
            out.push_back(r);
    }
    return out;
}

// For example, " -3x" skips the blank, takes the sign, reads 3 and returns -3. "99999999999"
// exceeds INT_MAX partway through and gives 0.
int typeCode(const char* data2) {
    if (!data2)
        return 0;
    const char* p = data2;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > INT_MAX)
            return 0; // out of range: no label either way
    }
    return int(negative ? -v : v);
}

const char* phoneTypeLabelOf(int code) {
    static const char* const labels[] = {
        nullptr, "Home",  "Mobile",  "Work",        "WorkFax",   "HomeFax",   "Pager",
        "Other", nullptr, nullptr,   "CompanyMain", "ISDN",      nullptr,     "OtherFax",
        "Radio", "Telex", "TTY_TTD", "WorkMobile",  "WorkPager", "Assistant", "MMS"};
    // Negative codes and codes past the table give null, as do its null slots: 2 gives "Mobile", 8
    // gives null.
    return code >= 0 && code < int(std::size(labels)) ? labels[code] : nullptr;
}

const char* emailTypeLabelOf(int code) {
    static const char* const labels[] = {nullptr, "Home Email", "Work Email", "Other Email",
                                         "Mobile Email"};
    return code >= 0 && code < int(std::size(labels)) ? labels[code] : nullptr;
}

const char* phoneTypeLabel(const char* data2) {
    return phoneTypeLabelOf(typeCode(data2));
}

const char* emailTypeLabel(const char* data2) {
    return emailTypeLabelOf(typeCode(data2));
}

ContactSummary contactSummary(const RecordModel& model, const ContactRecord* contact) {
    ContactSummary s;
    if (!contact)
        return s;
    if (contact->text)
        s.name = contact->text;
    for (const DataRow* row : model.rowsOf(contact)) {
        std::string* field = nullptr;
        switch (rowKind(model.mimetypeList, row)) {
        case RowKind::Phone:
            field = &s.phone;
            break;
        case RowKind::Organization:
            field = &s.company;
            break;
        case RowKind::Email:
            field = &s.email;
            break;
        case RowKind::Other:
            break;
        }
        // Only an empty field is filled, so for each kind the first row in order with a non-empty
        // data1 is kept.
        if (field && field->empty() && row->data1)
            *field = row->data1;
    }
    return s;
}

std::string exportName(const ContactRecord* contact, int& counter) {
    // The counter is raised only when a placeholder name is made.
    if (contact && contact->nameSource == 40)
        return contact->text ? contact->text : "";
    char buf[32];
    // With counter 1 this gives "No Name1" and leaves counter at 2.
    std::snprintf(buf, sizeof buf, "No Name%d", counter++);
    return buf;
}

std::optional<RecoveredLine> splitRecoveredLine(const ContactRecord* record) {
    if (!record || !record->text)
        return std::nullopt;
    const char* tab = std::strchr(record->text, '\t');
    if (!tab)
        return std::nullopt;
    return RecoveredLine{std::string(record->text, std::size_t(tab - record->text)),
                         std::string(tab + 1)};
}

} // namespace core
