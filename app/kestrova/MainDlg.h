// Kestrova's only window: a borderless, skinned 984x674 dialog with rounded corners that the
// user drags by any free spot. It shows the recovery flow's states as screens (one table in
// MainLayout.cpp says what each state shows), lays out the skin, and turns the user's
// buttons, menu entries and ticks into the flow's commands.
//
// Thread rules: every member function is to be called on the window's thread. The flow tells
// the window what happened through FlowListener, always on this thread; the update check
// asks it through a queued call.
#pragma once

#include "app/core/RecoveryFlow.h"
#include "app/core/Selection.h"
#include "app/kestrova/UpdatePrompt.h"
#include "ui/CContactInfoBoard.h"
#include "ui/TkImage.h"

#include <QBasicTimer>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace osplat {
class TerminationSignals;
}
class CAnimateImg;
class CImgButton;
class CListViewCheck1;
class CMyHyperLink;
class CTreeViewEx1;
class QProgressBar;
class QSocketNotifier;
struct CTreeItem;
using HTREEITEM = CTreeItem*;

namespace core {
class RecoveryRecords;
}

// What the window is started with. The program makes it from its own folder; tests and the
// demo's driver change what they need in code.
struct MainDlgSettings {
    // adb_help, config.ini, deploy.ini, image/ and Fresnaro lie here.
    QString programFolder;
    // Where both database copies go.
    core::CopyFolder copyFolder = core::CopyFolder::forUser();
    // The acquisition's pause before the first bridge command.
    int acquireDelayMs = 5000;
    // The update host (host, host:port or a URL); empty: the deployment setting.
    QString updateHost;
    // When set, web pages and the updater start are recorded into this file instead of
    // being carried out; a recorded web page answers `shellBrowserStarts`.
    QString shellRecordFile;
    bool shellBrowserStarts = true;
    // How many rows the record list takes in one turn of the event loop; a longer list fills
    // over several turns, so that the window stays responsive while it fills.
    int listRowsPerTurn = 10000;

    // The running program's folder and the per-user copy folder.
    static MainDlgSettings forProgram();
};

class CMainDlg : public QDialog, private core::FlowListener {
    Q_OBJECT
public:
    // Control ids of the window's buttons and menu entries.
    enum Id {
        IdClose = 1000,
        IdMinimise = 1001,
        IdTree = 1003,
        IdList = 1004,
        IdProgress = 1005,
        IdPause = 1006,
        IdStop = 1007,
        IdContinue = 1008,
        IdBusy = 1009,
        IdRecover = 1010,
        IdMenu = 1024,
        IdHome = 1029,
        IdSupport = 1031,
        IdBack = 1032,
        IdRefresh = 1033,
        MenuHome = 32771,
        MenuAbout = 104,
        MenuHelp = 32775,
        MenuUpdate = 32777,
        MenuExit = 105,
    };
    enum Screen { StartScreen = 1, ResultsScreen = 2 };

    explicit CMainDlg(const MainDlgSettings& settings, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // Ends the window with `code` after closing the flow (a running worker is stopped and
    // joined, the records are released and both copies deleted).
    void closeMainWindow(int code);
    // SIGTERM, SIGINT or SIGHUP arrived: the same close, with the end code 128 + `sig`, and
    // whatever box or menu is open over the window ends too.
    void onTerminationSignal(int sig);

    // Commands and menu entries, as the buttons and the menu invoke them.
    void onCommand(int id);
    void onMenuEntry(int id);

    // The web pages the window opens.
    QString webHost() const;
    QUrl homePage() const;
    QUrl supportPage() const;
    QUrl productPage() const;

    // What tests and the demo driver look at.
    core::FlowState flowState() const { return flow_->state(); }
    int currentScreen() const { return screen_; }
    // -1 loading, 0 failed, 1 loaded.
    int loadState() const;
    bool workerRunning() const { return flow_ && flow_->workerRunning(); }
    QString installedVersion() const { return installedVersion_; }
    bool updateCheckEnded() const { return updatePrompt_ && updatePrompt_->ended(); }
    // The image button with `id`; null when the window has none.
    CImgButton* button(int id) const;
    CTreeViewEx1* tree() const { return tree_; }
    CListViewCheck1* list() const { return list_; }
    CContactInfoBoard* panel() const { return panel_; }
    QProgressBar* progressBar() const { return progress_; }
    CMyHyperLink* helpLink() const { return helpLink_; }
    core::RecoveryFlow& flow() { return *flow_; }
    const core::RecoveryRecords& records() const { return flow_->records(); }
    const core::CopyFolder& copyFolder() const { return settings_.copyFolder; }
    QString contactCopyPath() const {
        return QString::fromStdString(settings_.copyFolder.contactsCopy());
    }
    QString messageCopyPath() const {
        return QString::fromStdString(settings_.copyFolder.messagesCopy());
    }
    bool loadingAnimationRunning() const;
    HTREEITEM categoryRow(core::Category category) const { return categoryRows_[size_t(category)]; }
    HTREEITEM contactsRow() const { return categoryRow(core::Category::Contacts); }
    HTREEITEM recoveredContactsRow() const {
        return categoryRow(core::Category::RecoveredContacts);
    }
    HTREEITEM messagesRow() const { return categoryRow(core::Category::Messages); }
    HTREEITEM callsRow() const { return categoryRow(core::Category::Calls); }
    HTREEITEM rootRow() const { return rootRow_; }

    // The record views.
    bool showCategory();
    void onListClick(int row);
    void onRowTickChanged(int row, int ticked);
    void onCategoryTickChanged(HTREEITEM row, int ticked);
    // The list's tick-all: every row of the list, and the rows still to come while it fills.
    void onAllRowsTicked(int ticked);
    void clearViews();
    // True while the list is still being filled.
    bool listFilling() const { return bool(fillStep_); }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void reject() override;

private:
    // The flow's reports.
    void stateChanged(core::FlowState from, core::FlowState to) override;
    void progressChanged(int position) override;
    void categoryChanged(const std::string& text, bool hasData) override;
    void exportFinished(const core::ExportOutcome& outcome) override;
    void notice(const std::string& text) override;
    void recordsForgotten() override;
    // The flow is closed: the window is ending, and nothing a box or menu returns acts.
    bool closed() const { return !flow_ || flow_->state() == core::FlowState::Closed; }

    // MainLayout.cpp: the skin, the controls and what each state shows.
    void initMainWindow();
    // Shows what the flow's current state shows (kScreens in MainLayout.cpp).
    void applyScreen();
    void applyScreenOf(core::FlowState state);
    void paintMainWindow(QPainter& p);
    void drawFailure(QPainter& p);
    void stopLoadingAnimation();

    void showMenu();
    void showAbout();
    // Opens a page in the browser; when no browser could be started, a message box over the
    // window in front says so and shows the address. Also the links' opener.
    static bool openPage(const QUrl& url);
    void startUpdater();
    void goBack();
    void onRecover();
    void onUpdateFound();
    void showDetail(int row);
    // The category rows' texts as the records are, and every tick as the selection has it.
    void showCategories();
    void reflectSelection();
    std::optional<core::Category> categoryOf(HTREEITEM row) const;
    // Fills the list by `step` (which adds up to the given number of rows and says whether
    // any are left), one turn of the event loop at a time; stopFill ends a fill under way.
    void startFill(std::function<bool(int)> step);
    void continueFill(quint64 generation);
    void stopFill();

    MainDlgSettings settings_;
    std::unique_ptr<core::RecoveryFlow> flow_;
    std::unique_ptr<UpdatePrompt> updatePrompt_;
    std::unique_ptr<osplat::TerminationSignals> signals_;
    QSocketNotifier* signalNotifier_ = nullptr;

    std::vector<CImgButton*> buttons_; // in the order of the button table
    CTreeViewEx1* tree_ = nullptr;
    CListViewCheck1* list_ = nullptr;
    CContactInfoBoard* panel_ = nullptr;
    ContactDetail shownDetail_;
    CAnimateImg* busy_ = nullptr;
    QProgressBar* progress_ = nullptr;
    CMyHyperLink* helpLink_ = nullptr;
    HTREEITEM rootRow_ = nullptr;
    std::array<HTREEITEM, core::kCategoryCount> categoryRows_{};
    HTREEITEM currentCategory_ = nullptr;
    std::function<bool(int)> fillStep_;
    quint64 fillGeneration_ = 0;

    TkImage mainBg1_, mainBg2_, step1_, contactsPic_, messagesPic_, loadData_, loadFail_;
    std::unique_ptr<TkGifStepper> gifStepper_;
    QImage surface_;

    int screen_ = StartScreen;
    int stepPicture_ = 1;
    QString installedVersion_;

    QBasicTimer timer2_; // the loading picture's frames
    QBasicTimer timer3_; // the update check, once

    // Dragging by a free spot when the platform cannot move the window itself.
    bool dragging_ = false;
    QPoint dragOffset_;
};
