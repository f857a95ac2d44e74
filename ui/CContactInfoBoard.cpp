/*
 * Draws a contact panel with a picture, a name, up to three subtitles and label/value rows, and
 * scrolls it vertically. ShowContact(), reached through a custom message in event(), copies the
 * detail, wraps each value into lines and stores each row's rectangles in content coordinates,
 * from y = 100 downward. It also sets contentHeight_ and the scroll bar's range. paintEvent()
 * wraps the values again with the same font and widths, draws the full content into an off-screen
 * image, and copies the slice at offset_ to the viewport. Scrolling by bar or wheel only changes
 * offset_ and repaints.
 */
#include "ui/CContactInfoBoard.h"

#include "ui/Messages.h"
#include "ui/TkFontPool.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

CContactInfoBoard::CContactInfoBoard(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    // With an empty range and a disabled bar, the panel does not scroll until ShowContact()
    // measures content taller than the view.
    verticalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setEnabled(false);
    picture_.Load(QStringLiteral("contactperson.png"));
    // The fixed place and size apply only when the panel sits inside a parent.
    if (parent != nullptr)
        setGeometry(733, 34, 241, 575);
}

// Cuts value into lines by characters: each line grows while its width is below width - 1, and it
// ends right after a '\r' or '\n', keeping that character.
CContactInfoBoard::Wrapped CContactInfoBoard::WrapText(const QString& value, const QFontMetrics& fm,
                                                       int width) {
    Wrapped out;
    const int limit = width - 1;
    const int n = int(value.size());
    int pos = 0;
    bool first = true;
    while (pos < n) {
        int len = 1;
        int w = fm.horizontalAdvance(value.mid(pos, len));
        if (first) {
            out.lineHeight = fm.height();
            first = false;
        }
        bool brokeOnNewline = false;
        // For "ab\ncd" the first line grows to "ab\n" and stops at the newline, and the next line
        // is "cd"; a line always keeps at least one character, so the loop advances even when one
        // character is wider than the limit.
        while (w < limit && pos + len < n) {
            const QChar last = value[pos + len - 1];
            if (last == QLatin1Char('\r') || last == QLatin1Char('\n')) {
                brokeOnNewline = true;
                break;
            }
            ++len;
            w = fm.horizontalAdvance(value.mid(pos, len));
        }
        // A width exactly equal to the limit is kept; only a width past it drops the last
        // character.
        if (!brokeOnNewline && w > limit && len > 1)
            --len; // the character that passed the width starts the next line
        out.lines << value.mid(pos, len);
        pos += len;
    }
    return out;
}

// Breaks by words: each line from WrapText is cut back to just after the last space, '@', '.', '/'
// or '-', so "foo-barbaz" that overflows after "foo-ba" becomes "foo-" followed by "barbaz".
CContactInfoBoard::Wrapped CContactInfoBoard::WrapWords(const QString& value,
                                                        const QFontMetrics& fm, int width) {
    Wrapped out;
    out.lineHeight = value.isEmpty() ? 0 : fm.height();
    // Each line as the character wrap cut it, moved back to the last place a word may end;
    // what is cut off starts the next line.
    QString rest = value;
    while (!rest.isEmpty()) {
        const Wrapped first = WrapText(rest, fm, width);
        QString line = first.lines.value(0);
        const bool endsLine = line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'));
        // The cut is needed only when the line ended mid-word, which means it neither ends with a
        // newline nor is followed by a space.
        if (!endsLine && line.size() < rest.size()) {
            const QChar next = rest[line.size()];
            if (next != QLatin1Char(' ')) {
                qsizetype cut = -1;
                // The search stops before index 0, so a cut never leaves an empty line; a line
                // with no break character keeps its character-wrapped cut.
                for (qsizetype i = line.size() - 1; i > 0 && cut < 0; --i) {
                    const QChar ch = line[i];
                    if (ch == QLatin1Char(' ') || ch == QLatin1Char('@') ||
                        ch == QLatin1Char('.') || ch == QLatin1Char('/') || ch == QLatin1Char('-'))
                        cut = i + 1;
                }
                if (cut > 0)
                    line.truncate(cut);
            }
        }
        rest.remove(0, line.size());
        // A blank where the line broke is not carried to the next line.
        if (!endsLine && rest.startsWith(QLatin1Char(' ')))
            rest.remove(0, 1);
        out.lines << line;
    }
    return out;
}

// Layout in AddRow() and drawing in paintEvent() both go through here, so the line count that
// sizes a row matches the lines drawn in it.
CContactInfoBoard::Wrapped CContactInfoBoard::Wrap(const QString& value, const QFontMetrics& fm,
                                                   int width) const {
    return wrapWords_ ? WrapWords(value, fm, width) : WrapText(value, fm, width);
}

QRect CContactInfoBoard::ClientRect() const {
    // The viewport is laid out only once the panel has been shown; until then its size
    // follows from the panel's and the scroll bar's, which is always there.
    if (isVisible() && !viewport()->size().isEmpty())
        return viewport()->rect();
    return QRect(0, 0, std::max(0, width() - verticalScrollBar()->sizeHint().width()), height());
}

void CContactInfoBoard::AddRow(const QString& label, const QString& value, int& y) {
    const QRect client = ClientRect();
    auto row = std::make_unique<DetailRow>();
    row->label = label;
    row->value = value;
    // The label column runs from 5 to 94 pixels, and values run from 100 to 5 pixels short of the
    // right edge.
    const int valueLeft = client.left() + 100, valueRight = client.right() + 1 - 5;
    const QFont* f = TkFontPool::GetFont(0x100);
    const QFontMetrics fm(f ? *f : font());
    const Wrapped w = Wrap(value, fm, valueRight - valueLeft);
    const int h = w.lineHeight;
    row->labelRect = QRect(QPoint(client.left() + 5, y), QPoint(client.left() + 95 - 1, y + h - 1));
    // The label takes one line of height, while the value takes one line height per wrapped line,
    // and y moves past the value.
    row->valueRect = QRect(valueLeft, y, valueRight - valueLeft, int(w.lines.size()) * h);
    y = row->valueRect.top() + row->valueRect.height();
    rows_.push_back(std::move(row));
}

void CContactInfoBoard::ShowContact(const ContactDetail* detail) {
    if (detail == nullptr)
        return;
    // The old rows are dropped before new ones are added; the name, subtitles and row strings are
    // copied, so the detail need not outlive this call.
    rows_.clear();
    name_ = detail->name;
    wrapWords_ = detail->wrapWords;
    // A name too long for its line is shown whole when pointed at.
    setToolTip(name_);
    for (int i = 0; i < 3; ++i)
        subtitles_[i] = detail->subtitles[i];
    // Rows start at 100, below the picture, name and subtitles that paintEvent() draws from y =
    // 20.
    int y = 100;
    for (const auto& [label, value] : detail->rows)
        AddRow(label, value, y);
    const QRect client = ClientRect();
    // Content that fits leaves contentHeight_ one pixel taller than the view; content that
    // overflows gets an empty 15-pixel row as a bottom margin.
    contentHeight_ = client.height() + 1;
    if (y > client.height()) {
        auto row = std::make_unique<DetailRow>();
        row->labelRect =
            QRect(QPoint(client.left() + 10, y), QPoint(client.left() + 80 - 1, y + 15 - 1));
        row->valueRect =
            QRect(QPoint(client.left() + 85, y), QPoint(client.right() + 1 - 5 - 1, y + 15 - 1));
        rows_.push_back(std::move(row));
        contentHeight_ = y + 15;
        y += 15;
    }
    QScrollBar* bar = verticalScrollBar();
    // Blocked signals keep the range and value changes from calling scrollContentsBy(); offset_ is
    // reset directly below.
    const QSignalBlocker block(bar);
    bar->setPageStep(client.height());
    // With a 575-pixel view and rows ending at 700, the margin row makes y 715, and the bar runs
    // from 0 to 140 with a page step of 575.
    bar->setRange(0, std::max(0, y - client.height()));
    bar->setValue(0);
    bar->setEnabled(y > client.height());
    offset_ = 0;
    viewport()->update();
}

bool CContactInfoBoard::event(QEvent* e) {
    // The message carries a ContactDetail pointer in lParam; a null pointer leaves the panel as it
    // was.
    if (kmsg::messageNumber(e->type()) == kmsg::ShowContact) {
        ShowContact(
            reinterpret_cast<const ContactDetail*>(static_cast<kmsg::Message*>(e)->lParam()));
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool CContactInfoBoard::viewportEvent(QEvent* e) {
    // Paint events on the viewport go to this class's paintEvent(), which paints onto the viewport
    // itself.
    if (e->type() == QEvent::Paint) {
        paintEvent(static_cast<QPaintEvent*>(e));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void CContactInfoBoard::scrollContentsBy(int, int) {
    // The bar's value is the only scroll state; a repaint happens only when it changed.
    const int pos = verticalScrollBar()->value();
    if (pos != offset_) {
        offset_ = pos;
        viewport()->update();
    }
}

void CContactInfoBoard::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0)
        return;
    // Ten pixels a message, whatever the wheel's amount: towards the user scrolls down.
    QScrollBar* bar = verticalScrollBar();
    // QScrollBar clamps the value to its range, so the wheel cannot move past either end.
    bar->setValue(bar->value() + (delta < 0 ? 10 : -10));
    e->accept();
}

void CContactInfoBoard::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(e);
}

void CContactInfoBoard::paintEvent(QPaintEvent*) {
    const QSize client = viewport()->size();
    if (client.isEmpty())
        return;
    // The buffer is at least as tall as the view, and contentHeight_ equals the scroll range plus
    // the page, so the copied slice at offset_ stays inside it.
    const int contentH = std::max(contentHeight_, client.height());
    QImage buffer(client.width(), contentH, QImage::Format_ARGB32_Premultiplied);
    buffer.fill(QColor(240, 245, 255));
    {
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(QColor(200, 200, 200));
        p.drawLine(0, 0, 0, contentH - 1);
        picture_.Draw(p, QRect(20, 20, 62, 62));
        // The name and subtitles start 35 pixels right of the picture's own width; the picture is
        // drawn scaled into a 62 by 62 square.
        const int left = picture_.Width() + 35, right = client.width() - 5;
        if (const QFont* f = TkFontPool::GetFont(0x500))
            p.setFont(*f);
        p.setPen(QColor(100, 100, 240));
        QRect r(QPoint(left, 20), QPoint(right - 1, 38 - 1));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(name_, Qt::ElideRight, r.width()));
        if (const QFont* f = TkFontPool::GetFont(0xFF00))
            p.setFont(*f);
        p.setPen(Qt::black);
        for (const QString& s : subtitles_) {
            if (s.isEmpty())
                continue;
            // Each non-empty subtitle gets a 12-pixel line, 3 pixels below the previous text;
            // empty ones leave no gap.
            r = QRect(left, r.bottom() + 1 + 3, right - left, 12);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(s, Qt::ElideRight, r.width()));
        }
        if (const QFont* f = TkFontPool::GetFont(0x100))
            p.setFont(*f);
        const QFontMetrics fm = p.fontMetrics();
        for (const auto& row : rows_) {
            p.setPen(QColor(150, 150, 150));
            p.drawText(row->labelRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                       fm.elidedText(row->label, Qt::ElideRight, row->labelRect.width()));
            p.setPen(QColor(50, 50, 50));
            const Wrapped w = Wrap(row->value, fm, row->valueRect.width());
            int y = row->valueRect.top();
            for (QString line : w.lines) {
                // Wrapped lines keep their ending newline characters, which are removed only for
                // drawing.
                while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
                p.drawText(QRect(row->valueRect.left(), y, row->valueRect.width(), w.lineHeight),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
                y += w.lineHeight;
            }
        }
    }
    // Only the slice from offset_ down, one view tall, is copied to the viewport.
    QPainter(viewport())
        .drawImage(QPoint(0, 0), buffer, QRect(0, offset_, client.width(), client.height()));
}
