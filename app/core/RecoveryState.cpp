/*
 * Runs one recovery's three kinds of worker on a single std::thread: the acquisition that fills
 * the copy folder, the scan that reads the contacts copy through a reader loaded at run time and
 * then rebuilds contacts and messages, and the export that writes ticked records into one folder
 * per category. startWorker refuses a start while workerRunning is set and joins a finished thread
 * first; each body ends with reporter.workerDone, after which the owner calls joinWorker. The
 * workers share resumeEvent for pauses and stopRequested for stops, checking both before each
 * record. They move processedCount against scanTotal or exportTotal to report whole-percent
 * progress. The category text and the export file names are read from the owner's thread while a
 * worker writes them, so each has its own mutex.
 */
#include "app/core/RecoveryState.h"

#include "engine/SqliteParse.h"
#include "engine/recover/Formats.h"
#include "engine/recover/Salvage.h"
#include "platform/os/FileIo.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

// Errors land in ec instead of being thrown, so the export goes on when a folder cannot be made.
void makeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

} // namespace

std::string exportRootFor(const std::string& picked, std::time_t when) {
    // localtime_r fills this local struct, so concurrent callers do not share the static buffer
    // that localtime uses.
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // Trailing slashes are trimmed so the result has one separator: "/media/usb//" becomes
    // "/media/usb" before the prefix and the 14-digit stamp are added; a lone "/" is kept as it
    // is.
    std::string root = picked;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + "/Kestrova" + stamp;
}

std::string exportLabel(const std::string& categoryText, bool whollyTicked, int ticked) {
    if (whollyTicked)
        return categoryText;
    // Without a "(", find gives npos and substr keeps the whole text, so "(N)" is joined with no
    // space. Example: "Contacts (12)" with 5 ticked keeps "Contacts " and gives "Contacts (5)";
    // "Contacts" with 5 gives "Contacts(5)".
    const auto open = categoryText.find('(');
    return categoryText.substr(0, open) + "(" + std::to_string(ticked) + ")";
}

RecoveryState::RecoveryState(CopyFolder copyFolder, std::string programFolder)
    : copyFolder_(std::move(copyFolder)), programFolder_(std::move(programFolder)) {
    copyFolder_.create();
}

RecoveryState::~RecoveryState() {
    // Stops and joins any worker so none runs on a destroyed object.
    stopAndJoin();
}

void RecoveryState::setChildEnvironment(std::optional<std::vector<std::string>> env) {
    childEnvironment_ = std::move(env);
}

void RecoveryState::setAcquireStandIn(std::function<void(const CopyFolder&)> standIn) {
    acquireStandIn_ = std::move(standIn);
}

void RecoveryState::setReader(OstranyReadFn reader) {
    reader_ = reader;
    // Setting either reader clears the other and marks the reader loaded, so callReader never
    // loads the library over it.
    giveUpReader_ = nullptr;
    readerLoaded_ = true;
}

void RecoveryState::setGiveUpReader(OstranyReadOrGiveUpFn reader) {
    reader_ = nullptr;
    giveUpReader_ = reader;
    readerLoaded_ = true;
}

std::string RecoveryState::categoryText() const {
    std::lock_guard<std::mutex> lock(categoryMutex_);
    return categoryText_;
}

void RecoveryState::resetCategory() {
    std::lock_guard<std::mutex> lock(categoryMutex_);
    categoryText_ = kContactsCategory;
    categoryHasData_ = 0;
}

void RecoveryState::resetForNewRun() {
    clearRecords();
    // The cut-short flag is per run: it must be set again before the next scan.
    copyCutShort_ = false;
    scanTotal = 0;
    exportTotal = 0;
    processedCount = 0;
    rebuilt.clear();
    resetCategory();
}

std::string RecoveryState::lastExportFile() const {
    std::lock_guard<std::mutex> lock(exportFileMutex_);
    // A file that lost lines is reported in place of the contacts file.
    return failedExportFile_.empty() ? lastExportFile_ : failedExportFile_;
}

int RecoveryState::countAllTicked() const {
    // Live records count only once a scan has set the category with data; before that their ticks
    // are left out.
    return (categoryHasData() ? countTicked() : 0) + rebuilt.tickedContacts() +
           rebuilt.tickedMessages();
}

void RecoveryState::noteLoss(const std::string& where, int lines) {
    // The count is atomic and added outside the lock; the mutex guards only the file name, and
    // only the first failing file is kept.
    exportLinesLost_ += lines;
    std::lock_guard<std::mutex> lock(exportFileMutex_);
    if (failedExportFile_.empty())
        failedExportFile_ = where;
}

bool RecoveryState::writeExportFile(const std::string& path, const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(exportFileMutex_);
        // This file becomes the export's file only when no contacts or messages file has claimed
        // it.
        if (lastExportFile_.empty())
            lastExportFile_ = path;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // writeAll may succeed and close still fail, so both results decide ok.
    bool ok = fd >= 0 && osplat::writeAll(fd, bytes.data(), bytes.size());
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok) {
        // Every line of a file that did not reach the disk whole counts as lost.
        int lines = int(std::count(bytes.begin(), bytes.end(), '\n'));
        // Example: bytes with 3 newlines lose 3 lines; a failed file without any newline still
        // counts 1.
        noteLoss(path, std::max(1, lines));
    }
    return ok;
}

// ---- workers ---------------------------------------------------------------------------

bool RecoveryState::startWorker(std::function<void()> body) {
    // A thread that finished but was not joined is joined here; one still running blocks the
    // start.
    if (worker_.joinable()) {
        if (workerRunning)
            return false;
        worker_.join();
    }
    // Raised before the thread exists so the owner sees it running at once and a second start is
    // refused.
    workerRunning = true;
    worker_ = std::thread(std::move(body));
    return true;
}

void RecoveryState::joinWorker() {
    // From the worker's own thread, join would throw std::system_error; the thread is then left
    // joinable and joined by the next startWorker.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    // Cleared even when no thread was joined, which lets the next start go ahead.
    workerRunning = false;
}

void RecoveryState::stopAndJoin() {
    // Cancel is asked first so the join does not wait on a bridge command; abandon_ lets a running
    // contacts read give up.
    if (acquisition_)
        acquisition_->cancel();
    abandon_ = true;
    requestStop();
    joinWorker();
}

void RecoveryState::requestStop() {
    // Raised before a paused worker is released, so that it takes nothing further on waking.
    stopRequested = 1;
    // rebuiltCancel_ is the flag rebuilt.run watches, so the rebuilt recovery stops too.
    rebuiltCancel_ = true;
    resumeEvent.set();
}

bool RecoveryState::startAcquisition(WorkerReporter& reporter, int initialDelayMs) {
    if (workerRunning)
        return false;
    resetCategory();
    copyFolder_.create();
    // workerRunning is false here, so any thread left has finished; joining it before acquisition_
    // is replaced keeps the old worker off a freed Acquisition.
    if (worker_.joinable())
        worker_.join();
    if (acquireStandIn_) {
        acquisition_.reset();
        return startWorker([this, &reporter] {
            acquireStandIn_(copyFolder_);
            reporter.workerDone(Worker::Acquisition, 0);
        });
    }
    AcquisitionConfig config;
    config.programFolder = programFolder_;
    config.copyFolder = copyFolder_;
    config.environment = childEnvironment_;
    config.initialDelayMs = initialDelayMs;
    config.commandIdleLimitMs = commandIdleLimitMs_;
    acquisition_ = std::make_unique<Acquisition>(std::move(config));
    // The worker keeps a raw pointer; acquisition_ owns the object until the next acquisition
    // start, which joins first.
    Acquisition* acquisition = acquisition_.get();
    return startWorker([acquisition, &reporter] {
        acquisition->run();
        reporter.workerDone(Worker::Acquisition, 0);
    });
}

void RecoveryState::runEngines() {
    {
        // Each engine lives only in its block, so the messages run gets a fresh engine on the same
        // two copies.
        SqliteParse engine(copyFolder_.contactsCopy(), copyFolder_.messagesCopy());
        engine.startParse(ePaserContacts);
        contactResultText = engine.get_contacts_mem();
    }
    {
        SqliteParse engine(copyFolder_.contactsCopy(), copyFolder_.messagesCopy());
        engine.startParse(ePaserSms);
        messageResultText = engine.get_contacts_mem();
    }
}

bool RecoveryState::startScan(WorkerReporter& reporter) {
    if (workerRunning)
        return false;
    // The flags are cleared and the event set, so a stop, close or pause left from an earlier run
    // does not end or hold the new scan at its first check.
    stopRequested = 0;
    rebuiltCancel_ = false;
    abandon_ = false;
    resumeEvent.set();
    return startWorker([this, &reporter] { scanThread(reporter); });
}

bool RecoveryState::whollyTicked() const {
    // Both the live list and the recovered records must be ticked; with both empty the category
    // counts as wholly ticked.
    for (const ContactRecord* c = contactList; c; c = c->next) {
        if (!c->checked)
            return false;
    }
    for (const ContactRecord* c : recoveredContacts) {
        if (!c->checked)
            return false;
    }
    return true;
}

bool RecoveryState::startExport(WorkerReporter& reporter, const std::string& exportRoot,
                                std::optional<bool> whollyTicked) {
    if (workerRunning)
        return false;
    // Decided on the owner's thread before the worker starts.
    const bool wholly = whollyTicked ? *whollyTicked : this->whollyTicked();
    stopRequested = 0;
    // The total covers every category's ticks at the start; only ticked records move
    // processedCount, so the bar reaches 100 when all are written.
    exportTotal = countAllTicked();
    processedCount = 0;
    exportLinesLost_ = 0;
    {
        std::lock_guard<std::mutex> lock(exportFileMutex_);
        lastExportFile_.clear();
        failedExportFile_.clear();
    }
    resumeEvent.set();
    return startWorker([this, &reporter, exportRoot, wholly] {
        // Reset so the first computed percentage is reported.
        lastProgress_ = -1;
        // Live contacts are exported only when the scan set the category with data.
        const int ticked = categoryHasData() ? countTicked() : 0;
        if (ticked > 0) {
            const std::string folder =
                exportRoot + "/" + exportLabel(categoryText(), wholly, ticked);
            makeFolders(folder);
            Utf16FileSink sink(folder + "/" + kExportFileName);
            {
                std::lock_guard<std::mutex> lock(exportFileMutex_);
                // The contacts file is recorded first, so later files, which only fill an empty
                // name, leave it in place.
                lastExportFile_ = sink.where();
            }
            exportContacts(reporter, sink);
            // close returns the lines it lost, added to those the writes already noted.
            exportLinesLost_ += sink.close();
        }
        // The other categories go into folders of their own beside the contacts'.
        const int contacts = rebuilt.tickedContacts();
        // A stop during an earlier category skips the remaining ones; workerDone still follows.
        if (contacts > 0 && !stopRequested) {
            // The rebuilt category counts as wholly ticked when every rebuilt contact is ticked.
            const std::string folder =
                exportRoot + "/" +
                exportLabel(rebuilt.contactsCategoryText(),
                            contacts == int(rebuilt.contacts.size()), contacts);
            makeFolders(folder);
            exportRebuiltContacts(reporter, folder);
        }
        const int messages = rebuilt.tickedMessages();
        if (messages > 0 && !stopRequested) {
            const std::string folder =
                exportRoot + "/" +
                exportLabel(rebuilt.messagesCategoryText(),
                            messages == int(rebuilt.messages.size()), messages);
            makeFolders(folder);
            exportMessages(reporter, folder);
        }
        // The lost-line count travels with the report, the worker's last act.
        reporter.workerDone(Worker::Export, exportLinesLost_.load());
    });
}

// ---- scan ------------------------------------------------------------------------------

std::string RecoveryState::readerPath() {
    const std::string copy = copyFolder_.contactsCopy();
    // A copy that is not cut short is read as is.
    if (!copyCutShort_)
        return copy;
    const std::string intact = copyFolder_.intactRowsOf(copy);
    // An intact-rows database made earlier in the run is reused, so the salvage runs once although
    // both passes read.
    if (osplat::pathExists(intact))
        return intact;
    std::string why;
    // When the salvage fails the reader falls back to the cut-short copy itself.
    return kestrova::recover::salvageDatabase(copy, intact, nullptr, &why) ? intact : copy;
}

void RecoveryState::callReader() {
    // The reader frees the lists of its previous call: no index into them may survive.
    forgetRowIndex();
    // Only the first call tries to load the library; a failed load leaves both entries null and
    // every later read finds nothing.
    if (!readerLoaded_) {
        readerLoaded_ = true;
        const std::string lib = programFolder_ + "/" + kOstranyLibrary;
        // The library stays loaded for the life of the process: its lists are never freed
        // by the program and must stay valid.
        if (void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            // The entry that can give up is preferred; the plain entry is looked up only when it
            // is missing.
            giveUpReader_ =
                reinterpret_cast<OstranyReadOrGiveUpFn>(::dlsym(handle, kOstranyGiveUpEntry));
            if (!giveUpReader_)
                reader_ = reinterpret_cast<OstranyReadFn>(::dlsym(handle, kOstranyEntry));
        }
    }
    if (giveUpReader_) {
        // Only a close makes the read give up; a stop lets it end, as the scan's passes
        // expect, and is seen after it.
        const OstranyGiveUpFn closing = [](void* self) {
            return static_cast<RecoveryState*>(self)->abandon_.load() ? 1 : 0;
        };
        giveUpReader_(readerPath().c_str(), &readerFirstList, &contactList, &dataRowList,
                      &mimetypeList, closing, this);
        return;
    }
    if (!reader_) {
        // No reader: all four lists are set empty, so the scan sees no contacts.
        readerFirstList = nullptr;
        contactList = nullptr;
        dataRowList = nullptr;
        mimetypeList = nullptr;
        return;
    }
    reader_(readerPath().c_str(), &readerFirstList, &contactList, &dataRowList, &mimetypeList);
}

void RecoveryState::moveProgress(WorkerReporter& reporter, int total,
                                 const std::function<void()>& beforeReport) {
    if (total <= 0)
        return;
    // The product is taken in long long so counts above about 21 million do not overflow. Example:
    // 37 of 200 gives 3700 / 200 = 18.
    int position = int(static_cast<long long>(processedCount.load()) * 100 / total);
    position = std::max(0, std::min(100, position));
    // Only a changed percentage is reported, and beforeReport runs only then.
    if (position != lastProgress_) {
        lastProgress_ = position;
        if (beforeReport)
            beforeReport();
        reporter.setProgress(position);
    }
}

void RecoveryState::setCategory(WorkerReporter& reporter, int count) {
    // Example: a count of 42 gives "Contacts (42)".
    const std::string text = std::string(kContactsCategory) + " (" + std::to_string(count) + ")";
    {
        std::lock_guard<std::mutex> lock(categoryMutex_);
        categoryText_ = text;
        categoryHasData_ = 1;
    }
    reporter.setCategory(text, 1);
}

void RecoveryState::scanThread(WorkerReporter& reporter) {
    // The counting pass sets scanTotal and ticks every contact; a main pass follows only when it
    // counted something.
    const int n = scanPass(ScanMode::Counting, reporter);
    reporter.mainPassStarted();
    // -1 means the main pass was stopped; a count of 0 still goes on to the rebuilt recovery.
    const int main = n != 0 ? scanPass(ScanMode::Main, reporter) : 0;
    // A stopped scan ends there: the user asked for no more work.
    if (main >= 0 && !stopRequested)
        runRebuilt(reporter);
    reporter.workerDone(Worker::Scan, 0);
}

bool RecoveryState::runRebuilt(WorkerReporter& reporter) {
    // The bar goes on from where the scan left it; the run's first report moves it back.
    const auto progress = [this, &reporter](int position) {
        resumeEvent.wait(); // a pause holds the run here
        // A stop raises rebuiltCancel_ for rebuilt.run and reports nothing further.
        if (stopRequested) {
            rebuiltCancel_ = true;
            return;
        }
        position = std::max(0, std::min(100, position));
        if (position != lastProgress_) {
            lastProgress_ = position;
            reporter.setProgress(position);
        }
    };
    return rebuilt.run(copyFolder_.contactsCopy(), copyFolder_.messagesCopy(), progress,
                       &rebuiltCancel_);
}

int RecoveryState::scanPass(ScanMode mode, WorkerReporter& reporter) {
    // No contacts copy: either pass counts 0.
    if (!osplat::pathExists(copyFolder_.contactsCopy()))
        return 0;
    // A stop made before the main pass would end it at its first record: the second read of
    // the whole phone would be for nothing.
    if (mode == ScanMode::Main && stopRequested)
        return -1;
    // Each pass reads the copy again, and callReader drops the row index of the previous read.
    callReader();
    if (!contactList)
        return 0;

    int count = 0;
    const std::string& text = contactResultText;
    if (mode == ScanMode::Counting) {
        for (ContactRecord* c = contactList; c; c = c->next) {
            ++scanTotal;
            // Every live contact is ticked, so a fresh scan starts wholly ticked.
            c->checked = 1;
            ++count;
        }
        // Only lines ended by CR LF count; text after the last pair is no line.
        for (auto pos = text.find("\r\n"); pos != std::string::npos;
             pos = text.find("\r\n", pos + 2)) {
            // Example: "a\r\nb\r\nc" counts 2 lines.
            ++scanTotal;
            ++count;
        }
        return count;
    }

    // -1 forces the main pass's first percentage to be reported.
    lastProgress_ = -1;
    for (ContactRecord* c = contactList; c; c = c->next) {
        resumeEvent.wait(); // a pause holds the worker here
        if (stopRequested) {
            // A stopped pass keeps what it processed: the category shows the partial count.
            if (count > 0)
                setCategory(reporter, count);
            return -1;
        }
        c->checked = 1;
        ++processedCount;
        ++count;
        moveProgress(reporter, scanTotal);
    }
    int lineIndex = 0;
    // The split matches the counting pass, so each counted line is added once and processedCount
    // can reach scanTotal.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto end = text.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        // lineIndex numbers the recovered lines from 0 in text order.
        addRecovered(lineIndex, std::string_view(text).substr(pos, end - pos));
        ++processedCount;
        ++count;
        ++lineIndex;
        moveProgress(reporter, scanTotal);
        pos = end + 2;
    }
    if (count > 0)
        setCategory(reporter, count);
    return count;
}

// ---- export ----------------------------------------------------------------------------

int RecoveryState::exportContacts(WorkerReporter& reporter, LineSink& sink) {
    // The returned count is taken before writing, so it includes ticked contacts whose rows write
    // nothing.
    const int ticked = countTicked();
    if (ticked == 0)
        return 0;
    auto write = [&](const std::string& line) {
        // A refused line is counted as lost at the sink's path.
        if (!sink.writeLine(line))
            noteLoss(sink.where(), 1);
    };
    const std::function<void()> flush = [&] { exportLinesLost_ += sink.flush(); };

    write(kExportLiveHeading);
    int nameCounter = 0;
    for (const ContactRecord* c = contactList; c; c = c->next) {
        if (!resumeEvent.isSet())
            flush(); // paused: the file holds every counted line while the worker waits
        resumeEvent.wait();
        if (stopRequested) {
            flush();
            return -1; // what is written stays
        }
        // Unticked contacts are skipped without moving processedCount, since exportTotal counts
        // only ticked records.
        if (!c->checked)
            continue;
        std::optional<std::string> name; // taken from the counter at the contact's first line
        for (const DataRow* row : rowsOf(c)) {
            const char* label = nullptr;
            switch (rowKind(mimetypeList, row)) {
            case RowKind::Phone:
                label = phoneTypeLabel(row->data2);
                break;
            case RowKind::Email:
                label = emailTypeLabel(row->data2);
                break;
            case RowKind::Organization:
                label = "Company";
                break;
            case RowKind::Other:
                // This continue skips the row, not the contact: the switch sits inside the row
                // loop.
                continue;
            }
            // The name is made only when the contact has a row to write, so a contact with only
            // other rows never calls exportName.
            if (!name)
                name = exportName(c, nameCounter);
            write(liveContactLine(*name, label, row->data1));
        }
        ++processedCount;
        // flush runs before each changed percentage is reported, so the file holds what the bar
        // shows.
        moveProgress(reporter, exportTotal, flush);
    }
    // The recovered part, with its separator and heading, is written only when the engine gave a
    // contact result text.
    if (!contactResultText.empty()) {
        write(kExportSeparator);
        write(kExportRecoveredHeading);
        for (const ContactRecord* c : recoveredContacts) {
            if (!c->checked)
                continue;
            // A line that does not split is not written but still counts as processed.
            if (auto split = splitRecoveredLine(c))
                write(recoveredContactLine(split->name, split->number));
            ++processedCount;
            moveProgress(reporter, exportTotal, flush);
        }
    }
    flush();
    return ticked;
}

} // namespace core

namespace core {

int RecoveryState::exportRebuiltContacts(WorkerReporter& reporter, const std::string& folder) {
    // The ticked contacts are gathered first and written as two whole files after the loop, also
    // after a stop.
    rec::RecoveredContacts taken;
    bool stopped = false;
    for (const RebuiltContact& c : rebuilt.contacts) {
        resumeEvent.wait();
        if (stopRequested) {
            stopped = true;
            break;
        }
        if (!c.checked)
            continue;
        taken.contacts.push_back(c.contact);
        ++processedCount;
        moveProgress(reporter, exportTotal);
    }
    if (!taken.contacts.empty()) {
        // Both files are written only when something was taken; a failed file counts its lines as
        // lost.
        writeExportFile(folder + "/" + kVcfFileName, rec::contactsVcf(taken));
        writeExportFile(folder + "/" + kContactsCsvFileName, rec::contactsCsv(taken));
    }
    return stopped ? -1 : int(taken.contacts.size());
}

int RecoveryState::exportMessages(WorkerReporter& reporter, const std::string& folder,
                                  LineSink* sink) {
    // A local file sink is made only when the caller gives none, and lives until the function
    // returns.
    std::optional<Utf16FileSink> file;
    if (!sink) {
        file.emplace(folder + "/" + kMessagesFileName);
        sink = &*file;
    }
    {
        std::lock_guard<std::mutex> lock(exportFileMutex_);
        // The contacts file, when one was written, stays the export's file.
        if (lastExportFile_.empty())
            lastExportFile_ = sink->where();
    }
    auto write = [&](const std::string& line) {
        if (!sink->writeLine(line))
            noteLoss(sink->where(), 1);
    };
    // The file's two parts as the contacts file has them: what the phone shows, then the
    // recovered messages after the separator.
    rec::RecoveredMessages taken;
    bool stopped = false;
    // Two passes over the messages: the phone's own first, then the recovered ones.
    for (const bool recoveredPart : {false, true}) {
        bool headed = false;
        for (const RebuiltMessage& m : rebuilt.messages) {
            // Messages of the other part are skipped before the pause and stop checks.
            if (m.recovered != recoveredPart)
                continue;
            resumeEvent.wait();
            if (stopRequested) {
                stopped = true;
                break;
            }
            if (!m.checked)
                continue;
            // The heading is written at the first ticked message, so a part with nothing ticked
            // gets none.
            if (!headed) {
                // The separator goes only between two written parts.
                if (recoveredPart && !taken.messages.empty())
                    write(kExportSeparator);
                write(recoveredPart ? kExportRecoveredHeading : kExportMessagesHeading);
                headed = true;
            }
            write(messageLine(m.message));
            taken.messages.push_back(m.message);
            ++processedCount;
            moveProgress(reporter, exportTotal);
        }
        // A stop ends both passes.
        if (stopped)
            break;
    }
    // The CSV holds what was taken, including before a stop.
    if (!taken.messages.empty())
        writeExportFile(folder + "/" + kMessagesCsvFileName, rec::messagesCsv(taken));
    return stopped ? -1 : int(taken.messages.size());
}

} // namespace core
