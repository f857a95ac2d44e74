/*
 * Implements the skinned picture button and the text link. A CImgButton draws one frame of its
 * strip over the background its parent hands it through CaptureBackground. StateIndex picks that
 * frame from the pressed and hover flags the mouse handlers keep. A dotted frame is added only
 * when the focus came from the keyboard. CHyperLink draws its label in the link or visited colour
 * and hands its address to one opener shared by every link, which SetOpener can swap; a click
 * counts only when press and release both fall on the text. Both build each paint in an offscreen
 * image and copy it with one draw.
 */
#include "ui/CImgButton.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {
const QCursor& handCursor() {
    static const QCursor hand(Qt::PointingHandCursor); // one pointer for every button
    return hand;
}
} // namespace

CImgButton::CImgButton(QWidget* parent) : QAbstractButton(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(handCursor());
    // The button has no size until Attach gives it the frame size of its strip.
    resize(0, 0);
    // QAbstractButton's clicked is forwarded as command carrying the id that Attach stored, so one
    // slot can serve many buttons.
    connect(this, &QAbstractButton::clicked, this, [this] { emit command(id_); });
}

bool CImgButton::Attach(QWidget* parent, int id, const QString& imageName, int x, int y,
                        int frameCount) {
    if (parent == nullptr || frameCount <= 0)
        return false;
    if (parentWidget() != parent)
        setParent(parent);
    id_ = id;
    frameCount_ = frameCount;
    image_.Load(imageName);
    frameWidth_ = image_.FrameWidth(frameCount);
    frameHeight_ = image_.Height();
    // A negative offset counts from the far edge: x = -10 in a 300-wide parent with 40-wide frames
    // places the button at 250.
    if (x < 0)
        x = x + parent->width() - frameWidth_;
    if (y < 0)
        y = y + parent->height() - frameHeight_;
    // The old background belongs to the old place and picture. Until the parent captures a new one
    // the button is not opaque, so the parent shows through its transparent pixels.
    background_ = QImage();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setGeometry(x, y, frameWidth_, frameHeight_);
    show();
    return true;
}

void CImgButton::CaptureBackground(const QImage& surface, int x, int y) {
    if (frameWidth_ <= 0 || frameHeight_ <= 0)
        return;
    QImage copy = surface.copy(x, y, frameWidth_, frameHeight_);
    // The parent captures on every paint; repainting only on a change keeps a parent's
    // paint from starting another one through its buttons.
    if (copy == background_)
        return;
    background_ = std::move(copy);
    // With a captured background the paint covers every pixel, so Qt need not clear behind the
    // button.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    update();
}

void CImgButton::paintEvent(QPaintEvent*) {
    if (frameWidth_ <= 0 || frameHeight_ <= 0)
        return;
    QImage buffer(frameWidth_, frameHeight_, QImage::Format_ARGB32_Premultiplied);
    buffer.fill(Qt::transparent);
    {
        QPainter p(&buffer);
        if (!background_.isNull())
            p.drawImage(0, 0, background_);
        // The source rectangle moves one frame width per state: with 30-wide frames the pressed
        // state (2) reads x 60 to 89 of the strip.
        image_.DrawPart(p, QRect(0, 0, frameWidth_, frameHeight_),
                        QRect(StateIndex() * frameWidth_, 0, frameWidth_, frameHeight_));
        if (ShowsFocus()) {
            // Dark dots on light pictures, light ones where the skin is dark.
            QPen pen(QColor(40, 40, 40), 1, Qt::DotLine);
            p.setPen(pen);
            p.drawRect(QRect(1, 1, frameWidth_ - 3, frameHeight_ - 3));
            pen.setColor(QColor(250, 250, 250));
            // The second pass shifts the dash pattern by one, so the light dots fill the gaps
            // between the dark ones.
            pen.setDashOffset(1);
            p.setPen(pen);
            p.drawRect(QRect(1, 1, frameWidth_ - 3, frameHeight_ - 3));
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CImgButton::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void CImgButton::leaveEvent(QEvent* e) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void CImgButton::mouseMoveEvent(QMouseEvent* e) {
    // A press ends the hover look; the pointer's next move over the button brings it back,
    // without leaving first.
    if (!hovering_ && rect().contains(e->position().toPoint())) {
        hovering_ = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(e);
}

void CImgButton::mousePressEvent(QMouseEvent* e) {
    // Clearing the hover flag makes the button show frame 0 after the release until the pointer
    // moves again; during the press isDown already selects frame 2.
    if (hovering_)
        hovering_ = false;
    QAbstractButton::mousePressEvent(e);
}

bool keyboardFocusReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

bool keepsFocusMark(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

void CImgButton::focusInEvent(QFocusEvent* e) {
    // Reactivating the window or closing a popup leaves the mark as it was. Any other reason, a
    // mouse click included, sets the mark from whether the keyboard moved the focus.
    if (!keepsFocusMark(e->reason()))
        keyboardFocus_ = keyboardFocusReason(e->reason());
    update();
    QAbstractButton::focusInEvent(e);
}

void CImgButton::focusOutEvent(QFocusEvent* e) {
    if (!keepsFocusMark(e->reason()))
        keyboardFocus_ = false;
    update();
    QAbstractButton::focusOutEvent(e);
}

// --- CHyperLink ---------------------------------------------------------------------------

namespace {
CHyperLink::Opener& opener() {
    static CHyperLink::Opener open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return open;
}
} // namespace

void CHyperLink::SetOpener(Opener o) {
    // An empty opener puts the default back, so the shared opener always holds something callable.
    opener() = o ? std::move(o) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

CHyperLink::CHyperLink(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(handCursor());
}

void CHyperLink::SetLabel(const QString& text) {
    label_ = text;
    update();
}

void CHyperLink::SetHyperLink(const QString& url) {
    url_ = url;
    setToolTip(url);
}

void CHyperLink::SetLinkFont(const QFont* font) {
    if (font != nullptr)
        setFont(*font);
    update();
}

void CHyperLink::SizeToText() {
    const QFontMetrics fm(font());
    // Two pixels more than the text, because TextRect sets the text one pixel in from the left and
    // the top.
    resize(fm.horizontalAdvance(label_) + 2, fm.height() + 2);
}

QRect CHyperLink::TextRect() const {
    const QFontMetrics fm(font());
    // Clipped to the widget, so a label longer than the widget reacts only where it is visible.
    return QRect(1, 1, fm.horizontalAdvance(label_), fm.height()).intersected(rect());
}

bool CHyperLink::Navigate() {
    if (url_.isEmpty())
        return false;
    // QUrl::fromUserInput also accepts a bare host name or a local path, not only a full address.
    const bool ok = opener()(QUrl::fromUserInput(url_));
    // Only a successful hand-over emits activated and, unless markVisited_ was cleared as
    // CMyHyperLink does, switches to the visited colour.
    if (ok) {
        emit activated(url_);
        if (markVisited_) {
            visited_ = true;
            update();
        }
    }
    return ok;
}

void CHyperLink::paintEvent(QPaintEvent*) {
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    // An invalid background colour leaves the buffer transparent, so the parent shows through.
    buffer.fill(background_.isValid() ? background_ : QColor(Qt::transparent));
    {
        QPainter p(&buffer);
        p.setFont(font());
        p.setPen(isEnabled() ? LinkColor() : QColor(128, 128, 128));
        p.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
        if (hasFocus()) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            // The focus frame grows one pixel up and to the left, onto the margin TextRect leaves.
            opt.rect = TextRect().adjusted(-1, -1, 0, 0);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CHyperLink::mousePressEvent(QMouseEvent* e) {
    // Records whether the left button went down on the text. A press anywhere else neither takes
    // the focus nor can end as a click.
    pressedInside_ = e->button() == Qt::LeftButton && TextRect().contains(e->position().toPoint());
    if (pressedInside_)
        setFocus(Qt::MouseFocusReason);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* e) {
    const bool inside = TextRect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton && pressedInside_ && inside)
        Navigate();
    // Cleared on every release, so a later release without its own press does nothing.
    pressedInside_ = false;
}

void CHyperLink::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        Navigate();
        return;
    }
    QWidget::keyPressEvent(e);
}
