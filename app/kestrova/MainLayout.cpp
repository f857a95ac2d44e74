// The main window's layout: its skin pictures, its controls and their places, what each
// state of the recovery flow shows, and the painting of the start screen.
#include "app/core/RebuiltResults.h"
#include "app/kestrova/MainDlg.h"

#include "platform/os/Profile.h"
#include "ui/CAnimateImg.h"
#include "ui/CImgButton.h"
#include "ui/CListViewCheck1.h"
#include "ui/CTreeViewEx1.h"
#include "ui/TkFontPool.h"
#include "ui/TkTextLine.h"

#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>

#include <tuple>

namespace {

using core::FlowState;

constexpr int kWidth = 984;
constexpr int kHeight = 674;
const QRect kLoadingRect(QPoint(120, 230), QPoint(905, 561 - 1));

const char* const kWindowTitle = "Kavri Kestrova";

// The states of the flow as a set, for the button table.
using StateSet = unsigned;
constexpr StateSet in(std::initializer_list<FlowState> states) {
    StateSet set = 0;
    for (FlowState s : states)
        set |= 1u << unsigned(s);
    return set;
}
constexpr StateSet kAlways = ~0u;

// Which surface a button captures its background from when the window paints.
enum class Layer { Top, Results };

// The window's image buttons: pictures, places (negative = from the right or bottom edge),
// frame counts, the states that show them and the surface they lie on. Pause and continue
// share one place; at most one of them is shown.
struct ButtonSpec {
    int id;
    const char* picture;
    int x, y, frames;
    StateSet shownIn;
    Layer layer;
};
constexpr ButtonSpec kButtons[] = {
    {CMainDlg::IdMinimise, "min.png", -29, 5, 4, kAlways, Layer::Top},
    {CMainDlg::IdClose, "close.png", -8, 5, 4, kAlways, Layer::Top},
    {CMainDlg::IdMenu, "menu.png", -50, 5, 3, kAlways, Layer::Top},
    {CMainDlg::IdHome, "btn_home.png", -120, 5, 4, kAlways, Layer::Top},
    {CMainDlg::IdSupport, "btn_help.png", -90, 5, 4, kAlways, Layer::Top},
    {CMainDlg::IdBack, "back.png", 20, -20, 3, in({FlowState::Results}), Layer::Results},
    {CMainDlg::IdPause, "pause.png", -92, -20, 4, in({FlowState::Scanning, FlowState::Exporting}),
     Layer::Results},
    {CMainDlg::IdContinue, "continue.png", -92, -20, 4,
     in({FlowState::ScanPaused, FlowState::ExportPaused}), Layer::Results},
    {CMainDlg::IdStop, "stop.png", -20, -20, 4,
     in({FlowState::Scanning, FlowState::ScanPaused, FlowState::Exporting,
         FlowState::ExportPaused}),
     Layer::Results},
    {CMainDlg::IdRecover, "recover.png", -30, -20, 3, in({FlowState::Results, FlowState::Exported}),
     Layer::Results},
    {CMainDlg::IdRefresh, "refresh.png", -30, -35, 3,
     in({FlowState::AcquireFailed, FlowState::CopyUnreadable}), Layer::Top},
};

// What each state of the flow shows besides its buttons. The record list and the panel
// appear once a category is selected.
struct ScreenSpec {
    FlowState state;
    CMainDlg::Screen screen;
    bool failure;     // the failure picture and texts, the help link
    bool tree;        // the category tree
    bool records;     // the record list and the detail panel may show
    bool progress;    // the progress bar
    bool busy;        // the busy animation is shown ...
    bool busyRunning; // ... and runs
};
constexpr auto kStart = CMainDlg::StartScreen;
constexpr auto kResults = CMainDlg::ResultsScreen;
// clang-format off
constexpr ScreenSpec kScreens[] = {
    // state                    screen    fail   tree   records prog.  busy   runs
    {FlowState::Idle,           kStart,   false, false, false,  false, false, false},
    {FlowState::Acquiring,      kStart,   false, false, false,  false, false, false},
    {FlowState::AcquireFailed,  kStart,   true,  false, false,  false, false, false},
    {FlowState::CopyUnreadable, kStart,   true,  false, false,  false, false, false},
    {FlowState::Counting,       kResults, false, true,  false,  true,  true,  true},
    {FlowState::Scanning,       kResults, false, true,  false,  true,  true,  true},
    {FlowState::ScanPaused,     kResults, false, true,  false,  true,  true,  false},
    {FlowState::Results,        kResults, false, true,  true,   false, false, false},
    {FlowState::Exporting,      kResults, false, true,  true,   true,  true,  true},
    {FlowState::ExportPaused,   kResults, false, true,  true,   true,  true,  false},
    {FlowState::Exported,       kResults, false, true,  true,   false, false, false},
};
// clang-format on

// The rounded outline of a borderless window: a rounded rectangle from (0, 0) to
// (width + 1, height + 1) with 5 by 5 corner ellipses.
QRegion roundedRegion(int w, int h) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w + 1, h + 1), 2.5, 2.5);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

CImgButton* CMainDlg::button(int id) const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (kButtons[i].id == id)
            return buttons_[i];
    }
    return nullptr;
}

void CMainDlg::initMainWindow() {
    // 1. Title, no caption, at (0, 0) with its fixed size.
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(kWidth, kHeight);
    move(0, 0);

    // 2. The start pictures.
    mainBg1_.Load(QStringLiteral("mainbg1.png"));
    mainBg2_.Load(QStringLiteral("mainbg2.png"));
    step1_.Load(QStringLiteral("step1.png"));

    // 3. Rounded corners; centred on the owner or on the screen's work area.
    setMask(roundedRegion(width(), height()));
    const QRect area = parentWidget() && parentWidget()->isVisible()
                           ? parentWidget()->frameGeometry()
                           : (QWidget::screen() ? QWidget::screen()->availableGeometry() : QRect());
    if (area.isValid())
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));

    // 4.1 The help link, hidden until acquisition fails. Links open pages through the shell.
    CHyperLink::SetOpener([](const QUrl& url) { return openPage(url); });
    helpLink_ = new CMyHyperLink(this);
    static const QFont linkFont = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(16);
        f.setWeight(QFont::Normal);
        return f;
    }();
    helpLink_->SetLinkFont(&linkFont);
    helpLink_->SetLabel(QStringLiteral("Have Problems?"));
    helpLink_->SetHyperLink(productPage().toString());
    helpLink_->SizeToText();
    helpLink_->move(470, 630);
    helpLink_->hide();

    // 4.2 Pictures of the category and the loading screen.
    contactsPic_.Load(QStringLiteral("contacts.png"));
    messagesPic_.Load(QStringLiteral("messages.png"));
    loadData_.Load(QStringLiteral("loaddata.gif"));
    loadFail_.Load(QStringLiteral("loadfail.png"));
    gifStepper_ = std::make_unique<TkGifStepper>(
        &loadData_,
        TkGifStepper::Hooks{[this](int ms) { timer2_.start(ms, this); }, [this] { timer2_.stop(); },
                            [this] { update(kLoadingRect); }});

    // 4.3 The image buttons.
    for (const ButtonSpec& b : kButtons) {
        auto* button = new CImgButton(this);
        button->Attach(this, b.id, QString::fromLatin1(b.picture), b.x, b.y, b.frames);
        button->setVisible(b.shownIn & in({FlowState::Idle}));
        connect(button, &CImgButton::command, this, &CMainDlg::onCommand);
        buttons_.push_back(button);
    }

    // 4.4 The category tree: the root row, the contacts category under it, and the whole
    // recovered contacts and the messages after it.
    tree_ = new CTreeViewEx1(this);
    tree_->Init();
    tree_->setGeometry(1, 32, 221, 577);
    tree_->hide();
    rootRow_ = tree_->InsertRoot(QStringLiteral("android phone"), true);
    using core::Category;
    categoryRows_[size_t(Category::Contacts)] = tree_->AddContactsCategory(rootRow_, &contactsPic_);
    const std::tuple<Category, const char*, const TkImage*> added[] = {
        {Category::RecoveredContacts, core::kRecoveredContactsCategory, &contactsPic_},
        {Category::Messages, core::kMessagesCategory, &messagesPic_},
        {Category::Calls, core::kCallsCategory, &contactsPic_},
    };
    for (const auto& [category, text, icon] : added)
        categoryRows_[size_t(category)] =
            tree_->AddCategory(rootRow_, QString::fromLatin1(text), int32_t(category), icon);
    tree_->Expand(rootRow_);
    connect(tree_, &CTreeViewEx1::selectionChanged, this, [this] { showCategory(); });

    // 4.5 The record list.
    list_ = new CListViewCheck1(this);
    list_->setObjectName(QStringLiteral("datalistview"));
    list_->SetRowHeight(30);
    list_->SetReportTickAllOnce(true);
    list_->Init();
    list_->setGeometry(QRect(QPoint(225, 32), QPoint(748 - 1, 576 - 1)));
    list_->hide();
    connect(list_, &CListViewCheck1::rowClicked, this, &CMainDlg::onListClick);

    // The keyboard: Tab goes from the tree to the list and on to the buttons along the
    // bottom, the retry button and the help link; the buttons of the title bar take no
    // focus. Enter and Esc stay with the window (keyPressEvent).
    QWidget* chain[] = {tree_,           list_,
                        button(IdBack),  button(IdRecover),
                        button(IdPause), button(IdContinue),
                        button(IdStop),  button(IdRefresh),
                        helpLink_};
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        setTabOrder(chain[i], chain[i + 1]);
    for (const ButtonSpec& b : kButtons)
        if (b.layer == Layer::Top)
            button(b.id)->setFocusPolicy(Qt::NoFocus);

    // 4.6 The progress bar.
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setGeometry(42, 639, 730, 20);
    progress_->hide();

    // 4.7 The busy animation.
    busy_ = new CAnimateImg(this);
    busy_->Load(QStringLiteral("animate.png"));
    busy_->SplitFrames();
    busy_->SetInterval(100);
    busy_->SetPos(20, 641, true);

    // 5. The installed version.
    installedVersion_ = QString::fromStdString(osplat::readProfileString(
        "Basic", "appver", "1.0.0.1", 20,
        (settings_.programFolder + QStringLiteral("/config.ini")).toStdString()));
}

void CMainDlg::applyScreen() {
    // Showing a button can run a handler that moves the flow on (a pause pressed the moment
    // the pause button appears): the screen then follows the newer state.
    FlowState state;
    do {
        state = flow_->state();
        applyScreenOf(state);
    } while (state != flow_->state());
}

void CMainDlg::applyScreenOf(FlowState state) {
    const ScreenSpec* spec = nullptr;
    for (const ScreenSpec& s : kScreens) {
        if (s.state == state)
            spec = &s;
    }
    if (!spec)
        return; // closing: the window keeps what it shows until it ends
    screen_ = spec->screen;
    helpLink_->setVisible(spec->failure);
    tree_->setVisible(spec->tree);
    if (!spec->records) {
        list_->hide();
        if (panel_)
            panel_->hide();
    }
    progress_->setVisible(spec->progress);
    busy_->setVisible(spec->busy);
    if (spec->busyRunning)
        busy_->Start();
    else
        busy_->Stop();
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setVisible(kButtons[i].shownIn & in({state}));
}

// ---- painting --------------------------------------------------------------------------

void CMainDlg::paintEvent(QPaintEvent*) {
    if (surface_.size() != QSize(kWidth, kHeight))
        surface_ = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&surface_);
        paintMainWindow(p);
    }
    QPainter screenPainter(this);
    screenPainter.drawImage(0, 0, surface_);

    // The buttons draw over the window's finished surface; those of the results screen only
    // while it is shown.
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (kButtons[i].layer == Layer::Results && screen_ != ResultsScreen)
            continue;
        buttons_[i]->CaptureBackground(surface_, buttons_[i]->x(), buttons_[i]->y());
    }
}

void CMainDlg::paintMainWindow(QPainter& p) {
    p.fillRect(0, 0, kWidth, kHeight, Qt::white);
    if (screen_ == StartScreen && !mainBg1_.IsNull()) {
        mainBg1_.Draw(p, 0, 0);
        if (stepPicture_ == 1) {
            step1_.Draw(p, 1, 74);
            const int load = loadState();
            if (load == -1 && !loadData_.IsNull()) {
                loadData_.Draw(p, kLoadingRect);
                if (!gifStepper_->Running())
                    gifStepper_->Painted();
            } else if (load == 0) {
                drawFailure(p);
            }
        }
    } else {
        // A missing start background shows the results background instead.
        mainBg2_.Draw(p, 0, 0);
    }
}

void CMainDlg::drawFailure(QPainter& p) {
    loadFail_.Draw(p, kLoadingRect);
    struct Line {
        int x, y;
        QColor colour;
        uint16_t font;
    };
    static const Line lines[] = {
        {100, 570, QColor(189, 58, 6), 0x200},
        {120, 590, QColor(10, 0, 0), 0x100},
        {120, 610, QColor(10, 0, 0), 0x100},
        {120, 630, QColor(10, 0, 0), 0x100},
    };
    // No copy came: the advice. A copy came that cannot be read: why, and what to do.
    QString texts[4];
    if (flow_->state() == FlowState::CopyUnreadable) {
        texts[0] = QString::fromLatin1(core::kCopyUnreadableHeading);
        texts[1] = QString::fromStdString(core::copyConditionText(flow_->copyCheck()));
        texts[2] = QString::fromLatin1(core::kCopyUnreadableAdvice[0]);
        texts[3] = QString::fromLatin1(core::kCopyUnreadableAdvice[1]);
    } else {
        for (int i = 0; i < 4; ++i)
            texts[i] = QString::fromLatin1(core::kAcquireFailedAdvice[i]);
    }
    p.save();
    for (int i = 0; i < 4; ++i) {
        const Line& l = lines[i];
        if (const QFont* f = TkFontPool::GetFont(l.font))
            p.setFont(*f);
        drawOpaqueTextLine(p, QPoint(l.x, l.y), texts[i], l.colour);
    }
    p.restore();
}

bool CMainDlg::loadingAnimationRunning() const {
    return gifStepper_ && gifStepper_->Running();
}

void CMainDlg::stopLoadingAnimation() {
    timer2_.stop();
    gifStepper_->Reset();
}
