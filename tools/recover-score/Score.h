// Scores recovered contacts, messages and calls (kestrova-recover's JSON Lines) against a generated
// phone's truth files.
//
// Items are paired first by id (raw_contact_id, or the message id) where the reported item has
// one, otherwise by the largest number of equal fields. Then, per field:
//   recall     truth fields whose bytes still lie in the files ("present") that the paired
//              report holds;
//   precision  reported fields that equal a field of their paired truth item. A field of an
//              unpaired report (garbage, a live row, a duplicate) counts against it.
// Values compare as a user would read them: phone numbers and addresses on their digits (equal,
// or the same last eleven when both have at least eleven), e-mails without case, dates to the
// second (a date without a zone is taken as UTC), everything else exactly after trimming.
//
// A removed-details report of a live contact may name that contact by its current name: that
// name is neither credited nor counted against. A deleted or marked-deleted report of a live
// contact (its raw_contact_id, or without an id its name or a number) counts as a live contact
// reported as deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace kestrova::recoverscore {

struct FieldTally {
    std::string name;
    int64_t recalled = 0, recallable = 0; // present truth fields found / present truth fields
    int64_t correct = 0, reported = 0;    // reported fields that match / reported fields
};

struct Tally {
    // name, phones, emails, organization, notes, then address, body, date, direction, then
    // the calls' number, date, duration and type.
    std::vector<FieldTally> fields;
    int64_t contactsTruth = 0, contactsReported = 0, contactsPaired = 0;
    int64_t messagesTruth = 0, messagesReported = 0, messagesPaired = 0;
    int64_t callsTruth = 0, callsReported = 0, callsPaired = 0;
    int64_t stateDiffers = 0; // paired contacts reported with another state
    int64_t liveReportedDeleted = 0;
    std::vector<std::string> details; // one line per missed or wrong field

    Tally();
    FieldTally& field(const std::string& name);
    const FieldTally& field(const std::string& name) const;
    // The sums over the contact fields (first five), the message fields (next four) or the
    // call fields (last four).
    FieldTally contacts() const;
    FieldTally messages() const;
    FieldTally calls() const;
};

// Adds one phone's contacts: the truth, the live contacts and the reported items.
void scoreContacts(const std::vector<Json::Value>& truth, const std::vector<Json::Value>& live,
                   const std::vector<Json::Value>& reported, const std::string& where,
                   Tally& tally);
void scoreMessages(const std::vector<Json::Value>& truth, const std::vector<Json::Value>& reported,
                   const std::string& where, Tally& tally);
void scoreCalls(const std::vector<Json::Value>& truth, const std::vector<Json::Value>& reported,
                const std::string& where, Tally& tally);

// One JSON object a line; blank lines are skipped. False, with `error`, for an unreadable file
// or a line that is not an object.
bool readJsonLines(const std::string& path, std::vector<Json::Value>& out, std::string& error);

// The ratio, 1 when nothing was to be counted.
double ratio(int64_t part, int64_t whole);

// Milliseconds since the epoch of an ISO 8601 date-time; false when it is not one.
bool parseIsoDate(const std::string& text, int64_t& ms);

} // namespace kestrova::recoverscore
