/*
 * Builds what the record views paint from the reader's linked lists in a RecordModel.
 * contactListRows lists the recovered records first, split by splitRecoveredLine and only when the
 * model holds contactResultText, then walks the live contact chain through contactSummary.
 * contactCard matches data rows to a contact by raw contact id and finds each row's mimetype by
 * scanning the whole mimetype chain.
 */
#include "app/core/ContactViews.h"

#include "app/core/Text.h"

#include <cstring>

namespace core {
namespace {

// A record field as the views show it; null shows as empty.
std::string text(const char* s) {
    return s ? displayField(s) : std::string();
}

// The name of the last mimetype entry with `id` that has a name.
const char* lastMimetype(const MimetypeEntry* mimetypes, int32_t id) {
    // The whole chain is scanned and each match overwrites the last, so the last named entry wins;
    // e.g. entries (5, phone) then (5, email) give email, and an entry with no name never replaces
    // one found before.
    const char* name = nullptr;
    for (const MimetypeEntry* m = mimetypes; m; m = m->next) {
        if (m->id == id && m->name)
            name = m->name;
    }
    return name;
}

// A null name never matches.
bool is(const char* name, const char* mimetype) {
    return name && std::strcmp(name, mimetype) == 0;
}

} // namespace

std::vector<ContactListRow> contactListRows(const RecordModel& model) {
    std::vector<ContactListRow> rows;
    // Recovered rows fill only Name and Phone, leaving Company and Email empty.
    if (!model.contactResultText.empty()) {
        for (ContactRecord* rec : model.recoveredContacts) {
            const auto split = splitRecoveredLine(rec);
            if (!split)
                continue;
            rows.push_back(
                {{displayField(split->name), displayField(split->number), "", ""}, true, rec});
        }
    }
    for (ContactRecord* rec = model.contactList; rec; rec = rec->next) {
        ContactSummary sum = contactSummary(model, rec);
        rows.push_back({{displayField(sum.name), displayField(sum.phone), displayField(sum.company),
                         displayField(sum.email)},
                        false,
                        rec});
    }
    return rows;
}

ContactCard contactCard(const RecordModel& model, const ContactRecord* record) {
    ContactCard card;
    if (!record)
        return card;
    // Only deleted == 1 marks a recovered record; any other value is shown as live.
    if (record->deleted == 1) {
        if (const auto split = splitRecoveredLine(record)) {
            card.name = displayField(split->name);
            card.rows.emplace_back("Mobile:", displayField(split->number));
        }
        return card;
    }
    // Only a nameSource of 40 takes the record's text as the name; every other source shows "No
    // Name".
    card.name = record->nameSource == 40 ? text(record->text) : "No Name";
    for (const DataRow* d = model.dataRowList; d; d = d->next) {
        if (d->rawContactId != record->id)
            continue;
        const char* mime = lastMimetype(model.mimetypeList, d->mimetypeId);
        if (is(mime, kOrganizationMimetype)) {
            auto& sub = card.subtitles;
            // The first two organisation lines keep the first non-empty value met in chain order,
            // so later organisation rows only fill what is still empty.
            if (sub[0].empty())
                sub[0] = text(d->data1);
            if (sub[1].empty())
                sub[1] = text(d->subtitle1);
            if (sub[1].empty())
                sub[2] = text(d->subtitle2);
        } else if (is(mime, kPhoneMimetype)) {
            card.rows.emplace_back(text(phoneTypeLabel(d->data2)), text(d->data1));
        } else if (is(mime, kEmailMimetype)) {
            const char* label = emailTypeLabel(d->data2);
            // An e-mail type without a label shows as "Email".
            card.rows.emplace_back(label ? label : "Email", text(d->data1));
        }
    }
    return card;
}

} // namespace core
