/*
 * Builds the scaffolding for the main-window tests. Phone and ModernPhone generate sample
 * databases in their own temporary folders. EmuPhone runs the emulated phone over such databases
 * and learns its port from its output. WindowTest points HOME, the cache and the bridge socket at
 * temporary or dead places, records every message box text, and creates the window through open,
 * after which the wait and click helpers drive it. SetUp must run before open.
 */
#include "tests/gui/app/WindowFixture.h"

#include "app/kestrova/FolderPicker.h"

#include "ui/CImgButton.h"
#include "ui/CListViewCheck1.h"
#include "ui/CMsgBox.h"
#include "ui/TkImage.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

// Binds an ephemeral loopback port and releases it when the server is destroyed on return, so the
// number was free a moment ago and has nothing listening. If listen fails, the port reported is 0.
quint16 deadPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

Phone::Phone(int contacts, int deletedContacts, int messages) {
    kestrova::samplephone::Options o;
    o.outDir = dir.path().toStdString();
    o.contacts = contacts;
    o.deletedContacts = deletedContacts;
    o.messages = messages;
    // Generation switches to bulk mode above 1000 contacts.
    o.bulk = contacts > 1000;
    std::string error;
    if (!kestrova::samplephone::generate(o, made, error))
        ADD_FAILURE() << "cannot make the phone: " << error;
}

ModernPhone::ModernPhone(const std::string& kind) {
    kestrova::samplephone::KindOptions o;
    o.outDir = dir.path().toStdString();
    o.kind = kind;
    o.contacts = 40;
    o.messages = 60;
    std::string error;
    if (!kestrova::samplephone::generateKind(o, made, error))
        ADD_FAILURE() << "cannot make the phone: " << error;
}

EmuPhone::EmuPhone(const Phone& phone, const QString& mode)
    : EmuPhone(phone.made.contactsPath, phone.made.smsPath, mode) {}

EmuPhone::EmuPhone(const ModernPhone& phone, const QStringList& extra)
    : EmuPhone(phone.made.contactsPath, phone.made.smsPath, QStringLiteral("normal"), extra) {}

EmuPhone::EmuPhone(const std::string& contactsDb, const std::string& smsDb, const QString& mode,
                   const QStringList& extra) {
    // The child's errors go to the test's own stderr, while its standard output is kept for
    // reading the port.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The phone ends with the test, even when the test is killed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Port 0 lets the phone pick a free port, which it reports in a line containing "port N".
    const QStringList args = QStringList{"--port",     "0",
                                         "--contacts", QString::fromStdString(contactsDb),
                                         "--sms",      QString::fromStdString(smsDb),
                                         "--mode",     mode} +
                             extra;
    process_.start(QStringLiteral(KESTROVA_PROGRAM_DIR "/kestrova-emuphone"), args);
    QByteArray out;
    (void)QTest::qWaitFor(
        [&] {
            out += process_.readAllStandardOutput();
            // Output accumulates across polls, so a line split between reads is parsed once its
            // newline arrives. For example, "port 40123\n" gives the text between "port " and the
            // newline, trimmed, which is 40123.
            const int at = out.indexOf("port ");
            const int end = at >= 0 ? out.indexOf('\n', at) : -1;
            if (end > at)
                port_ = out.mid(at + 5, end - at - 5).trimmed().toInt();
            // Waiting also stops if the process has ended, so a failed start does not cost the
            // full 15 seconds.
            return port_ > 0 || process_.state() == QProcess::NotRunning;
        },
        15000);
    if (port_ <= 0)
        ADD_FAILURE() << "the emulated phone did not start";
}

EmuPhone::~EmuPhone() {
    // terminate asks the process to end, and kill follows only if it has not finished within five
    // seconds.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void WindowTest::SetUp() {
    ASSERT_TRUE(home.isValid());
    // HOME and the cache point into the temporary home, so settings and copies stay inside it.
    // ANDROID_SERIAL is cleared so its value in the surrounding environment cannot affect the run.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    qunsetenv("ANDROID_SERIAL");
    // Until a test calls useSocket with an EmuPhone's socket, the bridge client is aimed at a
    // loopback port with nothing listening.
    useSocket("tcp:127.0.0.1:" + QByteArray::number(deadPort()));
    setImageFolder(QStringLiteral(KESTROVA_PROGRAM_DIR "/image/"));
    CMsgBox::clearNextAnswers();
    // Every shown message box's text is appended to boxTexts, in the order the boxes appear.
    CMsgBox::setInspectHook([this](CMsgBox& box) { boxTexts << box.Text(); });
    FolderPicker::setNextAnswer(std::nullopt);
    FolderPicker::forgetLastFolder();
}

void WindowTest::TearDown() {
    // The window is destroyed while the hook still exists, so boxes shown during its close are
    // still recorded. The hook and any unused queued answers are then cleared so they cannot reach
    // the next test.
    window.reset();
    CMsgBox::setInspectHook(nullptr);
    CMsgBox::clearNextAnswers();
}

MainDlgSettings WindowTest::defaults() const {
    MainDlgSettings s;
    s.programFolder = QStringLiteral(KESTROVA_PROGRAM_DIR);
    // Copies go under the temporary home, acquisition pauses are zero, updates are asked of a dead
    // port, and shell requests are recorded in shell.log, which shellLog reads.
    s.copyFolder = core::CopyFolder((home.path() + "/Kavri").toStdString());
    s.acquireDelayMs = 0;
    s.updateHost = QStringLiteral("127.0.0.1:%1").arg(deadPort());
    s.shellRecordFile = home.path() + "/shell.log";
    return s;
}

CMainDlg& WindowTest::open(MainDlgSettings settings) {
    // An empty programFolder is taken to mean that no settings were given, so calling open with
    // its default argument uses defaults().
    if (settings.programFolder.isEmpty())
        settings = defaults();
    window = std::make_unique<CMainDlg>(settings);
    window->show();
    return *window;
}

void WindowTest::useSocket(const QByteArray& socket) {
    qputenv("ADB_SERVER_SOCKET", socket);
}

bool WindowTest::waitForResults(int ms) {
    return QTest::qWaitFor(
        [&] {
            // Results count as shown only once the results screen is current, the worker has
            // stopped and the Recover button is visible.
            return window->currentScreen() == CMainDlg::ResultsScreen && !window->workerRunning() &&
                   window->button(CMainDlg::IdRecover)->isVisible();
        },
        ms);
}

bool WindowTest::waitForFailed(int ms) {
    // Waits for the window's load state to come back to 0.
    return QTest::qWaitFor([&] { return window->loadState() == 0; }, ms);
}

void WindowTest::answerNextBox(int id) {
    CMsgBox::setNextAnswer(id);
}

void WindowTest::clickButton(int id) {
    CImgButton* b = window->button(id);
    // A hidden or missing button fails the test instead of clicking a spot no user could reach.
    // The click lands at the button's centre.
    ASSERT_TRUE(b && b->isVisible()) << "button " << id << " is hidden";
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

void WindowTest::clickTick(int row) {
    CListViewCheck1* list = window->list();
    // The click goes to the viewport, at the centre of the tick box rectangle the list reports for
    // that row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->TickBoxRect(row).center());
}

QString WindowTest::shellLog() const {
    QFile f(home.path() + "/shell.log");
    // A missing log, as when nothing went through the shell, gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
