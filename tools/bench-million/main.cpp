// kestrova-bench-million [--contacts N] [--deleted N] [--keep DIR | --reuse DIR]
//
// Runs Kestrova's window (offscreen) against an emulated phone of N contacts (1,000,000 by
// default) of which one in a hundred is deleted unless --deleted says otherwise. The carving
// engine's recovered lines grow much faster than the deleted contacts (one in ten deleted
// gives over five million lines); with one in a hundred the default phone lists about
// 1,060,000 rows. It measures what a big phone asks of the window:
//   - the longest pause of the window thread (a 5 ms timer going unhandled) while the list is
//     filled, while it is sorted by two columns both ways, and while every row is ticked and
//     unticked from the header's box;
//   - the time from a close request, made behind two sorts and two tick-alls, until the
//     window has ended and its records are freed;
//   - the program's peak memory against the size of the phone's contacts database;
//   - the time the export of every contact takes, and its lines;
//   - the time from a close request made in the middle of the scan (its counting pass, its
//     main pass, and three moments of the rebuilt recovery after it) until the window has
//     ended, and whether the copies are gone then. Each close is made on a window of its
//     own, after the measurements above.
// The phone is made in a child process, so that the peak memory is the window's alone.
#include "app/core/RecoveryRecords.h"
#include "app/kestrova/FolderPicker.h"
#include "app/kestrova/MainDlg.h"
#include "tools/bench-common/BenchWindow.h"
#include "tools/samplephone/SamplePhone.h"
#include "ui/CListViewCheck1.h"
#include "ui/CMsgBox.h"
#include "ui/Messages.h"
#include "ui/TkImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The window thread's longest pause since the last reset, seen through a 5 ms timer.
struct Probe {
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 maxGap = 0;
    void tick() {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
    }
    void reset() {
        lastTick = clock.elapsed();
        maxGap = 0;
    }
};

long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    }
    return -1;
}
long peakKiB() {
    return statusKiB("VmHWM:");
}

// Makes the phone in a child process; false when that failed.
bool makePhone(const std::string& dir, int contacts, int deleted) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        kestrova::samplephone::Options o;
        o.outDir = dir;
        o.contacts = contacts;
        o.messages = contacts / 10;
        o.deletedContacts = deleted;
        o.bulk = true;
        kestrova::samplephone::Result phone;
        std::string error;
        if (!kestrova::samplephone::generate(o, phone, error)) {
            std::fprintf(stderr, "bench-million: %s\n", error.c_str());
            ::_exit(1);
        }
        std::printf("phone: %d contacts, %lld data rows (%lld deleted)\n", contacts,
                    static_cast<long long>(phone.dataRows),
                    static_cast<long long>(phone.deletedDataRows));
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool scanning(CMainDlg& w) {
    return w.flowState() == core::FlowState::Scanning;
}
// The scan's main pass has processed every item: the rebuilt recovery runs now.
bool inRebuilt(CMainDlg& w) {
    const core::RecoveryRecords& s = w.records();
    return scanning(w) && s.scanTotal > 0 && s.processedCount.load() == s.scanTotal.load();
}
bool inMainPass(CMainDlg& w) {
    return scanning(w) && !inRebuilt(w);
}

long long countLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long long n = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 2) {
        if (bytes[i] == '\r' && bytes[i + 1] == 0 && bytes[i + 2] == '\n' && bytes[i + 3] == 0)
            ++n;
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    int contacts = 1000000;
    int deleted = -1;
    std::string keep, reuse;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--contacts")
            contacts = std::atoi(argv[++i]);
        else if (a == "--deleted")
            deleted = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = argv[++i];
        else if (a == "--reuse")
            reuse = argv[++i];
    }
    QTemporaryDir work;
    const std::string phoneDir = !reuse.empty()  ? reuse
                                 : !keep.empty() ? keep
                                                 : (work.path() + "/phone").toStdString();
    if (deleted < 0)
        deleted = contacts / 100;
    if (reuse.empty() && !makePhone(phoneDir, contacts, deleted))
        return 1;
    const std::string contactsDb = phoneDir + "/contacts2.db";
    const double dbMiB = double(std::filesystem::file_size(contactsDb)) / (1 << 20);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qputenv("HOME", work.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (work.path() + "/cache").toLocal8Bit());
    qunsetenv("ANDROID_SERIAL");
    const QString deadUpdateHost = kestrova::bench::deadUpdateHost();

    QProcess emu;
    if (!kestrova::bench::startEmulatedPhone(emu, contactsDb, phoneDir + "/mmssms.db")) {
        std::fprintf(stderr, "bench-million: the emulated phone did not start\n");
        return 1;
    }

    MainDlgSettings settings = kestrova::bench::benchSettings(work.path(), deadUpdateHost);

    Probe probe;
    probe.clock.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { probe.tick(); });

    auto* dlg = new CMainDlg(settings);
    // Each state of the flow as the window thread sees it: when it began and the memory then.
    core::FlowState lastState = dlg->flowState();
    // The rebuilt recovery runs after the main pass has processed every item: when it began
    // and how long it took.
    qint64 rebuiltFrom = -1, rebuiltMs = -1;
    QElapsedTimer runClock;
    runClock.start();
    auto logState = [&] {
        const core::FlowState now = dlg->flowState();
        if (rebuiltFrom < 0 && inRebuilt(*dlg)) {
            rebuiltFrom = runClock.elapsed();
            std::printf("  %7.1f s  %-16s rss %5ld MiB, peak %5ld MiB\n",
                        double(rebuiltFrom) / 1000, "rebuilt recovery", statusKiB("VmRSS:") / 1024,
                        peakKiB() / 1024);
            std::fflush(stdout);
        }
        if (now == lastState)
            return;
        lastState = now;
        if (now == core::FlowState::Results && rebuiltFrom >= 0 && rebuiltMs < 0)
            rebuiltMs = runClock.elapsed() - rebuiltFrom;
        std::printf("  %7.1f s  %-16s rss %5ld MiB, peak %5ld MiB\n",
                    double(runClock.elapsed()) / 1000, core::flowStateName(now),
                    statusKiB("VmRSS:") / 1024, peakKiB() / 1024);
        std::fflush(stdout);
    };
    const QMetaObject::Connection stateLog = QObject::connect(&ticker, &QTimer::timeout, logState);
    dlg->show();
    ticker.start();
    CListViewCheck1* list = dlg->list();

    // Filling: from the scan's end (the results state) until the list holds its rows and the
    // window thread has caught up.
    if (!QTest::qWaitFor([&] { return dlg->flowState() == core::FlowState::Counting; }, 600000)) {
        std::fprintf(stderr, "bench-million: the phone was not read\n");
        return 1;
    }
    bool filled = false;
    qint64 fillGap = 0;
    while (!filled) {
        probe.reset();
        filled = QTest::qWaitFor(
            [&] { return dlg->flowState() == core::FlowState::Results && list->isVisible(); }, 50);
        if (dlg->flowState() == core::FlowState::Results)
            fillGap = std::max(fillGap, probe.maxGap);
    }
    // A list that fills in steps is full when its count stops growing.
    for (int last = -1; last != list->GetItemCount();) {
        last = list->GetItemCount();
        probe.reset();
        QTest::qWait(300);
        fillGap = std::max(fillGap, probe.maxGap);
    }
    const int rows = list->GetItemCount();
    std::printf("database %.1f MiB, list %d rows\n", dbMiB, rows);
    std::printf("%-36s %8lld ms\n", "fill: longest pause", static_cast<long long>(fillGap));

    // A list that sorts away from the window thread says, in its property "sortPending", when
    // the rows are not in order yet.
    auto sortPending = [&] { return list->property("sortPending").toBool(); };
    auto measure = [&](const char* what, const std::function<void()>& act) {
        QElapsedTimer t;
        probe.reset();
        t.start();
        QTimer::singleShot(0, dlg, act);
        QTest::qWait(20);
        (void)QTest::qWaitFor([&] { return !sortPending(); }, 60000);
        const qint64 ms = t.elapsed();
        QTest::qWait(20);
        std::printf("%-36s %8lld ms (done after %lld ms)\n", what,
                    static_cast<long long>(probe.maxGap), static_cast<long long>(ms));
        return probe.maxGap;
    };
    qint64 sortGap = 0, tickGap = 0;
    sortGap = std::max(
        sortGap, measure("sort Name ascending: longest pause", [&] { list->SortByColumn(0); }));
    sortGap = std::max(
        sortGap, measure("sort Name descending: longest pause", [&] { list->SortByColumn(0); }));
    sortGap = std::max(
        sortGap, measure("sort Phone ascending: longest pause", [&] { list->SortByColumn(1); }));
    sortGap = std::max(
        sortGap, measure("sort Phone descending: longest pause", [&] { list->SortByColumn(1); }));
    tickGap = std::max(tickGap, measure("untick all: longest pause",
                                        [&] { kmsg::sendMessage(list, kmsg::TickAll, 0); }));
    tickGap = std::max(tickGap, measure("tick all: longest pause",
                                        [&] { kmsg::sendMessage(list, kmsg::TickAll, 1); }));
    const long peakBeforeExport = peakKiB();

    // The export of every contact into a fresh folder.
    const QString picked = work.path() + "/picked";
    std::filesystem::create_directories(picked.toStdString());
    CMsgBox::setNextAnswer(CMsgBox::IdOk);
    QElapsedTimer exportClock;
    exportClock.start();
    const bool exported = dlg->flow().recover(picked.toStdString() + "/export");
    (void)QTest::qWaitFor([&] { return dlg->flowState() == core::FlowState::Exported; }, 600000);
    const qint64 exportMs = exportClock.elapsed();
    const long peakAfterExport = peakKiB();
    const std::string file = dlg->flow().lastExport().file;
    std::printf("%-36s %8lld ms, %lld lines%s\n", "export", static_cast<long long>(exportMs),
                countLines(file), exported ? "" : " (did not start)");

    // A close behind two sorts and two tick-alls, as a user clicking about would leave it.
    QElapsedTimer closeClock;
    bool closed = false;
    QTimer::singleShot(0, dlg, [&] { list->SortByColumn(2); });
    QTimer::singleShot(0, dlg, [&] { list->SortByColumn(0); });
    QTimer::singleShot(0, dlg, [&] { kmsg::sendMessage(list, kmsg::TickAll, 0); });
    QTimer::singleShot(0, dlg, [&] { kmsg::sendMessage(list, kmsg::TickAll, 1); });
    closeClock.start();
    QTimer::singleShot(0, dlg, [&] {
        QObject::disconnect(stateLog);
        dlg->closeMainWindow(0);
        delete dlg;
        closed = true;
    });
    (void)QTest::qWaitFor([&] { return closed; }, 600000);
    const qint64 closeMs = closeClock.elapsed();
    std::printf("%-36s %8lld ms\n", "close behind 2 sorts + 2 tick-alls",
                static_cast<long long>(closeMs));

    const long peak = std::max(peakKiB(), peakBeforeExport);
    std::printf("%-36s %8.0f / %.0f / %.0f MiB\n", "peak: filled+sorted / exported / closed",
                double(peakBeforeExport) / 1024, double(peakAfterExport) / 1024,
                double(peak) / 1024);
    const double limit = 3 * dbMiB + 100;
    std::printf("%-36s %8.0f MiB (limit 3 x %.1f + 100 = %.0f MiB)\n", "peak memory",
                double(peak) / 1024, dbMiB, limit);
    std::printf("summary: fill %lld ms, sort %lld ms, tick-all %lld ms, close %lld ms, "
                "peak %.0f MiB, export %lld ms\n",
                static_cast<long long>(fillGap), static_cast<long long>(sortGap),
                static_cast<long long>(tickGap), static_cast<long long>(closeMs),
                double(peak) / 1024, static_cast<long long>(exportMs));
    std::fflush(stdout);

    // Closes in the middle of the scan, each on a fresh window: from the request until the
    // window has ended (its worker joined, its records freed, the copies deleted).
    qint64 worstScanClose = 0;
    auto closeDuring = [&](const char* what, const std::function<bool(CMainDlg&)>& reached,
                           qint64 afterMs, const std::function<bool(CMainDlg&)>& stillIn) {
        auto* w = new CMainDlg(settings);
        w->show();
        if (!QTest::qWaitFor([&] { return reached(*w); }, 600000)) {
            std::printf("%-36s   (not reached)\n", what);
            w->closeMainWindow(0);
            delete w;
            return;
        }
        QTest::qWait(int(afterMs));
        const bool inPhase = stillIn(*w);
        const std::string state = core::flowStateName(w->flowState());
        QElapsedTimer t;
        t.start();
        w->closeMainWindow(0);
        delete w;
        const qint64 ms = t.elapsed();
        const bool copiesLeft = settings.copyFolder.anyCopy();
        worstScanClose = std::max(worstScanClose, ms);
        std::printf("%-36s %8lld ms (%s%s%s)\n", what, static_cast<long long>(ms), state.c_str(),
                    inPhase ? "" : ", past the moment aimed at",
                    copiesLeft ? ", COPIES LEFT" : ", copies deleted");
        std::fflush(stdout);
    };
    const auto counting = [](CMainDlg& w) { return w.flowState() == core::FlowState::Counting; };
    closeDuring("close in the counting pass", counting, 1000, counting);
    closeDuring("close in the main pass", scanning, 800, inMainPass);
    const qint64 span = rebuiltMs > 0 ? rebuiltMs : 4000;
    closeDuring("close in the rebuilt recovery, 1/4", inRebuilt, span / 4, inRebuilt);
    closeDuring("close in the rebuilt recovery, 1/2", inRebuilt, span / 2, inRebuilt);
    closeDuring("close in the rebuilt recovery, 3/4", inRebuilt, span * 3 / 4, inRebuilt);
    std::printf("summary: longest close during the scan %lld ms\n",
                static_cast<long long>(worstScanClose));

    emu.terminate();
    emu.waitForFinished(5000);
    return 0;
}
