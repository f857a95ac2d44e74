// kestrova-bench-scan [--contacts N]
//
// Runs Kestrova's window (offscreen) against an emulated phone with N contacts (20,000 by
// default) and measures how long the window thread goes without handling a 5 ms timer in
// each phase: acquisition, the engine runs, the scan worker, and filling the list. A gap of
// a few tens of milliseconds is invisible to a person; seconds are a frozen window.
#include "app/kestrova/MainDlg.h"
#include "tools/bench-common/BenchWindow.h"
#include "tools/samplephone/SamplePhone.h"
#include "ui/CAnimateImg.h"
#include "ui/CImgButton.h"
#include "ui/CListViewCheck1.h"
#include "ui/TkImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

enum Phase { Acquiring, Engines, Scanning, Listing, Done, PhaseCount };
const char* const kPhaseNames[] = {"acquisition", "engine runs", "scan worker", "list fill",
                                   "idle"};

// Watches the window thread through a 5 ms timer. The flow's state tells the phases apart:
// the engine runs block the window thread between the acquisition's end and the scan's
// start, and the list is filled when the scan's results are entered, so the gap a tick
// closes is laid to the phase whose end it spans.
struct Probe {
    const CMainDlg* window = nullptr;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    Phase phase = Acquiring;
    qint64 phaseStart[PhaseCount] = {};
    qint64 maxGap[PhaseCount] = {};
    int ticks[PhaseCount] = {};
    int progressChanges = 0;

    void enter(Phase p) {
        phase = p;
        phaseStart[p] = clock.elapsed();
    }
    void tick() {
        const qint64 now = clock.elapsed();
        const qint64 gap = lastTick >= 0 ? now - lastTick : 0;
        lastTick = now;
        const core::FlowState state = window->flowState();
        Phase spanned = phase;
        if (phase == Acquiring && state != core::FlowState::Acquiring &&
            state != core::FlowState::Idle) {
            spanned = Engines;
            phaseStart[Engines] = now - gap;
            enter(Scanning);
        } else if (phase == Scanning && state == core::FlowState::Results) {
            spanned = Listing;
            phaseStart[Listing] = now - gap;
            enter(Done);
        }
        maxGap[spanned] = std::max(maxGap[spanned], gap);
        ++ticks[spanned];
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int contacts = 20000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--contacts")
            contacts = std::atoi(argv[i + 1]);
    }

    QTemporaryDir work;
    const QString deadUpdateHost = kestrova::bench::deadUpdateHost();
    qputenv("HOME", work.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (work.path() + "/cache").toLocal8Bit());
    qunsetenv("ANDROID_SERIAL");

    kestrova::samplephone::Options o;
    o.outDir = (work.path() + "/phone").toStdString();
    o.contacts = contacts;
    o.messages = contacts / 10;
    o.bulk = true;
    kestrova::samplephone::Result phone;
    std::string error;
    QElapsedTimer gen;
    gen.start();
    if (!kestrova::samplephone::generate(o, phone, error)) {
        std::fprintf(stderr, "bench-scan: %s\n", error.c_str());
        return 1;
    }
    std::printf("phone: %d contacts (%lld data rows, %lld deleted), made in %lld ms\n", contacts,
                static_cast<long long>(phone.dataRows),
                static_cast<long long>(phone.deletedDataRows),
                static_cast<long long>(gen.elapsed()));

    QProcess emu;
    if (!kestrova::bench::startEmulatedPhone(emu, phone.contactsPath, phone.smsPath)) {
        std::fprintf(stderr, "bench-scan: the emulated phone did not start\n");
        return 1;
    }

    MainDlgSettings settings = kestrova::bench::benchSettings(work.path(), deadUpdateHost);

    Probe probe;
    probe.clock.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { probe.tick(); });

    CMainDlg dlg(settings);
    probe.window = &dlg;
    QObject::connect(dlg.progressBar(), &QProgressBar::valueChanged,
                     [&] { ++probe.progressChanges; });
    dlg.show();
    ticker.start();

    const bool finished =
        QTest::qWaitFor([&] { return probe.phase == Done && dlg.list()->isVisible(); }, 600000);
    QTest::qWait(200);
    ticker.stop();

    if (!finished) {
        std::fprintf(stderr, "bench-scan: the scan did not end (load state %d)\n", dlg.loadState());
        emu.terminate();
        emu.waitForFinished(5000);
        return 1;
    }
    std::printf("list: %d rows\n", dlg.list()->GetItemCount());
    for (int p = Acquiring; p < Done; ++p) {
        const qint64 end = probe.phaseStart[p + 1];
        std::printf("%-12s %7lld ms, longest pause of the window thread %5lld ms (%d ticks)\n",
                    kPhaseNames[p], static_cast<long long>(end - probe.phaseStart[p]),
                    static_cast<long long>(probe.maxGap[p]), probe.ticks[p]);
    }
    std::printf("progress bar changes: %d\n", probe.progressChanges);
    dlg.closeMainWindow(0);
    emu.terminate();
    emu.waitForFinished(5000);
    return 0;
}
