/*
 * Writes the records the user ticked into one folder per category under a time-stamped root,
 * through line sinks that report lost lines. planExport names each category's folder, and run then
 * makes each planned folder and walks contacts, recovered contacts, messages and calls in that
 * order, skipping the later ones once a stop is requested. Every writer checks the worker between
 * records, flushes its sinks when paused or stopping, and feeds each processed record to the
 * progress. Lost lines add to linesLost_, and lastFile reports the first file with a loss, or else
 * the first file written.
 */
#include "app/core/Export.h"

#include "app/core/ListRows.h"
#include "app/core/Worker.h"
#include "engine/recover/Formats.h"

#include <filesystem>
#include <optional>

namespace core {
namespace {

void makeFolders(const std::string& path) {
    std::error_code ec;
    // The error code is discarded, so a folder that cannot be made does not throw; the sinks
    // opened in it next are left to meet the failure.
    std::filesystem::create_directories(path, ec);
}

} // namespace

// Trailing slashes are dropped, keeping a lone '/', before the stamp of fourteen digits, year down
// to second, is appended. For example, "/home/me/" becomes "/home/me/Kestrova" followed by those
// digits.
std::string exportRootFor(const std::string& picked, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    std::string root = picked;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + "/Kestrova" + stamp;
}

// A partly ticked category keeps the text before its first '(' and puts the ticked count in its
// place: "Messages (120)" with 7 ticked becomes "Messages (7)". A text without '(' is kept whole
// with the count appended, since substr up to npos takes everything.
std::string exportLabel(const std::string& categoryText, bool whollyTicked, int ticked) {
    if (whollyTicked)
        return categoryText;
    const auto open = categoryText.find('(');
    return categoryText.substr(0, open) + "(" + std::to_string(ticked) + ")";
}

ExportPlan planExport(const std::string& root, const RecoveryRecords& records,
                      const Selection& selection) {
    ExportPlan plan;
    plan.root = root;
    // Only a category with records and at least one ticked gets a folder; the others keep an empty
    // path, which run reads as skip.
    for (Category c : kCategories) {
        const int ticked = selection.ticked(c);
        if (!selection.hasRecords(c) || ticked == 0)
            continue;
        plan.folders[std::size_t(c)] =
            root + "/" + exportLabel(categoryText(records, c), selection.whollyTicked(c), ticked);
    }
    return plan;
}

// linesLost_ is reset outside the lock, because the mutex guards only the two file names.
void Exporter::restart() {
    linesLost_ = 0;
    std::lock_guard<std::mutex> lock(fileMutex_);
    firstFile_.clear();
    failedFile_.clear();
}

std::string Exporter::lastFile() const {
    std::lock_guard<std::mutex> lock(fileMutex_);
    return failedFile_.empty() ? firstFile_ : failedFile_;
}

void Exporter::noteFile(const std::string& where) {
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (firstFile_.empty())
        firstFile_ = where;
}

// A zero or negative count, as from a flush that lost nothing, records nothing. Only the first
// file to lose lines is remembered.
void Exporter::noteLoss(const std::string& where, int lines) {
    if (lines <= 0)
        return;
    linesLost_ += lines;
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (failedFile_.empty())
        failedFile_ = where;
}

void Exporter::write(LineSink& sink, const std::string& line) {
    if (!sink.writeLine(line))
        noteLoss(sink.where(), 1);
}

void Exporter::flush(LineSink& sink) {
    noteLoss(sink.where(), sink.flush());
}

void Exporter::processed(WorkerReporter& reporter, std::initializer_list<LineSink*> sinks) {
    // A negative position means the bar does not move. Sinks are flushed only when it does, so
    // flushes follow progress steps rather than every record.
    const int position = progress_.move(++records_.processedCount, records_.exportTotal);
    if (position < 0)
        return;
    for (LineSink* sink : sinks)
        flush(*sink);
    reporter.setProgress(position);
}

// While paused, the sinks are flushed before the worker's checkpoint, so what is written reaches
// the files. A false checkpoint flushes again before the caller returns -1.
bool Exporter::checkpoint(std::initializer_list<LineSink*> sinks) {
    if (worker_.paused()) {
        for (LineSink* sink : sinks)
            flush(*sink);
    }
    if (worker_.checkpoint())
        return true;
    for (LineSink* sink : sinks)
        flush(*sink);
    return false;
}

void Exporter::run(WorkerReporter& reporter, const ExportPlan& plan) {
    progress_.restart();
    const auto folder = [&plan](Category c) -> const std::string& {
        return plan.folders[std::size_t(c)];
    };
    // Each file's own losses are counted when it closes, naming the file.
    const auto close = [this](FileSink& sink) { noteLoss(sink.where(), sink.close()); };
    if (!folder(Category::Contacts).empty()) {
        makeFolders(folder(Category::Contacts));
        Utf16FileSink sink(folder(Category::Contacts) + "/" + kExportFileName);
        noteFile(sink.where());
        exportContacts(reporter, sink);
        close(sink);
    }
    // The other categories go into folders of their own beside the contacts'.
    if (!folder(Category::RecoveredContacts).empty() && !worker_.token().stopRequested()) {
        makeFolders(folder(Category::RecoveredContacts));
        Utf8FileSink vcf(folder(Category::RecoveredContacts) + "/" + kVcfFileName);
        CsvFileSink csv(folder(Category::RecoveredContacts) + "/" + kContactsCsvFileName);
        // Only the first file of each category is noted, so lastFile names the vCard or text file
        // rather than the CSV beside it.
        noteFile(vcf.where());
        exportRebuiltContacts(reporter, vcf, csv);
        close(vcf);
        close(csv);
    }
    if (!folder(Category::Messages).empty() && !worker_.token().stopRequested()) {
        makeFolders(folder(Category::Messages));
        Utf16FileSink text(folder(Category::Messages) + "/" + kMessagesFileName);
        CsvFileSink csv(folder(Category::Messages) + "/" + kMessagesCsvFileName);
        noteFile(text.where());
        exportMessages(reporter, text, csv);
        close(text);
        close(csv);
    }
    if (!folder(Category::Calls).empty() && !worker_.token().stopRequested()) {
        makeFolders(folder(Category::Calls));
        Utf16FileSink text(folder(Category::Calls) + "/" + kCallsFileName);
        CsvFileSink csv(folder(Category::Calls) + "/" + kCallsCsvFileName);
        noteFile(text.where());
        exportCalls(reporter, text, csv);
        close(text);
        close(csv);
    }
    // The count covers every file, from failed writes and flushes alike.
    reporter.workerDone(Worker::Export, linesLost_.load());
}

int Exporter::exportContacts(WorkerReporter& reporter, LineSink& sink) {
    // The result is the ticked count known before writing, or -1 on a stop. A contact with no
    // phone, email or company row writes nothing but is still counted as processed.
    const int ticked = records_.countTicked();
    if (ticked == 0)
        return 0;
    write(sink, kExportLiveHeading);
    int nameCounter = 0;
    for (const ContactRecord* c = records_.contactList; c; c = c->next) {
        if (!checkpoint({&sink}))
            return -1; // what is written stays
        if (!c->checked)
            continue;
        std::optional<std::string> name; // taken from the counter at the contact's first line
        for (const DataRow* row : records_.rowsOf(c)) {
            const char* label = nullptr;
            switch (rowKind(records_.mimetypeList, row)) {
            case RowKind::Phone:
                label = phoneTypeLabel(row->data2);
                break;
            case RowKind::Email:
                label = emailTypeLabel(row->data2);
                break;
            case RowKind::Organization:
                label = "Company";
                break;
            // Inside the loop this continue moves to the next row; the contact itself is not
            // skipped.
            case RowKind::Other:
                continue;
            }
            // The name is taken only when a row is written, so a contact whose rows are all Other
            // draws nothing from the counter.
            if (!name)
                name = exportName(c, nameCounter);
            write(sink, liveContactLine(*name, label, row->data1));
        }
        processed(reporter, {&sink});
    }
    // The recovered part, with its separator and heading, is written whenever recovered text
    // exists, even if none of its records is ticked.
    if (!records_.contactResultText.empty()) {
        write(sink, kExportSeparator);
        write(sink, kExportRecoveredHeading);
        // The recovered records are written without a pause or stop check.
        for (const ContactRecord* c : records_.recoveredContacts) {
            if (!c->checked)
                continue;
            // A record whose line does not split writes nothing but still counts as processed.
            if (auto split = splitRecoveredLine(c))
                write(sink, recoveredContactLine(split->name, split->number));
            processed(reporter, {&sink});
        }
    }
    flush(sink);
    return ticked;
}

int Exporter::exportRebuiltContacts(WorkerReporter& reporter, LineSink& vcf, LineSink& csv) {
    int taken = 0;
    for (const RebuiltContact& c : records_.rebuilt.contacts) {
        if (!checkpoint({&vcf, &csv}))
            return -1;
        if (!c.checked)
            continue;
        // The CSV header waits for the first ticked contact, so with none ticked the CSV stays
        // empty while the vCard file is still made.
        if (taken++ == 0)
            write(csv, rec::kContactsCsvHeader);
        // A removed-details entry has no card, but the file is made all the same.
        write(vcf, rec::contactVcard(c.contact));
        write(csv, rec::contactCsvRow(c.contact));
        processed(reporter, {&vcf, &csv});
    }
    flush(vcf);
    flush(csv);
    return taken;
}

int Exporter::exportCalls(WorkerReporter& reporter, LineSink& text, LineSink& csv) {
    int taken = 0;
    for (const RebuiltCall& c : records_.rebuilt.calls) {
        if (!checkpoint({&text, &csv}))
            return -1;
        if (!c.checked)
            continue;
        // Both headings wait for the first ticked call; with none ticked, both files stay empty.
        if (taken++ == 0) {
            write(text, kExportCallsHeading);
            write(csv, rec::kCallsCsvHeader);
        }
        write(text, callLine(c.call));
        write(csv, rec::callCsvRow(c.call));
        processed(reporter, {&text, &csv});
    }
    flush(text);
    flush(csv);
    return taken;
}

int Exporter::exportMessages(WorkerReporter& reporter, LineSink& text, LineSink& csv) {
    // The text file's two parts as the contacts file has them: what the phone shows, then the
    // recovered messages after the separator.
    int taken = 0;
    // Two passes over one list: first the messages the phone shows, then the recovered ones. Each
    // part is headed only when it has a ticked message, the separator only when the first part
    // wrote something, and the CSV header once before the first ticked message of either part.
    for (const bool recoveredPart : {false, true}) {
        bool headed = false;
        for (const RebuiltMessage& m : records_.rebuilt.messages) {
            if (m.recovered != recoveredPart)
                continue;
            // The checkpoint comes after the part filter, so each message meets exactly one
            // checkpoint over the two passes.
            if (!checkpoint({&text, &csv}))
                return -1;
            if (!m.checked)
                continue;
            if (!headed) {
                if (recoveredPart && taken > 0)
                    write(text, kExportSeparator);
                write(text, recoveredPart ? kExportRecoveredHeading : kExportMessagesHeading);
                headed = true;
            }
            if (taken++ == 0)
                write(csv, rec::kMessagesCsvHeader);
            write(text, messageLine(m.message));
            write(csv, rec::messageCsvRow(m.message));
            processed(reporter, {&text, &csv});
        }
    }
    flush(text);
    flush(csv);
    return taken;
}

} // namespace core
