/*
 * Implements two skinned, frameless, application-modal boxes: a message box with an icon, text
 * wrapped to its width and a set of image buttons, and an about box with a version line and a
 * home-page link. Each box takes its size from its background picture, or from a fixed size when
 * the picture is missing. It is centred over its owner or the primary screen, and its corners are
 * rounded with a mask. CSkinBox supplies dragging by the body, Enter handling and a reject that
 * passes only after a button has set closing_. One process-wide queue of answers ends either box
 * without a user: a queued box is shown, events run once, an optional hook inspects a message box,
 * and the front answer ends it.
 */
#include "ui/CMsgBox.h"

#include "platform/brackwell/brackwell.h"
#include "ui/TkFontPool.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <deque>

namespace {
// A function-local static, so it is built on first use. Both box types share this queue and take
// answers from its front, first in, first out.
std::deque<int>& answers() {
    static std::deque<int> queue;
    return queue;
}
// Only ShowMsg calls this hook, and only when an answer is queued; an empty hook is skipped.
std::function<void(CMsgBox&)>& inspectHook() {
    static std::function<void(CMsgBox&)> hook;
    return hook;
}

// A box whose background picture is missing still has to be answerable.
const QSize kFallbackSize(420, 200);

void roundCorners(QWidget* w) {
    // The offscreen platform has no window masks (it only warns).
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // The rounded rect is one pixel larger than the widget, so that the right and bottom edges
    // stay inside the filled polygon that becomes the mask.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w->width() + 1, w->height() + 1), 2.5, 2.5);
    w->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void centreOver(QWidget* w, QWidget* owner) {
    QRect area;
    // Uses the owner only when it is on screen; otherwise uses the primary screen's available
    // area. With neither, area stays invalid and the box keeps its position.
    if (owner != nullptr && owner->isVisible() && !owner->isMinimized())
        area = owner->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (area.isValid())
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

// Shows the box, lets the hook look at it, then ends it with the queued answer.
int answerQueued(QDialog* box, std::function<void()> inspect) {
    // Callers call this only with the queue non-empty: ShowMsg checks answers().empty() and
    // DoModal checks pendingAnswers().
    const int answer = answers().front();
    answers().pop_front();
    box->show();
    // Lets the show, layout and paint events run, so the hook sees a laid-out, painted box.
    QCoreApplication::processEvents();
    if (inspect)
        inspect();
    // done() records the answer as the result without an event loop ever running; hide() then
    // takes the box off screen.
    box->done(answer);
    box->hide();
    return answer;
}
} // namespace

void CMsgBox::setNextAnswer(int id) {
    answers().push_back(id);
}
void CMsgBox::clearNextAnswers() {
    answers().clear();
}
int CMsgBox::pendingAnswers() {
    return int(answers().size());
}
void CMsgBox::setInspectHook(std::function<void(CMsgBox&)> hook) {
    inspectHook() = std::move(hook);
}

void CSkinBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        // Stores the offset of the pointer from the box's top-left corner, so each move keeps the
        // grabbed point under the pointer.
        dragFrom_ = e->globalPosition().toPoint() - pos();
    }
}

void CSkinBox::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_)
        move(e->globalPosition().toPoint() - dragFrom_);
}

void CSkinBox::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

void CSkinBox::keyPressEvent(QKeyEvent* e) {
    // Space reaches the focused button itself. Esc does nothing: only the buttons end a box.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter clicks the focused image button. When focus is on no visible image button, it
        // clicks the default button. Auto-repeat is ignored, so holding Enter answers at most
        // once.
        auto* button = qobject_cast<CImgButton*>(focusWidget());
        if (button == nullptr || !button->isVisible())
            button = defaultButton_;
        if (button != nullptr && button->isVisible() && !e->isAutoRepeat())
            button->click();
    }
    // Every key is accepted, so none reaches QDialog's own key handling.
    e->accept();
}

void CSkinBox::setVisible(bool visible) {
    QDialog::setVisible(visible);
    // The dialog announces its first focus as if Tab had brought it; nobody pressed a key yet.
    if (visible)
        if (auto* button = qobject_cast<CImgButton*>(focusWidget()))
            button->HideFocusMark();
}

// Giving the default button the focus is what lets Enter pick it through focusWidget().
void CSkinBox::SetDefaultButton(CImgButton* button) {
    defaultButton_ = button;
    if (button != nullptr)
        button->setFocus(Qt::OtherFocusReason);
}

// Esc and close requests end up here. They close the box only after a button's command has set
// closing_.
void CSkinBox::reject() {
    if (closing_)
        QDialog::reject();
}

// The box has no parent until ShowMsg. Its buttons stay hidden until Layout attaches them, and
// each button's command ends the box with that button's id.
CMsgBox::CMsgBox() : CSkinBox(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Kavri Kestrova"));
    background_.Load(QStringLiteral("msgbox.png"));
    for (CImgButton* b : {&close_, &ok_, &cancel_, &yes_, &no_}) {
        b->setParent(this);
        b->hide();
        connect(b, &CImgButton::command, this, [this](int id) {
            closing_ = true;
            done(id);
        });
    }
}

CMsgBox::~CMsgBox() = default;

CImgButton* CMsgBox::Button(int id) {
    switch (id) {
    case IdClose:
        return &close_;
    case IdOk:
        return &ok_;
    case IdYes:
        return &yes_;
    case IdNo:
        return &no_;
    case IdCancel:
        return &cancel_;
    default:
        // Unknown ids give null.
        return nullptr;
    }
}

int CMsgBox::ShowMsg(int kind, uint16_t buttons, const QString& text, QWidget* owner) {
    // Without an application there is nothing to show, so the result is -1.
    if (QApplication::instance() == nullptr)
        return -1;
    kind_ = kind;
    buttons_ = buttons;
    text_ = text;
    if (owner == nullptr)
        owner = QApplication::activeWindow();
    // Passing windowFlags() keeps the frameless dialog flags when the box is re-parented to its
    // owner.
    if (owner != nullptr && owner != this)
        setParent(owner, windowFlags());
    setWindowModality(Qt::ApplicationModal);
    // Reset on every show, so the previous answer's flag cannot let Esc close this one.
    closing_ = false;
    InitDialog(owner);
    if (!answers().empty())
        return answerQueued(this, [this] {
            if (inspectHook())
                inspectHook()(*this);
        });
    // Otherwise the result is the id of the button that ended the box.
    return exec();
}

void CMsgBox::InitDialog(QWidget* owner) {
    static const char* const icons[] = {"warn.png", "error.png", "info.png", "right.png"};
    icon_.Clear();
    // Kinds 0 to 3 choose an icon; any other kind leaves the icon cleared.
    if (kind_ >= 0 && kind_ <= 3)
        icon_.Load(QString::fromLatin1(icons[kind_]));
    const QSize size =
        background_.IsNull() ? kFallbackSize : QSize(background_.Width(), background_.Height());
    setFixedSize(size);
    centreOver(this, owner);
    roundCorners(this);
    Layout(size);
}

void CMsgBox::Layout(const QSize& client) {
    // A 40×40 icon at x 20, centred vertically: for a height of 200 its top is at 80.
    iconRect_ = QRect(20, (client.height() - 40) / 2, 40, 40);
    close_.Attach(this, IdClose, QStringLiteral("close.png"), -5, 5, 4);
    struct Entry {
        uint16_t flag;
        CImgButton* button;
        int id;
        const char* picture;
    };
    const Entry order[] = {{MbOk, &ok_, IdOk, "ok.png"},
                           {MbCancel, &cancel_, IdCancel, "cancel.png"},
                           {MbYes, &yes_, IdYes, "yes.png"},
                           {MbNo, &no_, IdNo, "no.png"}};
    std::vector<CImgButton*> shown;
    for (const Entry& e : order) {
        // A button is attached only when its flag is in buttons_; the others are hidden, so a box
        // reused with fewer buttons shows no leftovers.
        if (buttons_ & e.flag) {
            e.button->Attach(this, e.id, QString::fromLatin1(e.picture), -15, -25, 4);
            shown.push_back(e.button);
        } else {
            e.button->hide();
        }
    }
    // Tab goes through the answers from left to right, then to the close button; Enter
    // answers with OK or Yes until another button has the focus.
    setTabOrder(&ok_, &yes_);
    setTabOrder(&yes_, &cancel_);
    setTabOrder(&cancel_, &no_);
    setTabOrder(&no_, &close_);
    // The default is the first shown of OK, Yes, Cancel and No, or the close button when none is
    // shown. For example, Yes and No give Yes.
    CImgButton* answer = &close_;
    for (CImgButton* b : {&ok_, &yes_, &cancel_, &no_})
        if (std::find(shown.begin(), shown.end(), b) != shown.end()) {
            answer = b;
            break;
        }
    SetDefaultButton(answer);
    const int cw = client.width(), ch = client.height();
    // A single button is centred, 15 px above the bottom edge.
    if (shown.size() == 1) {
        CImgButton* b = shown[0];
        b->move((cw - b->width()) / 2, ch - 15 - b->height());
    } else if (shown.size() >= 2) {
        // The affirmative button sits left of the centre line, the other right of it. Sets
        // of three or four buttons are not used; they share the row the same way.
        std::vector<CImgButton*> row;
        for (CImgButton* b : {&ok_, &yes_, &cancel_, &no_})
            if (std::find(shown.begin(), shown.end(), b) != shown.end())
                row.push_back(b);
        if (row.size() == 2) {
            // Two buttons sit 20 px either side of the centre line. At width 420 with 80-px
            // buttons, they land at x 110 and x 230.
            row[0]->move(cw / 2 - row[0]->width() - 20, ch - 15 - row[0]->height());
            row[1]->move(cw / 2 + 20, ch - 15 - row[1]->height());
        } else {
            // Three or four buttons form one row with 20-px gaps, centred. Three 80-px buttons in
            // 420 px give a total of 280, starting at x 70.
            int total = 0;
            for (CImgButton* b : row)
                total += b->width();
            total += 20 * int(row.size() - 1);
            int x = (cw - total) / 2;
            for (CImgButton* b : row) {
                b->move(x, ch - 15 - b->height());
                x += b->width() + 20;
            }
        }
    }
}

void CMsgBox::paintEvent(QPaintEvent*) {
    const QSize client = size();
    QImage buffer(client, QImage::Format_ARGB32_Premultiplied);
    // This fill shows wherever the background picture does not cover, including the whole box when
    // the picture is missing.
    buffer.fill(QColor(245, 248, 251));
    {
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::TextAntialiasing);
        background_.Draw(p, 0, 0);
        icon_.Draw(p, iconRect_);
        QFont* title = get_font(L"Arial", 14, 400);
        // When get_font gives null, the painter keeps its current font.
        if (title)
            p.setFont(*title);
        p.setPen(Qt::white);
        const QFontMetrics tfm(p.font());
        p.drawText(40, 7 + tfm.ascent(), QStringLiteral("Kavri Kestrova"));
        QFont* body = get_font(L"Arial", 16, 400);
        delete_font(title);
        if (body)
            p.setFont(*body);
        p.setPen(Qt::black);
        const QFontMetrics fm(p.font());
        const int W = fm.horizontalAdvance(text_), H = fm.height();
        // A 70-px left margin plus a right margin leave width−80 for text. Text narrower than that
        // is drawn as one line, centred vertically.
        const int usable = client.width() - 80;
        if (W < usable) {
            textLines_ = 1;
            textRect_ = QRect(70, 0, usable, client.height());
            p.drawText(textRect_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
        } else {
            // Line count is estimated from the text's full advance: W 700 over usable 340 gives 3
            // lines. The block of 3×H is centred, and textLines_ and textRect_ keep the result.
            textLines_ = usable > 0 ? W / usable + 1 : 1;
            const int block = textLines_ * H;
            textRect_ = QRect(70, (client.height() - block) / 2, usable, block);
            p.drawText(textRect_, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
        }
        delete_font(body);
    }
    // The finished image is copied to the widget in one draw. Each visible button then takes its
    // patch of that image as the background it paints over.
    QPainter(this).drawImage(0, 0, buffer);
    for (CImgButton* b : {&close_, &ok_, &cancel_, &yes_, &no_})
        if (b->isVisible())
            b->CaptureBackground(buffer, b->x(), b->y());
}

// --- CAboutBox ----------------------------------------------------------------------------

namespace {
// Process-wide settings, read each time an about box is built or painted.
QString& homePageSetting() {
    static QString url = QStringLiteral("http://www.kavri.com/");
    return url;
}
QString& versionSetting() {
    static QString text;
    return text;
}
} // namespace

void CAboutBox::setHomePage(const QString& url) {
    homePageSetting() = url;
}
QString CAboutBox::homePage() {
    return homePageSetting();
}
void CAboutBox::setVersionText(const QString& text) {
    versionSetting() = text;
}
QString CAboutBox::versionText() {
    // An empty version text falls back to the application's version.
    return versionSetting().isEmpty() ? QCoreApplication::applicationVersion() : versionSetting();
}

// Unlike the message box, everything is built at construction; a missing background gives 400×320.
CAboutBox::CAboutBox(QWidget* owner) : CSkinBox(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("About Kavri Kestrova"));
    background_.Load(QStringLiteral("aboutbk.png"));
    const QSize size =
        background_.IsNull() ? QSize(400, 320) : QSize(background_.Width(), background_.Height());
    setFixedSize(size);
    centreOver(this, owner);
    for (CImgButton* b : {&close_, &ok_}) {
        b->setParent(this);
        connect(b, &CImgButton::command, this, [this](int id) {
            closing_ = true;
            done(id);
        });
    }
    close_.Attach(this, IdClose, QStringLiteral("close.png"), -8, 5, 4);
    ok_.Attach(this, IdOk, QStringLiteral("ok.png"), -20, -15, 4);
    link_.setParent(this);
    if (QFont* f = get_font(L"Arial", 16, 400)) {
        link_.SetLinkFont(f);
        delete_font(f); // the label keeps its own copy
    }
    link_.SetBackground(QColor(238, 244, 248));
    link_.SetLabel(QStringLiteral("Homepage:") + homePage());
    link_.SetHyperLink(homePage());
    link_.SizeToText();
    link_.move(40, 270);
    link_.show();
    // Tab goes OK, close button, link; OK takes Enter by default.
    setTabOrder(&ok_, &close_);
    setTabOrder(&close_, &link_);
    SetDefaultButton(&ok_);
    setWindowModality(Qt::ApplicationModal);
}

int CAboutBox::DoModal() {
    closing_ = false;
    // A queued answer ends the about box without the inspect hook.
    if (CMsgBox::pendingAnswers() > 0) {
        // Automated runs answer every box of the program through the same queue.
        return answerQueued(this, nullptr);
    }
    return exec();
}

void CAboutBox::resizeEvent(QResizeEvent* e) {
    // The mask depends on the size, so it is rebuilt on each resize.
    QDialog::resizeEvent(e);
    roundCorners(this);
}

void CAboutBox::paintEvent(QPaintEvent*) {
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    buffer.fill(QColor(238, 244, 248));
    {
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        background_.Draw(p, rect());
        // When the pool gives no font, the painter keeps its current one.
        if (const QFont* f = TkFontPool::GetFont(0))
            p.setFont(*f);
        p.setPen(Qt::white);
        p.drawText(38, 7 + p.fontMetrics().ascent(), QStringLiteral("Kavri Kestrova"));
        if (const QFont* f = TkFontPool::GetFont(0x200))
            p.setFont(*f);
        p.setPen(QColor(0, 0, 90));
        p.drawText(40, 135 + p.fontMetrics().ascent(), QStringLiteral("Version: ") + versionText());
    }
    QPainter(this).drawImage(0, 0, buffer);
    for (CImgButton* b : {&close_, &ok_})
        if (b->isVisible())
            b->CaptureBackground(buffer, b->x(), b->y());
}
