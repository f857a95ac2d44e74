#include "app/kestrova/MainDlg.h"

#include "app/core/Export.h"
#include "app/core/RecoveryRecords.h"
#include "app/kestrova/FolderPicker.h"
#include "platform/os/Profile.h"
#include "platform/os/TerminationSignals.h"
#include "platform/shell/Shell.h"
#include "ui/CAnimateImg.h"
#include "ui/CImgButton.h"
#include "ui/CListViewCheck1.h"
#include "ui/CMsgBox.h"
#include "ui/CTreeViewEx1.h"
#include "ui/Messages.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QWindow>

namespace {

using core::FlowState;

const char* const kDefaultWebHost = KESTROVA_WEB_HOST;

} // namespace

MainDlgSettings MainDlgSettings::forProgram() {
    MainDlgSettings s;
    s.programFolder = QCoreApplication::applicationDirPath();
    return s;
}

// ---- construction ----------------------------------------------------------------------

CMainDlg::CMainDlg(const MainDlgSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    if (!settings_.shellRecordFile.isEmpty())
        shell::recordRequestsTo(settings_.shellRecordFile, settings_.shellBrowserStarts);
    initMainWindow();

    core::FlowSettings flowSettings;
    flowSettings.copyFolder = settings_.copyFolder;
    flowSettings.programFolder = settings_.programFolder.toStdString();
    flowSettings.acquireDelayMs = settings_.acquireDelayMs;
    // The flow's reports arrive on this window's thread; they are dropped with the window.
    flow_ = std::make_unique<core::RecoveryFlow>(
        std::move(flowSettings), static_cast<core::FlowListener&>(*this),
        [this](std::function<void()> fn) {
            QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
        });
    updatePrompt_ = std::make_unique<UpdatePrompt>(this, [this] { onUpdateFound(); });

    // A termination signal is a close request: it reaches this thread through the signals'
    // pipe and ends the window as the close button does.
    signals_ = std::make_unique<osplat::TerminationSignals>();
    if (signals_->active()) {
        signalNotifier_ = new QSocketNotifier(signals_->fd(), QSocketNotifier::Read, this);
        connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
            if (const int sig = signals_->take())
                onTerminationSignal(sig);
        });
    }

    // The update check, a second from now; the acquisition at once.
    timer3_.start(1000, this);
    flow_->start();
}

CMainDlg::~CMainDlg() {
    // Whatever way the window ends (a quit from the update prompt skips closeMainWindow), no
    // worker and no update check outlives it.
    updatePrompt_.reset();
    flow_.reset();
    delete signalNotifier_;
    signalNotifier_ = nullptr;
    signals_.reset();
}

QString CMainDlg::webHost() const {
    return QString::fromStdString(
        osplat::deploySetting("web_host", kDefaultWebHost, settings_.programFolder.toStdString()));
}

QUrl CMainDlg::homePage() const {
    return shell::webPage(webHost(), QStringLiteral("/"));
}
QUrl CMainDlg::supportPage() const {
    return shell::webPage(webHost(), QStringLiteral("/support.html"));
}
QUrl CMainDlg::productPage() const {
    return shell::webPage(webHost(), QStringLiteral("/kestrova.html"));
}

int CMainDlg::loadState() const {
    switch (flow_ ? flow_->state() : FlowState::Idle) {
    case FlowState::Idle:
    case FlowState::Acquiring:
        return -1;
    case FlowState::AcquireFailed:
    case FlowState::CopyUnreadable:
        return 0;
    default:
        return 1;
    }
}

// ---- what the flow reports -------------------------------------------------------------

void CMainDlg::stateChanged(FlowState from, FlowState to) {
    switch (to) {
    case FlowState::Acquiring:
        if (from == FlowState::Results) {
            // Going back: the views forget the records before the flow frees them.
            clearViews();
            tree_->SelectItem(rootRow_);
            progress_->setValue(0);
        }
        stepPicture_ = 1;
        gifStepper_->Reset();
        break;
    case FlowState::CopyUnreadable:
        if (from != FlowState::Acquiring) {
            // A truncated copy that gave nothing: back from the results screen to the start
            // screen, with the views as before the scan.
            clearViews();
            tree_->SelectItem(rootRow_);
        }
        [[fallthrough]];
    case FlowState::AcquireFailed:
    case FlowState::Counting:
        if (timer2_.isActive() || gifStepper_->Running())
            stopLoadingAnimation();
        gifStepper_->Reset();
        progress_->setValue(0);
        break;
    case FlowState::Results:
        if (from != FlowState::Exporting && from != FlowState::ExportPaused) {
            // The scan is done: the categories and their ticks as the selection has them, and
            // the contacts listed. Selecting the category fills the list; when it is selected
            // already, fill it here.
            showCategories();
            if (tree_->GetSelectedItem() == contactsRow())
                showCategory();
            else
                tree_->SelectItem(contactsRow());
        }
        break;
    case FlowState::Exporting:
        if (from != FlowState::ExportPaused)
            progress_->setValue(0);
        break;
    case FlowState::Exported:
        if (from == FlowState::Exporting || from == FlowState::ExportPaused)
            progress_->setValue(100);
        break;
    case FlowState::Closed:
        clearViews();
        if (timer2_.isActive())
            stopLoadingAnimation();
        break;
    default:
        break;
    }
    applyScreen();
    if (to == FlowState::Acquiring || to == FlowState::AcquireFailed ||
        to == FlowState::CopyUnreadable || to == FlowState::Counting)
        repaint();
    else
        update();
}

void CMainDlg::progressChanged(int position) {
    progress_->setValue(position);
}

void CMainDlg::categoryChanged(const std::string& text, bool hasData) {
    tree_->SetCategory(contactsRow(), QString::fromStdString(text), hasData ? 1 : 0);
}

void CMainDlg::recordsForgotten() {
    showCategories();
}

void CMainDlg::notice(const std::string& text) {
    // Shown once the list shows what it is about, from the window's own loop.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (closed())
                return;
            CMsgBox box;
            box.ShowMsg(CMsgBox::Warn, CMsgBox::MbOk, QString::fromStdString(text), this);
        },
        Qt::QueuedConnection);
}

void CMainDlg::exportFinished(const core::ExportOutcome& outcome) {
    CMsgBox box;
    const std::string text = core::exportFinishedText(
        outcome, QDir::toNativeSeparators(QString::fromStdString(outcome.file)).toStdString());
    box.ShowMsg(outcome.linesLost > 0 ? CMsgBox::Error : CMsgBox::Right, CMsgBox::MbOk,
                QString::fromStdString(text), this);
}

// ---- input -----------------------------------------------------------------------------

void CMainDlg::keyPressEvent(QKeyEvent* e) {
    // Enter and Esc are consumed: the window does not close.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void CMainDlg::reject() {
    // Esc never ends the window; only its close request, the close button and "Exit" do.
}

void CMainDlg::closeEvent(QCloseEvent* e) {
    if (!closed())
        closeMainWindow(0);
    e->accept();
}

void CMainDlg::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(e);
        return;
    }
    // A press on a free spot drags the window, as a press on a caption would.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        e->accept();
        return;
    }
    dragging_ = true;
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    e->accept();
}

void CMainDlg::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_ && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - dragOffset_);
        e->accept();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

void CMainDlg::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(e);
}

void CMainDlg::timerEvent(QTimerEvent* e) {
    if (e->timerId() == timer2_.timerId()) {
        gifStepper_->Tick();
    } else if (e->timerId() == timer3_.timerId()) {
        timer3_.stop();
        const std::string host = settings_.updateHost.isEmpty()
                                     ? update::updateHost()
                                     : settings_.updateHost.toStdString();
        updatePrompt_->start(installedVersion_.toStdString(), host);
    } else {
        QDialog::timerEvent(e);
    }
}

// ---- commands and menu -----------------------------------------------------------------

void CMainDlg::onCommand(int id) {
    switch (id) {
    case IdClose:
        closeMainWindow(IdClose);
        break;
    case IdMinimise:
        showMinimized();
        break;
    case IdMenu:
        showMenu();
        break;
    case IdHome:
        openPage(homePage());
        break;
    case IdSupport:
        openPage(supportPage());
        break;
    case IdPause:
        flow_->pause();
        break;
    case IdContinue:
        flow_->resume();
        break;
    case IdStop:
        flow_->stop();
        break;
    case IdRecover:
        onRecover();
        break;
    case IdBack:
        goBack();
        break;
    case IdRefresh:
        flow_->retry();
        break;
    default:
        break;
    }
}

void CMainDlg::showMenu() {
    // Built anew on every press; the chosen entry is acted on directly.
    QMenu menu(this);
    const std::pair<const char*, int> entries[] = {{"Home", MenuHome},
                                                   {"About", MenuAbout},
                                                   {"Help", MenuHelp},
                                                   {"Update", MenuUpdate},
                                                   {"Exit", MenuExit}};
    for (const auto& [text, id] : entries)
        menu.addAction(QString::fromLatin1(text))->setData(id);
    QAction* chosen = menu.exec(mapToGlobal(QPoint(884, 32)));
    if (chosen && !closed())
        onMenuEntry(chosen->data().toInt());
}

void CMainDlg::onMenuEntry(int id) {
    switch (id) {
    case MenuHome:
        openPage(homePage());
        break;
    case MenuAbout:
        showAbout();
        break;
    case MenuHelp:
        openPage(productPage());
        break;
    case MenuUpdate:
        startUpdater();
        break;
    case MenuExit:
        closeMainWindow(0);
        break;
    default:
        break;
    }
}

bool CMainDlg::openPage(const QUrl& url) {
    if (shell::openUrl(url))
        return true;
    CMsgBox box;
    box.ShowMsg(CMsgBox::Error, CMsgBox::MbOk,
                QStringLiteral("No web browser could be started. Please open this address in "
                               "your browser: ") +
                    url.toString(),
                nullptr);
    return false;
}

void CMainDlg::showAbout() {
    CAboutBox::setHomePage(homePage().toString());
    CAboutBox::setVersionText(installedVersion_);
    CAboutBox about(this);
    about.DoModal();
}

void CMainDlg::startUpdater() {
    // Started from the program folder, with the program folder as working folder, so it
    // finds its skin; a failed start is not reported.
    shell::startProgram(settings_.programFolder + QStringLiteral("/") +
                            QString::fromLatin1(update::kUpdaterProgram),
                        settings_.programFolder);
}

void CMainDlg::closeMainWindow(int code) {
    if (closed())
        return;
    flow_->close();
    done(code);
}

void CMainDlg::onTerminationSignal(int sig) {
    // The flow closes first (the bridge client ends, the copies go), whatever is open.
    closeMainWindow(128 + sig);
    // A box or menu open over the window runs a loop of its own, inside which this runs; it
    // ends too, so that the window's loop can end and the program with it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->done(0);
        else if (qobject_cast<QMenu*>(w))
            w->hide();
    }
}

void CMainDlg::goBack() {
    CMsgBox box;
    if (box.ShowMsg(
            CMsgBox::Warn, CMsgBox::MbYes | CMsgBox::MbNo,
            QStringLiteral("Are you sure to go back to reload the data from Android phone?"),
            this) != CMsgBox::IdYes ||
        closed())
        return;
    flow_->back();
}

void CMainDlg::onRecover() {
    if (flow_->exportableCount() == 0) {
        CMsgBox box;
        box.ShowMsg(CMsgBox::Warn, CMsgBox::MbOk,
                    QStringLiteral("Please select the file(s) you want to recover."), this);
        return;
    }
    const std::optional<QString> picked = FolderPicker::pick(this, QDir::currentPath());
    if (!picked || closed())
        return;
    if (picked->isEmpty()) {
        CMsgBox box;
        box.ShowMsg(CMsgBox::Warn, CMsgBox::MbOk,
                    QStringLiteral("Please select the directory to save the files recovered."),
                    this);
        return;
    }
    flow_->recover(core::exportRootFor(picked->toStdString(), std::time(nullptr)));
}

// ---- the update prompt -----------------------------------------------------------------

void CMainDlg::onUpdateFound() {
    if (closed())
        return;
    CMsgBox box;
    const int answer = box.ShowMsg(CMsgBox::Info, CMsgBox::MbYes | CMsgBox::MbNo,
                                   QString::fromLatin1(update::kUpdatePrompt), this);
    if (answer != CMsgBox::IdYes || closed())
        return;
    startUpdater();
    // Quit as a posted request: the window ends with code 0 as a close does, the phone's
    // copies deleted with it.
    QMetaObject::invokeMethod(
        this, [this] { closeMainWindow(0); }, Qt::QueuedConnection);
}

// ---- message dispatch ------------------------------------------------------------------

bool CMainDlg::event(QEvent* e) {
    switch (kmsg::messageNumber(e->type())) {
    case kmsg::RowTickChanged: {
        auto* m = static_cast<kmsg::Message*>(e);
        onRowTickChanged(int(m->wParam()), int(m->lParam()));
        return true;
    }
    case kmsg::AllRowsTicked: {
        auto* m = static_cast<kmsg::Message*>(e);
        onAllRowsTicked(int(m->wParam()));
        return true;
    }
    case kmsg::CategoryTickChanged: {
        auto* m = static_cast<kmsg::Message*>(e);
        onCategoryTickChanged(reinterpret_cast<HTREEITEM>(m->wParam()), int(m->lParam()));
        return true;
    }
    default:
        return QDialog::event(e);
    }
}
