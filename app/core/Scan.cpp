#include "app/core/Scan.h"

#include "engine/SqliteParse.h"
#include "engine/recover/Salvage.h"
#include "platform/os/FileIo.h"

namespace core {

void Scanner::run(WorkerReporter& reporter) {
    const int n = pass(ScanMode::Counting, reporter);
    reporter.mainPassStarted();
    const int main = n != 0 ? pass(ScanMode::Main, reporter) : 0;
    // A stopped scan ends there: the user asked for no more work.
    if (main >= 0 && !worker_.token().stopRequested())
        runRebuilt(reporter);
    else
        records_.rebuilt.skip();
    // The index of data rows by contact, which the contacts list and the export read, is made
    // here rather than in the window's first fill turn, where a big phone would hold the
    // window still for it; the list follows a stopped scan too. A close ends it (nothing is
    // listed then) and leaves it to the first use.
    if (!worker_.token().closeRequested())
        records_.indexRows(worker_.token().closeFlag());
    reporter.workerDone(Worker::Scan, 0);
}

void Scanner::runEngines() {
    for (const auto& [part, text] : {std::pair{ePaserContacts, &records_.contactResultText},
                                     std::pair{ePaserSms, &records_.messageResultText}}) {
        SqliteParse engine(copies_.contactsCopy(), copies_.messagesCopy());
        engine.startParse(part);
        *text = engine.get_contacts_mem();
    }
}

std::string Scanner::readerPath() {
    const std::string copy = copies_.contactsCopy();
    if (!copyCutShort_)
        return copy;
    const std::string intact = copies_.intactRowsOf(copy);
    if (osplat::pathExists(intact))
        return intact;
    std::string why;
    return kestrova::recover::salvageDatabase(copy, intact, nullptr, &why) ? intact : copy;
}

void Scanner::report(WorkerReporter& reporter, int position) {
    if (position >= 0)
        reporter.setProgress(position);
}

void Scanner::setCategory(WorkerReporter& reporter, int count) {
    const std::string text = std::string(kContactsCategory) + " (" + std::to_string(count) + ")";
    records_.setCategory(text, true);
    reporter.setCategory(text, 1);
}

bool Scanner::runRebuilt(WorkerReporter& reporter) {
    // The bar goes on from where the scan left it; the run's first report moves it back.
    const auto progress = [this, &reporter](int position) {
        worker_.checkpoint(); // a pause holds the run here; a stop is seen by the run itself
        report(reporter, progress_.moveTo(position));
    };
    return records_.rebuilt.run(copies_.contactsCopy(), copies_.messagesCopy(),
                                copies_.callLogCopy(), progress, worker_.token().flag());
}

int Scanner::pass(ScanMode mode, WorkerReporter& reporter) {
    if (!osplat::pathExists(copies_.contactsCopy()))
        return 0;
    // A stop made before the main pass would end it at its first record: the second read of
    // the whole phone would be for nothing.
    if (mode == ScanMode::Main && worker_.token().stopRequested())
        return -1;
    reader_.read(readerPath(), records_, worker_.token());
    if (!records_.contactList)
        return 0;

    int count = 0;
    const std::string& text = records_.contactResultText;
    if (mode == ScanMode::Counting) {
        for (ContactRecord* c = records_.contactList; c; c = c->next) {
            ++records_.scanTotal;
            c->checked = 1;
            ++count;
        }
        // Only lines ended by CR LF count; text after the last pair is no line.
        for (auto pos = text.find("\r\n"); pos != std::string::npos;
             pos = text.find("\r\n", pos + 2)) {
            ++records_.scanTotal;
            ++count;
        }
        return count;
    }

    progress_.restart();
    for (ContactRecord* c = records_.contactList; c; c = c->next) {
        if (!worker_.checkpoint()) {
            if (count > 0)
                setCategory(reporter, count);
            return -1;
        }
        c->checked = 1;
        ++records_.processedCount;
        ++count;
        report(reporter, progress_.move(records_.processedCount, records_.scanTotal));
    }
    int lineIndex = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto end = text.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        records_.addRecovered(lineIndex, std::string_view(text).substr(pos, end - pos));
        ++records_.processedCount;
        ++count;
        ++lineIndex;
        report(reporter, progress_.move(records_.processedCount, records_.scanTotal));
        pos = end + 2;
    }
    if (count > 0)
        setCategory(reporter, count);
    return count;
}

} // namespace core
