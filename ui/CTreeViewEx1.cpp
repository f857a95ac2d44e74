/*
 * Keeps the rows as owned CTreeItem nodes under roots_ and works out every position from
 * VisibleRows: a row's index in that list of shown rows, times rowHeight_, gives its rectangle for
 * painting and for hit tests alike. Mouse and key input lead to SelectItem, Expand or PressTick,
 * which change the nodes and call update(). Tick changes made by the user also go out through
 * Report. SetCategory alone may be called from another thread, and it hands its text change to the
 * window thread as a queued call.
 */
#include "ui/CTreeViewEx1.h"

#include "platform/brackwell/brackwell.h"
#include "ui/CImgButton.h"
#include "ui/Messages.h"
#include "ui/TkFontPool.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>

namespace {
// Room kept free between a category's text and the right edge of the tree.
constexpr int kTextMargin = 6;
} // namespace

// Every pixel is painted in paintEvent, so Qt need not clear the background first.
CTreeViewEx1::CTreeViewEx1(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
}

void CTreeViewEx1::Init() {
    closed_.Load(QStringLiteral("tree_closed.bmp"));
    opened_.Load(QStringLiteral("tree_opened.bmp"));
    ticks_.Load(QStringLiteral("checkboxes.png"));
    rootIcon_.Load(QStringLiteral("treeroot.png"));
    update();
}

// The returned handle stays valid as roots_ grows, because unique_ptr keeps the node itself in
// place; hasChildrenMark makes the row parent-style even with no children.
HTREEITEM CTreeViewEx1::InsertRoot(const QString& text, bool hasChildren) {
    auto item = std::make_unique<CTreeItem>();
    item->text = text;
    item->hasChildrenMark = hasChildren;
    roots_.push_back(std::move(item));
    update();
    return roots_.back().get();
}

HTREEITEM CTreeViewEx1::AddContactsCategory(HTREEITEM parent, const TkImage* icon) {
    return AddCategory(parent, QStringLiteral("Contacts"), 0, icon);
}

HTREEITEM CTreeViewEx1::AddCategory(HTREEITEM parent, const QString& text, int32_t kind,
                                    const TkImage* icon) {
    // With no parent, nothing is created and null is returned.
    if (parent == nullptr)
        return nullptr;
    auto item = std::make_unique<CTreeItem>();
    item->text = text;
    item->parent = parent;
    item->info = std::make_unique<CategoryInfo>();
    item->info->kind = kind;
    item->info->icon = icon;
    parent->children.push_back(std::move(item));
    update();
    return parent->children.back().get();
}

void CTreeViewEx1::SetCategory(HTREEITEM row, const QString* text, int hasData) {
    if (row == nullptr || row->info == nullptr)
        return;
    // hasData is stored at once (painting reads it without a lock); the text is changed on
    // the window thread, queued behind the worker's earlier changes.
    row->info->hasData.store(hasData ? 1 : 0);
    row->info->reserved = 0;
    // Off the window thread, the text is copied into the lambda, so the caller's QString may go
    // away before the lambda runs; hasText keeps a null text apart from an empty one.
    if (QThread::currentThread() == thread()) {
        ApplyCategory(row, text, hasData);
        return;
    }
    const bool hasText = text != nullptr;
    const QString copy = hasText ? *text : QString();
    QMetaObject::invokeMethod(
        this,
        [this, row, hasText, copy, hasData] {
            ApplyCategory(row, hasText ? &copy : nullptr, hasData);
        },
        Qt::QueuedConnection);
}

void CTreeViewEx1::ApplyCategory(HTREEITEM row, const QString* text, int hasData) {
    row->info->hasData.store(hasData ? 1 : 0);
    if (text != nullptr)
        row->text = *text;
    update();
}

void CTreeViewEx1::SetCheckState(HTREEITEM row, bool ticked) {
    if (row == nullptr)
        return;
    row->ticked = ticked;
    update();
}

void CTreeViewEx1::Expand(HTREEITEM row, bool expand) {
    if (row == nullptr)
        return;
    row->expanded = expand;
    // Collapsing the direct parent of the selected row moves the selection onto that parent, so
    // the selection does not stay on a hidden child.
    if (!expand && selected_ != nullptr && selected_->parent == row)
        SelectItem(row);
    update();
}

void CTreeViewEx1::SelectItem(HTREEITEM row) {
    if (row == selected_)
        return;
    selected_ = row;
    update();
    emit selectionChanged(row);
}

bool CTreeViewEx1::IsParentStyle(HTREEITEM row) const {
    // Roots, rows with children and rows marked in InsertRoot are parent rows; all other rows are
    // categories.
    return row->parent == nullptr || !row->children.empty() || row->hasChildrenMark;
}

std::vector<HTREEITEM> CTreeViewEx1::VisibleRows() const {
    std::vector<HTREEITEM> out;
    // Depth-first, with each row before its children, and children only while the row is expanded:
    // a root with three categories gives 1 row collapsed and 4 rows expanded.
    std::function<void(const std::vector<std::unique_ptr<CTreeItem>>&)> walk =
        [&](const std::vector<std::unique_ptr<CTreeItem>>& items) {
            for (const auto& item : items) {
                out.push_back(item.get());
                if (item->expanded)
                    walk(item->children);
            }
        };
    walk(roots_);
    return out;
}

QRect CTreeViewEx1::ItemRect(HTREEITEM row) const {
    const auto rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == row)
            return QRect(0, int(i) * rowHeight_, width(), rowHeight_);
    return {};
}

QRect CTreeViewEx1::TickBoxRect(HTREEITEM row) const {
    const QRect r = ItemRect(row);
    if (r.isEmpty())
        return {};
    const int l = ticks_.FrameWidth(5);
    // For a category, the hit area uses the same x that PaintRow draws its tick box at (L + l +
    // 36); a parent row uses a fixed 26.
    const int left = IsParentStyle(row) ? r.left() + 26 : r.left() + l + 36;
    return QRect(left, r.top() + (r.height() - ticks_.Height()) / 2, l, ticks_.Height());
}

HTREEITEM CTreeViewEx1::ItemAt(const QPoint& pos) const {
    if (pos.y() < 0 || !rect().contains(pos))
        return nullptr;
    const auto rows = VisibleRows();
    // Integer division maps y to a row: with 25-pixel rows, y = 60 is row 2, and a point below the
    // last row gives null.
    const size_t i = size_t(pos.y() / rowHeight_);
    return i < rows.size() ? rows[i] : nullptr;
}

QString CTreeViewEx1::elideKeepingCount(const QFontMetrics& fm, const QString& text, int width) {
    if (fm.horizontalAdvance(text) <= width)
        return text;
    // A category's count is what the user reads it for: the words before it are shortened.
    const int open = text.lastIndexOf(QStringLiteral(" ("));
    // The text is split only when it ends in " (count)" with words before it. If the width is 100
    // and the count takes 40, 60 pixels are left for the words. If what is left would not hold
    // "W…", the whole text is cut normally.
    if (open > 0 && text.endsWith(QLatin1Char(')'))) {
        const QString count = text.mid(open);
        const int room = width - fm.horizontalAdvance(count);
        if (room > fm.horizontalAdvance(QStringLiteral("W\u2026")))
            return fm.elidedText(text.left(open), Qt::ElideRight, room) + count;
    }
    return fm.elidedText(text, Qt::ElideRight, width);
}

void CTreeViewEx1::paintEvent(QPaintEvent*) {
    if (size().isEmpty())
        return;
    // Drawn off-screen and shown with a single drawImage call; the white fill is what shows below
    // the last row.
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    buffer.fill(Qt::white);
    {
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto rows = VisibleRows();
        const bool focusFrame = ShowsFocus() && !rows.empty();
        // The focus frame goes on the selected row while that row is visible; otherwise it goes on
        // the first row.
        const HTREEITEM focusRow =
            std::find(rows.begin(), rows.end(), selected_) != rows.end() ? selected_ : nullptr;
        for (size_t i = 0; i < rows.size(); ++i) {
            const QRect r(0, int(i) * rowHeight_, width(), rowHeight_);
            if (r.top() >= height())
                break;
            PaintRow(p, rows[i], r);
            if (focusFrame && (rows[i] == focusRow || (focusRow == nullptr && i == 0))) {
                p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(1, 0, -2, -1));
            }
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CTreeViewEx1::PaintRow(QPainter& p, HTREEITEM row, const QRect& r) {
    const int L = r.left(), T = r.top(), H = r.height();
    const int l = ticks_.FrameWidth(5);
    auto centred = [&](const TkImage& img) { return T + (H - img.Height()) / 2; };
    // A parent row draws, from the left, the expand picture at x 5, the tick box 5 pixels after
    // it, the root icon and the text, each centred in the row's height.
    if (IsParentStyle(row)) {
        const TkImage& expand = row->expanded ? opened_ : closed_;
        expand.Draw(p, L + 5, centred(expand));
        ticks_.DrawFrame(p, L + expand.Width() + 10, centred(ticks_), row->ticked ? 3 : 0, 5);
        rootIcon_.Draw(p, L + expand.Width() + l + 15, centred(rootIcon_));
        if (const QFont* f = TkFontPool::GetFont(0x104))
            p.setFont(*f);
        // The text box starts (H - 15) / 2 below the row's top and is 16 pixels tall: with H = 25
        // it runs from T+5 to T+20.
        const QRect text(QPoint(L + rootIcon_.Width() + l + 36, T + (H - 15) / 2),
                         QPoint(r.right(), T + (H - 15) / 2 + 16 - 1));
        p.setPen(Qt::black);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(row->text, Qt::ElideRight, text.width()));
        return;
    }
    // A category without records shows tick frame 4 whatever its tick; otherwise it shows frame 3
    // when ticked and 0 when not.
    const bool hasData = row->info && row->info->hasData.load() == 1;
    const bool highlighted = row == selected_; // the tree always shows its selection
    const auto* icon = row->info ? static_cast<const TkImage*>(row->info->icon) : nullptr;
    const int iconW = icon ? icon->Width() : 0;
    ticks_.DrawFrame(p, L + l + 36, centred(ticks_), hasData ? (row->ticked ? 3 : 0) : 4, 5);
    if (hasData && highlighted) {
        // The band starts where the text starts and runs to the widget's right edge.
        const int left = L + iconW + 2 * l + 46;
        gradient_fillrect(&p, QRect(QPoint(left, T), QPoint(width() - 1, r.bottom())),
                          QColor(168, 229, 246), QColor(241, 247, 249), 0);
    }
    if (icon)
        icon->Draw(p, L + 2 * l + 41, centred(*icon));
    if (const QFont* f = TkFontPool::GetFont(0x100))
        p.setFont(*f);
    // A long text stops short of the panel's edge, so that its count does not touch it.
    const QRect text(QPoint(L + iconW + 2 * l + 46, T + (H - 15) / 2),
                     QPoint(r.right() - kTextMargin, T + (H - 15) / 2 + 15 - 1));
    p.setPen(!hasData      ? QColor(200, 200, 200)
             : highlighted ? QColor(0, 0, 200)
                           : QColor(Qt::black));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               elideKeepingCount(p.fontMetrics(), row->text, text.width()));
}

void CTreeViewEx1::Report(HTREEITEM row, bool ticked) {
    // With no target set, the parent widget receives the message, with the row pointer as wParam.
    QObject* to = target_ ? target_ : parentWidget();
    kmsg::sendMessage(to, kmsg::CategoryTickChanged, reinterpret_cast<qintptr>(row),
                      ticked ? 1 : 0);
}

void CTreeViewEx1::PressTick(HTREEITEM row) {
    // Ticking a parent row sets every child, including those without records, and reports only the
    // children whose tick changed; the parent row itself is not reported.
    const bool now = !row->ticked;
    row->ticked = now;
    if (IsParentStyle(row)) {
        for (const auto& child : row->children) {
            if (child->ticked != now)
                Report(child.get(), now);
            child->ticked = now;
        }
    } else if (HTREEITEM root = row->parent) {
        // The root is ticked only when every category with records is ticked, so a category
        // without records never holds it back.
        bool all = true;
        for (const auto& child : root->children) {
            if (child->info && child->info->hasData.load() == 1 && !child->ticked) {
                all = false;
                break;
            }
        }
        root->ticked = all;
        Report(row, now);
    }
    update();
}

void CTreeViewEx1::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = e->position().toPoint();
    HTREEITEM row = ItemAt(pos);
    if (row == nullptr)
        return;
    if (!IsParentStyle(row) && (!row->info || row->info->hasData.load() == 0))
        return; // a category without records can be neither ticked nor selected
    // The tick box is tested before the expand area and the selection, so a click on it does not
    // select the row.
    if (TickBoxRect(row).contains(pos)) {
        PressTick(row);
        return;
    }
    if (IsParentStyle(row)) {
        const TkImage& expand = row->expanded ? opened_ : closed_;
        const QRect r = ItemRect(row);
        // The expand area is at least 9 pixels wide from x 5.
        if (pos.x() >= r.left() + 5 && pos.x() < r.left() + 5 + std::max(expand.Width(), 9)) {
            Expand(row, !row->expanded);
            return;
        }
    }
    SelectItem(row);
}

void CTreeViewEx1::mouseDoubleClickEvent(QMouseEvent*) {
    // Consumed: a double-click never expands or collapses a row.
}

void CTreeViewEx1::focusInEvent(QFocusEvent* e) {
    // When keepsFocusMark is true for the reason, keyboardFocus_ is left as it was; otherwise it
    // is set from keyboardFocusReason, which ShowsFocus then reads.
    if (!keepsFocusMark(e->reason()))
        keyboardFocus_ = keyboardFocusReason(e->reason());
    update();
    QWidget::focusInEvent(e);
}

void CTreeViewEx1::focusOutEvent(QFocusEvent* e) {
    if (!keepsFocusMark(e->reason()))
        keyboardFocus_ = false;
    update();
    QWidget::focusOutEvent(e);
}

void CTreeViewEx1::keyPressEvent(QKeyEvent* e) {
    const auto rows = VisibleRows();
    auto it = std::find(rows.begin(), rows.end(), selected_);
    // Roots, rows without item data and categories with records can be selected; the arrow keys
    // skip every other row.
    auto selectable = [](HTREEITEM r) {
        return r->parent == nullptr || !r->info || r->info->hasData.load() == 1;
    };
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
        const int step = e->key() == Qt::Key_Down ? 1 : -1;
        // With no selection in view, Down starts at row 0 and Up finds nothing (i becomes -2); the
        // search stops at either end without wrapping.
        long i = it == rows.end() ? -1 : long(it - rows.begin());
        for (i += step; i >= 0 && i < long(rows.size()); i += step) {
            if (selectable(rows[size_t(i)])) {
                SelectItem(rows[size_t(i)]);
                break;
            }
        }
        return;
    }
    if (e->key() == Qt::Key_Space && selected_ != nullptr && selectable(selected_)) {
        PressTick(selected_);
        return;
    }
    QWidget::keyPressEvent(e);
}
