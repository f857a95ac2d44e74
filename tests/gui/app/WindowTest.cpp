// Kestrova's window against the emulated phone: whole runs from acquisition to export, the
// failed state and its retry, going back, the worker controls, shutdown and the pages the
// window opens.
#include "app/kestrova/FolderPicker.h"
#include "tests/gui/app/WindowFixture.h"

#include "app/core/ContactViews.h"
#include "app/core/ContactsReader.h"
#include "app/core/Export.h"
#include "app/core/RecoveryRecords.h"
#include "app/core/Text.h"
#include "ui/CContactInfoBoard.h"
#include "ui/CImgButton.h"
#include "ui/CListViewCheck1.h"
#include "ui/CMsgBox.h"
#include "ui/CTreeViewEx1.h"
#include "ui/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <set>
#include <sqlite3.h>
#include <string>

namespace {

// A list cell's text without the isolate marks the list puts around a non-ASCII field.
QString bareText(const CListViewCheck1* list, int row, int column) {
    QString text = list->GetItemText(row, column);
    if (text.startsWith(QChar(0x2068)) && text.endsWith(QChar(0x2069)))
        text = text.mid(1, text.size() - 2);
    return text;
}

const char* const kPhoneLabels[] = {
    nullptr, "Home",  "Mobile",  "Work",        "WorkFax",   "HomeFax",   "Pager",
    "Other", nullptr, nullptr,   "CompanyMain", "ISDN",      nullptr,     "OtherFax",
    "Radio", "Telex", "TTY_TTD", "WorkMobile",  "WorkPager", "Assistant", "MMS"};
const char* const kEmailLabels[] = {nullptr, "Home Email", "Work Email", "Other Email",
                                    "Mobile Email"};

// The export lines of live contacts, in the order given, read straight from the phone's
// database: name(label) : value for every phone, e-mail and organization row.
QStringList liveExportLines(const std::string& dbPath, const std::vector<int>& contactIds) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(("file:" + dbPath + "?immutable=1").c_str(), &db,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_stmt* contact = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT display_name, display_name_source FROM raw_contacts "
                       "WHERE _id = ?",
                       -1, &contact, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT m.mimetype, d.data1, d.data2 FROM data d JOIN mimetypes m "
                       "ON m._id = d.mimetype_id WHERE d.raw_contact_id = ? ORDER BY d._id",
                       -1, &rows, nullptr);
    QStringList lines;
    int noName = 0;
    for (int id : contactIds) {
        sqlite3_bind_int(contact, 1, id);
        QString name;
        bool structured = false;
        if (sqlite3_step(contact) == SQLITE_ROW) {
            name =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(contact, 0)));
            structured = sqlite3_column_int(contact, 1) == 40;
        }
        sqlite3_reset(contact);
        bool named = false;
        QString exportName;
        sqlite3_bind_int(rows, 1, id);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const QString mimetype =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
            const QString value =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)));
            const int code = sqlite3_column_int(rows, 2);
            QString label;
            if (mimetype == "vnd.android.cursor.item/phone_v2")
                label = code >= 0 && code <= 20 && kPhoneLabels[code] ? kPhoneLabels[code] : "";
            else if (mimetype == "vnd.android.cursor.item/email_v2")
                label = code >= 0 && code <= 4 && kEmailLabels[code] ? kEmailLabels[code] : "";
            else if (mimetype == "vnd.android.cursor.item/organization")
                label = "Company";
            else
                continue;
            if (!named) {
                exportName = structured ? name : QString("No Name%1").arg(noName++);
                named = true;
            }
            lines << exportName + "(" + label + ") : " + value;
        }
        sqlite3_reset(rows);
    }
    sqlite3_finalize(contact);
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return lines;
}

QByteArray utf16File(const QStringList& lines) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& l : lines) {
        const QString withEnd = l + "\r\n";
        bytes.append(reinterpret_cast<const char*>(withEnd.utf16()), withEnd.size() * 2);
    }
    return bytes;
}

QString findFile(const QString& root, const QString& name) {
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

int redPixels(const QImage& image, const QRect& rowRect) {
    const QRect r = rowRect & image.rect();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    return n;
}

ContactRecord* recordOf(CListViewCheck1* list, int row) {
    return static_cast<ContactRecord*>(list->GetItemData(row));
}

} // namespace

// One whole run: acquisition, scan, the list with the recovered rows first and in red, one
// row unticked, the export, the file's exact bytes and the count in the closing message.
TEST_F(WindowTest, WholeRunRecoversTicksAndExportsExactly) {
    Phone phone(12, 4);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());

    CListViewCheck1* list = w.list();
    ASSERT_TRUE(list->isVisible());
    // The engine's lines, in order: each becomes one recovered row.
    const QStringList engineLines =
        QString::fromStdString(w.records().contactResultText).split("\r\n", Qt::SkipEmptyParts);
    const int recovered = int(engineLines.size());
    ASSERT_EQ(int(w.records().recoveredContacts.size()), recovered);
    ASSERT_GT(list->GetItemCount(), recovered);

    // Recovered rows first, in the engine's order; then the live ones. Every contact the
    // phone deleted is among them.
    std::multiset<std::pair<QString, QString>> shown;
    for (int r = 0; r < list->GetItemCount(); ++r) {
        ASSERT_EQ(recordOf(list, r)->deleted, r < recovered ? 1 : 0) << "row " << r;
        EXPECT_TRUE(list->GetCheckState(r));
        if (r < recovered) {
            EXPECT_EQ(bareText(list, r, 0) + "\t" + bareText(list, r, 1), engineLines[r]);
            shown.insert({bareText(list, r, 0), bareText(list, r, 1)});
        }
    }
    for (const auto& [name, number] : phone.made.expectedContacts)
        EXPECT_EQ(shown.count({QString::fromStdString(name), QString::fromStdString(number)}), 1u)
            << name << " " << number;
    EXPECT_EQ(w.tree()->GetItemText(w.contactsRow()),
              QString("Contacts (%1)").arg(list->GetItemCount()));

    // Recovered rows are drawn in red, live ones are not.
    const QImage picture = list->viewport()->grab().toImage();
    EXPECT_GT(redPixels(picture, list->ItemRect(0)), 20);
    EXPECT_EQ(redPixels(picture, list->ItemRect(recovered)), 0);
    EXPECT_EQ(w.panel()->Name(), list->GetItemText(0, 0));

    // Untick the first live row: the tick-all box, the category and the root follow.
    clickTick(recovered);
    EXPECT_EQ(recordOf(list, recovered)->checked, 0);
    EXPECT_FALSE(list->Header()->TickAllBox()->isChecked());
    EXPECT_FALSE(w.tree()->GetCheckState(w.contactsRow()));
    EXPECT_FALSE(w.tree()->GetCheckState(w.rootRow()));
    const int ticked = list->GetItemCount() - 1;
    EXPECT_EQ(w.records().countTicked(), ticked);

    FolderPicker::setNextAnswer(home.path() + "/out");
    answerNextBox(CMsgBox::IdOk);
    clickButton(CMainDlg::IdRecover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CMsgBox::pendingAnswers() == 0; }, 60000));
    ASSERT_EQ(boxTexts.size(), 1);
    // The rebuilt contacts and messages, all ticked, are exported and counted too.
    const int rebuilt = w.records().rebuilt.tickedContacts() + w.records().rebuilt.tickedMessages();
    EXPECT_EQ(boxTexts[0],
              QString("Recovering finished, %1 files have been recovered.").arg(ticked + rebuilt));
    EXPECT_FALSE(w.button(CMainDlg::IdBack)->isVisible());
    EXPECT_TRUE(w.button(CMainDlg::IdRecover)->isVisible());
    EXPECT_FALSE(w.progressBar()->isVisible());

    const QString file = findFile(home.path() + "/out", "contacts.txt");
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(QRegularExpression(
                    QString("/out/Kestrova\\d{14}/Contacts \\(%1\\)/contacts\\.txt$").arg(ticked))
                    .match(file)
                    .hasMatch())
        << file.toStdString();

    std::vector<int> liveIds;
    for (int r = recovered + 1; r < list->GetItemCount(); ++r)
        liveIds.push_back(recordOf(list, r)->id);
    QStringList lines{"Contacts:"};
    lines << liveExportLines(phone.made.contactsPath, liveIds);
    lines << QString(66, '-') << "Deleted:";
    for (int r = 0; r < recovered; ++r)
        lines << bareText(list, r, 0) + " : " + bareText(list, r, 1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), utf16File(lines));
}

// A tick in the tree reaches every list row and every record, recovered ones included; the
// tick-all box of the list does the same from the other side.
TEST_F(WindowTest, TicksStayInStepBetweenTreeListAndModel) {
    Phone phone(6, 2);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());
    CListViewCheck1* list = w.list();
    CTreeViewEx1* tree = w.tree();
    const int rows = list->GetItemCount();
    ASSERT_EQ(w.records().countTicked(), rows);

    auto allRows = [&](bool ticked) {
        for (int r = 0; r < rows; ++r)
            if (list->GetCheckState(r) != ticked)
                return false;
        return true;
    };
    QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier,
                      tree->TickBoxRect(w.contactsRow()).center());
    EXPECT_FALSE(tree->GetCheckState(w.contactsRow()));
    EXPECT_FALSE(tree->GetCheckState(w.rootRow()));
    EXPECT_TRUE(allRows(false));
    EXPECT_FALSE(list->Header()->TickAllBox()->isChecked());
    EXPECT_EQ(w.records().countTicked(), 0);

    QTest::mouseClick(list->Header()->TickAllBox(), Qt::LeftButton);
    EXPECT_TRUE(allRows(true));
    EXPECT_EQ(w.records().countTicked(), rows);
    EXPECT_TRUE(tree->GetCheckState(w.contactsRow()));
    EXPECT_TRUE(tree->GetCheckState(w.rootRow()));
}

// A list longer than one turn's rows fills over several turns: the rows arrive in the order
// the core lists them, a tick-all or a sort made while it fills takes in the rows still to
// come, and a close while it fills ends it cleanly.
TEST_F(WindowTest, LongListFillsOverSeveralTurns) {
    Phone phone(40, 8);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    MainDlgSettings settings = defaults();
    settings.listRowsPerTurn = 7;
    CMainDlg& w = open(settings);
    ASSERT_TRUE(waitForResults());
    CListViewCheck1* list = w.list();
    const std::vector<core::ContactListRow> expected = core::contactListRows(w.records());
    ASSERT_GT(expected.size(), 20u);
    auto waitFilled = [&] { return QTest::qWaitFor([&] { return !w.listFilling(); }, 10000); };

    // Refilled: one turn's rows at once, the rest later, in order.
    ASSERT_TRUE(waitFilled());
    ASSERT_TRUE(w.showCategory());
    EXPECT_EQ(list->GetItemCount(), 7);
    EXPECT_TRUE(w.listFilling());
    ASSERT_TRUE(waitFilled());
    ASSERT_EQ(list->GetItemCount(), int(expected.size()));
    for (int r = 0; r < list->GetItemCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(list->GetItemData(r), expected[size_t(r)].record);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(list->GetItemText(r, c).toStdString(), expected[size_t(r)].texts[size_t(c)]);
        EXPECT_EQ(list->GetRowStyle(r) == CListViewCheck1::RowStyle::Recovered,
                  expected[size_t(r)].recovered);
    }

    // Unticking all while it fills unticks the rows still to come and their records.
    ASSERT_TRUE(w.showCategory());
    kmsg::sendMessage(list, kmsg::TickAll, 0);
    EXPECT_FALSE(w.tree()->GetCheckState(w.contactsRow()));
    ASSERT_TRUE(waitFilled());
    ASSERT_EQ(list->GetItemCount(), int(expected.size()));
    for (int r = 0; r < list->GetItemCount(); ++r)
        EXPECT_FALSE(list->GetCheckState(r)) << r;
    EXPECT_EQ(w.records().countTicked(), 0);
    EXPECT_FALSE(list->Header()->TickAllBox()->isChecked());
    EXPECT_FALSE(w.tree()->GetCheckState(w.rootRow()));

    // A sort chosen while it fills holds for every row once it is full.
    ASSERT_TRUE(w.showCategory());
    list->SortByColumn(0);
    ASSERT_TRUE(waitFilled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->SortPending(); }, 10000));
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseSensitive);
    for (int r = 1; r < list->GetItemCount(); ++r)
        EXPECT_LE(collator.compare(list->GetItemText(r - 1, 0).left(259),
                                   list->GetItemText(r, 0).left(259)),
                  0)
            << r;

    // A close while it fills ends the fill and the window.
    ASSERT_TRUE(w.showCategory());
    ASSERT_TRUE(w.listFilling());
    w.closeMainWindow(0);
    EXPECT_FALSE(w.listFilling());
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetItemCount(), 0);
    window.reset();
}

// An export whose file cannot be written must not be reported as a success.
TEST_F(WindowTest, ExportThatCannotWriteIsReportedAsFailed) {
    Phone phone(6, 2);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());
    // A file where the export's folder would go: no folder, no file, no line written.
    const QString blocked = home.path() + "/blocked";
    QFile(blocked).open(QIODevice::WriteOnly);
    FolderPicker::setNextAnswer(blocked);
    answerNextBox(CMsgBox::IdOk);
    clickButton(CMainDlg::IdRecover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CMsgBox::pendingAnswers() == 0; }, 30000));
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_TRUE(boxTexts[0].startsWith("Recovering failed, ")) << boxTexts[0].toStdString();
    EXPECT_TRUE(w.button(CMainDlg::IdRecover)->isVisible());
}

TEST_F(WindowTest, FailedStateShowsAdviceAndRetryLoads) {
    CMainDlg& w = open(); // nothing answers on the socket
    ASSERT_TRUE(waitForFailed());
    EXPECT_EQ(w.currentScreen(), CMainDlg::StartScreen);
    EXPECT_TRUE(w.button(CMainDlg::IdRefresh)->isVisible());
    EXPECT_TRUE(w.helpLink()->isVisible());
    EXPECT_FALSE(QFile::exists(w.contactCopyPath()));

    Phone phone(6, 2);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    clickButton(CMainDlg::IdRefresh);
    EXPECT_FALSE(w.button(CMainDlg::IdRefresh)->isVisible());
    EXPECT_FALSE(w.helpLink()->isVisible());
    EXPECT_EQ(w.loadState(), -1);
    ASSERT_TRUE(waitForResults());
    EXPECT_EQ(w.loadState(), 1);
    EXPECT_GT(w.list()->GetItemCount(), 0);
}

// A copy came but cannot be read: the start screen says so and why, where the advice of a
// failed copy stands, with the same retry. A truncated copy on the retry is listed as far as
// it reads, and the user is told it is incomplete.
TEST_F(WindowTest, UnreadableCopyShowsWhyAndRetryListsATruncatedOne) {
    CMainDlg& w = open(); // nothing answers on the socket
    ASSERT_TRUE(waitForFailed());
    const QImage failed = w.grab().toImage();

    std::string served = "not a database at all";
    w.flow().setAcquireStandIn([&served](const core::CopyFolder& folder) {
        std::ofstream(folder.contactsCopy(), std::ios::binary) << served;
    });
    clickButton(CMainDlg::IdRefresh);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.flowState() == core::FlowState::CopyUnreadable; }, 30000));
    EXPECT_EQ(w.loadState(), 0);
    EXPECT_EQ(w.currentScreen(), CMainDlg::StartScreen);
    EXPECT_TRUE(w.button(CMainDlg::IdRefresh)->isVisible());
    EXPECT_TRUE(w.helpLink()->isVisible());
    EXPECT_FALSE(w.tree()->isVisible());
    EXPECT_FALSE(w.button(CMainDlg::IdRecover)->isVisible());
    EXPECT_FALSE(QFile::exists(w.contactCopyPath()));
    EXPECT_EQ(w.flow().copyCheck().condition, core::CopyCondition::NotSqlite);
    // The picture stays; the lines under it are the heading and the reason, not the advice.
    const QImage unreadable = w.grab().toImage();
    EXPECT_EQ(unreadable.copy(0, 230, 984, 330), failed.copy(0, 230, 984, 330));
    EXPECT_NE(unreadable.copy(0, 565, 984, 85), failed.copy(0, 565, 984, 85));

    Phone phone(300, 30);
    const std::string whole = [&] {
        std::ifstream in(phone.made.contactsPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    served = whole.substr(0, whole.size() / 2);
    answerNextBox(CMsgBox::IdOk);
    clickButton(CMainDlg::IdRefresh);
    ASSERT_TRUE(waitForResults());
    ASSERT_TRUE(QTest::qWaitFor([&] { return CMsgBox::pendingAnswers() == 0; }, 10000));
    EXPECT_EQ(boxTexts, QStringList{QString::fromLatin1(core::kTruncatedCopyNotice)});
    EXPECT_GT(w.list()->GetItemCount(), 0);
}

TEST_F(WindowTest, FailedStateWhenThePhoneRefusesRoot) {
    Phone phone(6, 2);
    // No su, and a contacts provider that refuses the shell user: nothing can be read.
    EmuPhone emu(phone, "no-access");
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForFailed());
    EXPECT_TRUE(w.button(CMainDlg::IdRefresh)->isVisible());
    EXPECT_FALSE(QFile::exists(w.contactCopyPath()));
}

TEST_F(WindowTest, GoingBackAsksThenReloadsAfresh) {
    Phone phone(8, 3);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());
    const int rows = w.list()->GetItemCount();

    answerNextBox(CMsgBox::IdNo);
    clickButton(CMainDlg::IdBack);
    EXPECT_EQ(boxTexts.value(0), "Are you sure to go back to reload the data from Android phone?");
    EXPECT_EQ(w.currentScreen(), CMainDlg::ResultsScreen);
    EXPECT_EQ(w.list()->GetItemCount(), rows);

    answerNextBox(CMsgBox::IdYes);
    clickButton(CMainDlg::IdBack);
    EXPECT_EQ(w.currentScreen(), CMainDlg::StartScreen);
    EXPECT_EQ(w.loadState(), -1);
    EXPECT_FALSE(w.list()->isVisible());
    EXPECT_FALSE(w.tree()->isVisible());
    EXPECT_FALSE(w.button(CMainDlg::IdBack)->isVisible());
    EXPECT_FALSE(w.button(CMainDlg::IdRecover)->isVisible());
    EXPECT_EQ(w.panel(), nullptr);
    EXPECT_TRUE(w.records().recoveredContacts.empty());
    // Every category is as before the first scan: its bare name, no records, unticked.
    const std::pair<HTREEITEM, const char*> categories[] = {
        {w.contactsRow(), "Contacts"},
        {w.recoveredContactsRow(), "Recovered contacts"},
        {w.messagesRow(), "Messages"},
        {w.callsRow(), "Calls"}};
    for (const auto& [row, name] : categories) {
        EXPECT_EQ(w.tree()->GetItemText(row), name);
        EXPECT_EQ(w.tree()->GetItemData(row)->hasData.load(), 0) << name;
        EXPECT_FALSE(w.tree()->GetCheckState(row)) << name;
    }

    ASSERT_TRUE(waitForResults());
    EXPECT_EQ(w.list()->GetItemCount(), rows);
    EXPECT_EQ(w.tree()->GetItemText(w.contactsRow()), QString("Contacts (%1)").arg(rows));
}

// The program folder's contacts reader, held at its second call (the start of the scan's
// main pass) until the test has pressed pause. However late the window's thread gets to the
// pause button, the scan then cannot have passed its first record. A held call goes on by
// itself after a minute, so a fault never hangs the test.
struct GatedReader {
    static inline OstranyReadFn real = nullptr;
    static inline std::atomic<int> calls{0};
    static inline osplat::ManualResetEvent pausePressed{false};

    static OstranyReadFn arm() {
        if (!real) {
            const std::string path = std::string(KESTROVA_PROGRAM_DIR) + "/" + kOstranyLibrary;
            void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            real = lib ? reinterpret_cast<OstranyReadFn>(::dlsym(lib, kOstranyEntry)) : nullptr;
        }
        calls = 0;
        pausePressed.reset();
        return real ? &read : nullptr;
    }
    static int read(const char* path, void** firstList, ContactRecord** contacts,
                    DataRow** dataRows, MimetypeEntry** mimetypes) {
        if (++calls == 2)
            pausePressed.waitFor(std::chrono::seconds(60));
        return real(path, firstList, contacts, dataRows, mimetypes);
    }
};

// The worker controls, on a phone of some thousands of contacts.
class WorkerControlTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        phone = std::make_unique<Phone>(4000, 200, 50);
        emu = std::make_unique<EmuPhone>(*phone);
        useSocket(emu->socket());
    }
    void TearDown() override {
        WindowTest::TearDown();
        GatedReader::pausePressed.set();
        emu.reset();
        phone.reset();
    }
    // Opens the window and presses pause the moment the scan shows the pause button.
    void openAndPauseTheScan() {
        CMainDlg& w = open();
        // Only the scan calls the reader; the acquisition running now never does.
        const OstranyReadFn reader = GatedReader::arm();
        ASSERT_NE(reader, nullptr) << "no contacts reader in the program folder";
        w.flow().reader().setReader(reader);
        struct PauseOnShow : QObject {
            CMainDlg* w;
            bool eventFilter(QObject*, QEvent* e) override {
                if (w && e->type() == QEvent::Show && w->workerRunning()) {
                    w->onCommand(CMainDlg::IdPause);
                    GatedReader::pausePressed.set();
                    w = nullptr; // once
                }
                return false;
            }
        };
        auto* filter = new PauseOnShow;
        filter->w = &w;
        filter->setParent(&w);
        w.button(CMainDlg::IdPause)->installEventFilter(filter);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.button(CMainDlg::IdContinue)->isVisible(); }, 60000));
    }
    std::unique_ptr<Phone> phone;
    std::unique_ptr<EmuPhone> emu;
};

TEST_F(WorkerControlTest, PauseHoldsTheScanAndContinueFinishesIt) {
    openAndPauseTheScan();
    CMainDlg& w = *window;
    EXPECT_FALSE(w.button(CMainDlg::IdPause)->isVisible());
    EXPECT_TRUE(w.button(CMainDlg::IdStop)->isVisible());
    // The worker waits at the pause's gate: nothing moves until it is let go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.flow().workerHeld(); }, 20000));
    const int held = w.records().processedCount;
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.flow().workerHeld());
    EXPECT_EQ(w.records().processedCount, held);
    EXPECT_TRUE(w.workerRunning());

    clickButton(CMainDlg::IdContinue);
    EXPECT_TRUE(w.button(CMainDlg::IdPause)->isVisible());
    EXPECT_FALSE(w.button(CMainDlg::IdContinue)->isVisible());
    ASSERT_TRUE(waitForResults());
    EXPECT_EQ(w.records().processedCount, w.records().scanTotal);
    EXPECT_EQ(w.tree()->GetItemText(w.contactsRow()),
              QString("Contacts (%1)").arg(w.records().scanTotal.load()));
    EXPECT_EQ(w.list()->GetItemCount(), w.records().scanTotal.load());
}

TEST_F(WorkerControlTest, StopWhilePausedEndsTheScanAtOnce) {
    openAndPauseTheScan();
    CMainDlg& w = *window;
    const int processed = w.records().processedCount;
    clickButton(CMainDlg::IdStop);
    ASSERT_TRUE(waitForResults(5000));
    EXPECT_TRUE(w.records().recoveredContacts.empty());
    if (processed == 0) {
        EXPECT_EQ(w.tree()->GetItemText(w.contactsRow()), "Contacts");
        EXPECT_FALSE(w.list()->isVisible());
        answerNextBox(CMsgBox::IdOk);
        clickButton(CMainDlg::IdRecover);
        EXPECT_EQ(boxTexts.value(0), "Please select the file(s) you want to recover.");
    } else {
        EXPECT_EQ(w.tree()->GetItemText(w.contactsRow()), QString("Contacts (%1)").arg(processed));
    }
}

// Threads of ours besides the main one: std::threads keep the process's name, while Qt's
// own helper threads carry names of their own.
int plainThreads() {
    auto comm = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    };
    const QByteArray self = comm("/proc/self/comm");
    int n = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += comm("/proc/self/task/" + task + "/comm") == self;
    return n - 1;
}

TEST_F(WorkerControlTest, ClosingDuringAScanStopsAndJoinsTheWorker) {
    openAndPauseTheScan();
    ASSERT_TRUE(window->workerRunning());
    EXPECT_GE(plainThreads(), 1);
    QElapsedTimer clock;
    clock.start();
    window->closeMainWindow(0);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(window->workerRunning());
    EXPECT_FALSE(QFile::exists(window->contactCopyPath()));
    EXPECT_EQ(window->result(), 0);
    window.reset();
    EXPECT_EQ(plainThreads(), 0);
}

// Every way out ends in the same shutdown: its end code, both copies deleted.
struct ShutdownCase {
    const char* name;
    std::function<void(WindowTest&, CMainDlg&)> trigger;
    int code;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) {
    *os << c.name;
}

class ShutdownTest : public WindowTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownTest, EndsWithItsCodeAndDeletesBothCopies) {
    CMainDlg& w = open();
    ASSERT_TRUE(waitForFailed());
    for (const QString& copy : {w.contactCopyPath(), w.messageCopyPath()}) {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    GetParam().trigger(*this, w);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), GetParam().code);
    EXPECT_FALSE(QFile::exists(w.contactCopyPath()));
    EXPECT_FALSE(QFile::exists(w.messageCopyPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, ShutdownTest,
    ::testing::Values(
        ShutdownCase{"CloseButton",
                     [](WindowTest&, CMainDlg& w) {
                         QTest::mouseClick(w.button(CMainDlg::IdClose), Qt::LeftButton);
                     },
                     1000},
        ShutdownCase{"SystemClose", [](WindowTest&, CMainDlg& w) { w.close(); }, 0},
        ShutdownCase{"MenuExit",
                     [](WindowTest&, CMainDlg& w) { w.onMenuEntry(CMainDlg::MenuExit); }, 0},
        ShutdownCase{"Terminate",
                     [](WindowTest&, CMainDlg& w) {
                         ::raise(SIGTERM);
                         EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
                     },
                     128 + SIGTERM},
        // A box open over the window runs its own loop: it ends too, or the
        // program would wait for the user.
        ShutdownCase{"HangUpWhileABoxIsOpen",
                     [](WindowTest&, CMainDlg& w) {
                         bool stuck = false;
                         QTimer rescue; // ends the box if the signal did not
                         rescue.setSingleShot(true);
                         QObject::connect(&rescue, &QTimer::timeout, [&stuck] {
                             stuck = true;
                             if (auto* box =
                                     qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                                 box->done(0);
                         });
                         rescue.start(10000);
                         QTimer::singleShot(0, [] { ::raise(SIGHUP); });
                         w.onMenuEntry(CMainDlg::MenuAbout);
                         EXPECT_FALSE(stuck) << "the about box stayed open";
                     },
                     128 + SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, EnterAndEscLeaveTheWindowOpen) {
    CMainDlg& w = open();
    ASSERT_TRUE(waitForFailed());
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(&w, Qt::Key(key));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.loadState(), 0);
}

// Tab walks the results screen round from the tree (its focus framed) to the list, back and
// recover; the title bar's buttons are not in the way. Space presses the focused button;
// Enter and Esc still leave the window as it is.
TEST_F(WindowTest, TabReachesTreeListBackAndRecoverAndSpacePresses) {
    Phone phone(8, 3);
    EmuPhone emu(phone);
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto tab = [&] {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
        QTest::keyClick(from, Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    std::vector<QWidget*> visited;
    for (int i = 0; i < 8; ++i)
        visited.push_back(tab());
    const std::vector<QWidget*> round = {w.tree(), w.list(), w.button(CMainDlg::IdBack),
                                         w.button(CMainDlg::IdRecover)};
    const auto start = std::find(visited.begin(), visited.end(), w.tree());
    ASSERT_NE(start, visited.end());
    const size_t first = size_t(start - visited.begin());
    for (size_t i = 0; i < visited.size(); ++i)
        EXPECT_EQ(visited[i], round[(i + 4 - first) % 4]) << i;

    while (QApplication::focusWidget() != w.tree())
        tab();
    EXPECT_TRUE(w.tree()->ShowsFocus());
    while (QApplication::focusWidget() != w.button(CMainDlg::IdBack))
        tab();
    CImgButton* back = w.button(CMainDlg::IdBack);
    EXPECT_TRUE(back->ShowsFocus());
    EXPECT_FALSE(w.tree()->ShowsFocus());

    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(back, Qt::Key(key));
    EXPECT_TRUE(boxTexts.isEmpty());
    EXPECT_TRUE(w.isVisible());

    answerNextBox(CMsgBox::IdNo);
    QTest::keyClick(back, Qt::Key_Space);
    EXPECT_EQ(boxTexts,
              QStringList{"Are you sure to go back to reload the data from Android phone?"});
    EXPECT_EQ(w.currentScreen(), CMainDlg::ResultsScreen);
}

// The picker's dialog opens in the home folder, then where the last export of the run went.
TEST_F(WindowTest, FolderPickerOpensAtHomeThenAtTheLastExportFolder) {
    auto openedAt = [] {
        QString at;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            watch.stop();
            at = QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
            dialog->reject();
        });
        watch.start();
        EXPECT_FALSE(FolderPicker::pick(nullptr, QDir::currentPath())); // cancelled
        return at;
    };
    FolderPicker::pick(nullptr, QString()); // the fixture's queued cancel: a dialog from here on
    EXPECT_EQ(openedAt(), QFileInfo(home.path()).canonicalFilePath());
    ASSERT_TRUE(QDir(home.path()).mkpath("exports"));
    FolderPicker::setNextAnswer(home.path() + "/exports");
    EXPECT_EQ(FolderPicker::pick(nullptr, QDir::currentPath()), home.path() + "/exports");
    EXPECT_EQ(openedAt(), QFileInfo(home.path() + "/exports").canonicalFilePath());
}

TEST_F(WindowTest, DraggingAFreeSpotMovesTheWindow) {
    CMainDlg& w = open();
    const QPoint start = w.pos();
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(400, 15));
    QMouseEvent move(QEvent::MouseMove, QPointF(440, 45), w.mapToGlobal(QPointF(440, 45)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(440, 45));
    EXPECT_EQ(w.pos(), start + QPoint(40, 30));
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

std::string narrow(const QString& s) {
    return s.toStdString();
}

// Lines a program prints.
QStringList runLines(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << narrow(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// A phone without root is read through its contacts provider: the contacts its synced account
// only marked deleted are not listed as the phone's own, but whole under Recovered contacts,
// and the user is told what such a phone gives and what needs root.
TEST_F(WindowTest, AnUnrootedPhoneListsItsMarkedContactsAsRecoveredAndSaysWhatNeedsRoot) {
    ModernPhone phone("marked");
    EmuPhone emu(phone, {"--su", "none", "--sdk", "30"});
    useSocket(emu.socket());
    answerNextBox(CMsgBox::IdOk);
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());
    ASSERT_TRUE(QTest::qWaitFor([&] { return CMsgBox::pendingAnswers() == 0; }, 30000));
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_TRUE(boxTexts[0].startsWith("This phone is not rooted")) << narrow(boxTexts[0]);
    EXPECT_TRUE(boxTexts[0].contains("Purged contacts and deleted messages"))
        << narrow(boxTexts[0]);

    const core::RebuiltResults& rebuilt = w.records().rebuilt;
    std::set<std::string> marked;
    for (const auto& t : phone.made.contacts) {
        if (t.state == "marked-deleted" && t.name)
            marked.insert(*t.name);
    }
    ASSERT_FALSE(marked.empty());
    std::set<std::string> listed;
    for (const core::RebuiltContact& c : rebuilt.contacts) {
        EXPECT_EQ(c.contact.state, core::rec::ContactState::MarkedDeleted);
        EXPECT_EQ(c.contact.foundIn, std::vector<std::string>{"contacts provider"});
        listed.insert(c.contact.name.value_or(""));
    }
    EXPECT_EQ(listed, marked);
    // None of them is among the phone's own contacts.
    for (const ContactRecord* c = w.records().contactList; c; c = c->next)
        EXPECT_EQ(marked.count(c->text ? c->text : ""), 0u) << c->text;
    EXPECT_TRUE(w.tree()->GetCheckState(w.recoveredContactsRow()));
}

// A modern phone: the recovered contacts and the messages are listed under their own
// categories, tick, sort and show in the panel like the contacts, and export as vCard, CSV
// and text files that independent readers read back.
TEST_F(WindowTest, RecoveredContactsAndMessagesListTickSortShowAndExport) {
    ModernPhone phone("marked");
    EmuPhone emu(phone);
    useSocket(emu.socket());
    CMainDlg& w = open();
    ASSERT_TRUE(waitForResults());
    CTreeViewEx1* tree = w.tree();
    CListViewCheck1* list = w.list();
    const core::RebuiltResults& rebuilt = w.records().rebuilt;
    ASSERT_FALSE(rebuilt.contacts.empty());
    ASSERT_FALSE(rebuilt.messages.empty());
    EXPECT_EQ(tree->GetItemText(w.recoveredContactsRow()),
              QString("Recovered contacts (%1)").arg(rebuilt.contacts.size()));
    EXPECT_EQ(tree->GetItemText(w.messagesRow()),
              QString("Messages (%1)").arg(rebuilt.messages.size()));
    for (HTREEITEM row : {w.rootRow(), w.recoveredContactsRow(), w.messagesRow()})
        EXPECT_TRUE(tree->GetCheckState(row));

    // The recovered contacts: every one in red, the panel showing the selected one's card.
    tree->SelectItem(w.recoveredContactsRow());
    ASSERT_EQ(list->GetColumnCount(), 4);
    EXPECT_EQ(QStringList({list->Header()->ColumnTitle(0), list->Header()->ColumnTitle(1),
                           list->Header()->ColumnTitle(2), list->Header()->ColumnTitle(3)}),
              QStringList({"Name", "Phone", "Email", "Company"}));
    ASSERT_EQ(list->GetItemCount(), int(rebuilt.contacts.size()));
    auto contactOf = [&](int row) {
        return static_cast<core::RebuiltContact*>(list->GetItemData(row));
    };
    for (int r = 0; r < list->GetItemCount(); ++r)
        EXPECT_EQ(list->GetRowStyle(r), CListViewCheck1::RowStyle::Recovered);
    const int last = list->GetItemCount() - 1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->ItemRect(last).center());
    const core::ContactCard card = core::rebuiltContactCard(*contactOf(last));
    EXPECT_EQ(narrow(w.panel()->Name()), card.name);
    ASSERT_EQ(w.panel()->Rows().size(), card.rows.size());
    for (std::size_t i = 0; i < card.rows.size(); ++i)
        EXPECT_EQ(narrow(w.panel()->Rows()[i]->value), card.rows[i].second);

    // Sorted by name (twice: descending), each row still carries its own contact; a tick
    // after sorting reaches that contact, the category and the phone.
    list->SortByColumn(0);
    list->SortByColumn(0);
    for (int r = 0; r < list->GetItemCount(); ++r)
        EXPECT_EQ(bareText(list, r, 0).toStdString(),
                  core::exportField(core::rebuiltContactName(contactOf(r)->contact)));
    clickTick(0);
    EXPECT_EQ(contactOf(0)->checked, 0);
    EXPECT_FALSE(tree->GetCheckState(w.recoveredContactsRow()));
    EXPECT_FALSE(tree->GetCheckState(w.rootRow()));
    EXPECT_TRUE(tree->GetCheckState(w.contactsRow()));

    // The messages: recovered first and in red, then the live ones; a message's panel.
    tree->SelectItem(w.messagesRow());
    ASSERT_EQ(list->GetItemCount(), int(rebuilt.messages.size()));
    EXPECT_EQ(list->Header()->ColumnTitle(3), "Message");
    auto messageOf = [&](int row) {
        return static_cast<core::RebuiltMessage*>(list->GetItemData(row));
    };
    int firstLive = -1;
    for (int r = 0; r < list->GetItemCount(); ++r) {
        if (!messageOf(r)->recovered && firstLive < 0)
            firstLive = r;
        EXPECT_EQ(messageOf(r)->recovered, firstLive < 0) << "row " << r;
        EXPECT_EQ(list->GetRowStyle(r), messageOf(r)->recovered
                                            ? CListViewCheck1::RowStyle::Recovered
                                            : CListViewCheck1::RowStyle::Normal);
    }
    ASSERT_GT(firstLive, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->ItemRect(firstLive).center());
    const core::ContactCard mcard = core::messageCard(*messageOf(firstLive));
    EXPECT_EQ(narrow(w.panel()->Name()), mcard.name);
    EXPECT_EQ(narrow(w.panel()->Subtitle(2)), core::messageDateText(messageOf(firstLive)->message));
    ASSERT_FALSE(w.panel()->Rows().empty());
    EXPECT_EQ(narrow(w.panel()->Rows()[0]->value), mcard.rows[0].second);

    // The list's tick-all box and the tree's tick act on every message.
    QTest::mouseClick(list->Header()->TickAllBox(), Qt::LeftButton);
    EXPECT_EQ(rebuilt.tickedMessages(), 0);
    EXPECT_FALSE(tree->GetCheckState(w.messagesRow()));
    QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier,
                      tree->TickBoxRect(w.messagesRow()).center());
    EXPECT_EQ(rebuilt.tickedMessages(), int(rebuilt.messages.size()));
    for (int r = 0; r < list->GetItemCount(); ++r)
        EXPECT_TRUE(list->GetCheckState(r));
    // Sorting by date keeps the dates in order.
    list->SortByColumn(2);
    for (int r = 1; r < list->GetItemCount(); ++r)
        EXPECT_LE(list->GetItemText(r - 1, 2), list->GetItemText(r, 2));

    // The export: every ticked item of the three categories, counted in the message.
    const int contacts = rebuilt.tickedContacts(), messages = rebuilt.tickedMessages();
    const int total = w.records().countTicked() + contacts + messages;
    FolderPicker::setNextAnswer(home.path() + "/out");
    answerNextBox(CMsgBox::IdOk);
    clickButton(CMainDlg::IdRecover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CMsgBox::pendingAnswers() == 0; }, 60000));
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_EQ(boxTexts[0],
              QString("Recovering finished, %1 files have been recovered.").arg(total));

    const QString vcf = findFile(home.path() + "/out", "contacts.vcf");
    EXPECT_TRUE(vcf.contains(QString("/Recovered contacts (%1)/").arg(contacts))) << narrow(vcf);
    const QString reader = QStringLiteral(KESTROVA_SOURCE_DIR "/tests/support/read_export.py");
    int cards = 0;
    for (const core::RebuiltContact& c : rebuilt.contacts)
        cards += c.checked && c.contact.state != core::rec::ContactState::RemovedDetails;
    EXPECT_EQ(runLines("/usr/bin/python3", {reader, "vcf", vcf}).size(), cards);
    EXPECT_EQ(
        runLines("/usr/bin/python3",
                 {reader, "csv", QFileInfo(vcf).dir().filePath("contacts.csv"), "name", "state"})
            .size(),
        contacts);
    const QString csv = findFile(home.path() + "/out", "messages.csv");
    EXPECT_TRUE(csv.contains(QString("/Messages (%1)/").arg(messages))) << narrow(csv);
    EXPECT_EQ(runLines("/usr/bin/python3", {reader, "csv", csv, "id", "body"}).size(), messages);
    EXPECT_FALSE(findFile(home.path() + "/out", "messages.txt").isEmpty());
}
