/*
 * Implements a list of tickable rows under its own header. Each row keeps a handle into
 * TextBlocks, where its column texts are packed into shared UTF-16 blocks, plus a tick flag, a
 * style, user data and a serial that lets the selection survive reordering. CHeaderCtrlCheck draws
 * the titles, resizes columns when a divider is dragged and emits titleClicked, which sorts by
 * that column; its tick-all box sends kmsg::TickAll back to the list. A sort copies the row
 * handles into a SortJob, run inline for small lists or on one thread, and FinishSort applies the
 * order only while the rows are unchanged.
 */
#include "ui/CListViewCheck1.h"

#include "ui/Messages.h"
#include "ui/TkFontPool.h"

#include <QCheckBox>
#include <QCollator>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <atomic>

namespace {

// The order of rows whose sort-column texts are `texts`: each text cut to the length a row's
// text buffer holds, compared in the locale's case-sensitive order, equal texts keeping their
// order. Sorted in runs that are then merged, so that a raised `cancel` is seen within one
// merge; an empty order is returned then.
template <typename TextOf>
std::vector<size_t> sortOrder(size_t count, const TextOf& textOf, const QLocale& locale, bool asc,
                              const std::atomic<bool>& cancel) {
    // Each row's key is built once, so the sort compares prepared keys instead of collating the
    // strings again at every comparison.
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<std::pair<QCollatorSortKey, size_t>> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The flag is read once every 4096 rows while the keys are built, so a stop waits for at
        // most that many key computations.
        if (i % 4096 == 0 && cancel.load(std::memory_order_relaxed))
            return {};
        keys.emplace_back(collator.sortKey(textOf(i).left(259)), i);
    }
    // Descending swaps the operands instead of negating the result, so equal keys still compare
    // false both ways and keep their original order.
    const auto less = [asc](const auto& a, const auto& b) {
        return asc ? a.first.compare(b.first) < 0 : b.first.compare(a.first) < 0;
    };
    const size_t n = keys.size();
    constexpr size_t kRun = 8192;
    for (size_t lo = 0; lo < n; lo += kRun) {
        if (cancel.load(std::memory_order_relaxed))
            return {};
        std::stable_sort(keys.begin() + lo, keys.begin() + std::min(n, lo + kRun), less);
    }
    // A bottom-up merge. With n = 20000 the runs are [0,8192), [8192,16384) and [16384,20000).
    // Width 8192 merges the first two, and the third has no partner yet. Width 16384 merges
    // [0,16384) with it. Width 32768 is not below n, so the loop ends.
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo + width < n; lo += 2 * width) {
            if (cancel.load(std::memory_order_relaxed))
                return {};
            std::inplace_merge(keys.begin() + lo, keys.begin() + lo + width,
                               keys.begin() + std::min(n, lo + 2 * width), less);
        }
    }
    std::vector<size_t> order;
    order.reserve(n);
    for (const auto& k : keys)
        order.push_back(k.second);
    return order;
}

} // namespace

struct CListViewCheck1::SortJob {
    // The sort column's texts: where each row's texts start in the blocks, which the job
    // shares with the list.
    std::vector<std::shared_ptr<char16_t[]>> blocks;
    // Each row's handle into the blocks, in the list's order when the job was made; the result's
    // indexes refer to this vector.
    std::vector<quint64> rows;
    int column = 0;
    QLocale locale;
    bool ascending = true;
    // The list's row generation when the job was made. FinishSort drops the result if rows were
    // added or removed since then.
    quint64 generation = 0;
    // Whether the job runs on the sort thread. This decides whether FinishSort joins the thread
    // and emits sortFinished.
    bool background = false;
    std::atomic<bool> cancel{false};
    std::vector<size_t> order;
};

// A sort job's text of its i-th row.
struct CListViewCheck1::TextOf {
    // Only a reference: the job has to outlive the TextOf, which the thread ensures by holding the
    // job's shared pointer.
    const SortJob& job;
    explicit TextOf(const SortJob& j) : job(j) {}
    QString operator()(size_t i) const {
        return TextBlocks::Text(job.blocks, job.rows[i], job.column);
    }
};

// --- the packed texts ---------------------------------------------------------------------

quint64 CListViewCheck1::TextBlocks::Append(const QStringList& texts) {
    // A row takes one unit for its text count, then two per text for its 32-bit length (high and
    // low halves), then the characters. For example {"ab", "c"} takes 1 + 4 + 3 = 8 units, laid
    // out as 2, 0,2, 0,1, a,b, c.
    size_t units = 1;
    for (const QString& t : texts)
        units += 2 + size_t(t.size());
    // A row never spans two blocks. When it does not fit in the rest of the current block a new
    // block is started, sized to the row when the row is larger.
    if (blocks.empty() || used + units > kBlock) {
        blocks.emplace_back(new char16_t[std::max(units, kBlock)]);
        used = 0;
    }
    // The handle packs the block index into the high 32 bits and the offset inside the block into
    // the low 32.
    const quint64 at = (quint64(blocks.size() - 1) << 32) | used;
    char16_t* p = blocks.back().get() + used;
    *p++ = char16_t(texts.size());
    for (const QString& t : texts) {
        const auto n = quint32(t.size());
        *p++ = char16_t(n >> 16);
        *p++ = char16_t(n & 0xFFFF);
    }
    for (const QString& t : texts) {
        std::copy_n(reinterpret_cast<const char16_t*>(t.utf16()), t.size(), p);
        p += t.size();
    }
    // A row bigger than a block has a block of its own; the next row starts a new one.
    used = units > kBlock ? kBlock : used + units;
    return at;
}

QString CListViewCheck1::TextBlocks::Text(const std::vector<std::shared_ptr<char16_t[]>>& blocks,
                                          quint64 at, int column) {
    // Walks the layout Append writes. With the example row there, column 1 starts after the 5
    // header units and column 0's 2 characters, and is 1 long. A column at or past the row's text
    // count yields an empty string.
    const char16_t* p = blocks[size_t(at >> 32)].get() + (at & 0xFFFFFFFFu);
    const int count = p[0];
    if (column < 0 || column >= count)
        return {};
    const char16_t* lengths = p + 1;
    const char16_t* text = lengths + 2 * count;
    for (int c = 0; c < column; ++c)
        text += (quint32(lengths[2 * c]) << 16) | lengths[2 * c + 1];
    const quint32 n = (quint32(lengths[2 * column]) << 16) | lengths[2 * column + 1];
    return QString(reinterpret_cast<const QChar*>(text), qsizetype(n));
}

// --- CHeaderCtrlCheck ---------------------------------------------------------------------

CHeaderCtrlCheck::CHeaderCtrlCheck(CListViewCheck1* list) : QWidget(list), list_(list) {
    // The paint fills the whole widget from its buffer, so nothing behind it needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    background_ = QImage(imageFolder() + QStringLiteral("list_hearder.bmp"));
}

void CHeaderCtrlCheck::Init() {
    ascArrow_.Load(QStringLiteral("inc.png"));
    descArrow_.Load(QStringLiteral("dec.png"));
    if (tickAll_ == nullptr) {
        tickAll_ = new QCheckBox(this);
        // Five pixels in from the first column's left edge, the same place PaintRow draws each
        // row's tick box.
        tickAll_->setGeometry(5 - offset_, 7, 14, 14);
        tickAll_->setFocusPolicy(Qt::NoFocus);
        tickAll_->setToolTip(QStringLiteral("Tick or untick all"));
        connect(tickAll_, &QCheckBox::clicked, this,
                [this](bool on) { kmsg::sendMessage(list_, kmsg::TickAll, on ? 1 : 0); });
        tickAll_->show();
    }
}

void CHeaderCtrlCheck::SetColumnWidth(int c, int width) {
    if (c < 0 || c >= ColumnCount())
        return;
    // A negative width becomes 0. The layoutChanged signal lets the list recompute its horizontal
    // scroll range.
    columns_[size_t(c)].width = std::max(0, width);
    update();
    emit layoutChanged();
}

int CHeaderCtrlCheck::ColumnLeft(int c) const {
    // The sum of the widths before column c; a c past the end sums all of them. Widths 100, 50 and
    // 80 give ColumnLeft(2) = 150 and a TotalWidth of 230.
    int x = 0;
    for (int i = 0; i < c && i < ColumnCount(); ++i)
        x += columns_[size_t(i)].width;
    return x;
}

int CHeaderCtrlCheck::TotalWidth() const {
    return ColumnLeft(ColumnCount());
}

void CHeaderCtrlCheck::SetOffset(int x) {
    offset_ = x;
    // The tick-all box belongs to the first column and scrolls with it.
    if (tickAll_ != nullptr)
        tickAll_->move(5 - offset_, 7);
    update();
}

int CHeaderCtrlCheck::ColumnAt(int x) const {
    // x is in header coordinates, so the scroll offset is taken off every column's left edge: with
    // widths 100 and 50 and an offset of 30, column 1 covers x 70 to 119.
    int left = -offset_;
    for (int c = 0; c < ColumnCount(); ++c) {
        const int right = left + columns_[size_t(c)].width;
        if (x >= left && x < right)
            return c;
        left = right;
    }
    return -1;
}

int CHeaderCtrlCheck::DividerAt(int x) const {
    // The divider right of the last column stays where it is.
    for (int c = 0; c + 1 < ColumnCount(); ++c) {
        const int edge = ColumnLeft(c + 1) - offset_;
        // A divider catches the pointer within 3 pixels either side. The index returned is the
        // column to its left, whose width a drag changes; when two dividers are that close, the
        // lower column wins.
        if (std::abs(x - edge) <= 3)
            return c;
    }
    return -1;
}

void CHeaderCtrlCheck::paintEvent(QPaintEvent*) {
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    buffer.fill(QColor(236, 240, 244));
    {
        QPainter p(&buffer);
        if (background_.width() > 2)
            p.drawImage(rect(), background_, QRect(2, 0, 1, background_.height()));
        if (const QFont* f = TkFontPool::GetFont(0x100))
            p.setFont(*f);
        p.setPen(QColor(210, 210, 210));
        p.drawLine(0, 0, 0, height() - 1);
        const QFontMetrics fm(p.font());
        for (int c = 0; c < ColumnCount(); ++c) {
            const QRect r(ColumnLeft(c) - offset_, 0, columns_[size_t(c)].width, height());
            if (c > 0) {
                p.setPen(QColor(210, 210, 210));
                p.drawLine(r.left(), 1, r.left(), height() - 1);
            }
            p.setPen(Qt::black);
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
                       fm.elidedText(columns_[size_t(c)].title, Qt::ElideRight, r.width()));
            if (c == sortColumn_) {
                const TkImage& arrow = ascending_ ? ascArrow_ : descArrow_;
                // The sort arrow sits 20 pixels in from the column's right edge and covers the end
                // of a long title.
                arrow.Draw(p, r.right() + 1 - 20, (r.height() - arrow.Height()) / 2);
            }
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CHeaderCtrlCheck::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const int x = int(e->position().x());
    dragDivider_ = DividerAt(x);
    if (dragDivider_ >= 0) {
        dragStartX_ = x;
        dragStartWidth_ = columns_[size_t(dragDivider_)].width;
        // A press on a divider starts a drag and cannot also count as a press on a title.
        pressedColumn_ = -1;
    } else {
        pressedColumn_ = ColumnAt(x);
    }
}

void CHeaderCtrlCheck::mouseMoveEvent(QMouseEvent* e) {
    const int x = int(e->position().x());
    if (dragDivider_ >= 0) {
        // The width follows the pointer from where the drag began: a width of 100 and a move of 25
        // pixels to the left give 75, and SetColumnWidth keeps the result at 0 or more.
        SetColumnWidth(dragDivider_, dragStartWidth_ + x - dragStartX_);
        return;
    }
    // Outside a drag the pointer shape only shows where a divider can be caught.
    setCursor(DividerAt(x) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void CHeaderCtrlCheck::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    if (dragDivider_ >= 0) {
        // Ending a drag never counts as a title click.
        dragDivider_ = -1;
        return;
    }
    const int c = ColumnAt(int(e->position().x()));
    // A title click needs the release over the same column as the press, so dragging from one
    // title to another sorts nothing.
    if (c >= 0 && c == pressedColumn_)
        emit titleClicked(c);
    pressedColumn_ = -1;
}

// --- CListViewCheck1 ----------------------------------------------------------------------

CListViewCheck1::CListViewCheck1(QWidget* parent)
    : QAbstractScrollArea(parent), header_(new CHeaderCtrlCheck(this)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    // The header is a child of the scroll area, not of the viewport. This top margin leaves room
    // for it, and resizeEvent places it there.
    setViewportMargins(0, CHeaderCtrlCheck::kHeight, 0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(header_, &CHeaderCtrlCheck::titleClicked, this, &CListViewCheck1::SortByColumn);
    connect(header_, &CHeaderCtrlCheck::layoutChanged, this, [this] {
        UpdateScrollBars();
        viewport()->update();
    });
}

CListViewCheck1::~CListViewCheck1() {
    // Joins any running sort thread, whose task works on this list, before the members it uses are
    // destroyed.
    StopSort();
}

void CListViewCheck1::Init() {
    header_->Init();
    tick_.Load(QStringLiteral("checkbox.png"));
    deleted_.Load(QStringLiteral("deleted.png"));
    SyncTickAllBox();
}

QObject* CListViewCheck1::Target() const {
    // With no target set, messages go to the parent widget.
    return target_ ? target_ : parentWidget();
}

int CListViewCheck1::InsertColumn(const QString& title, int width) {
    header_->columns_.push_back({title, std::max(0, width)});
    header_->update();
    UpdateScrollBars();
    viewport()->update();
    return header_->ColumnCount() - 1;
}

void CListViewCheck1::DeleteAllColumns() {
    header_->columns_.clear();
    // The sort column is forgotten because its index no longer refers to any column.
    header_->sortColumn_ = -1;
    header_->update();
    UpdateScrollBars();
    viewport()->update();
}

int CListViewCheck1::AddRow(const QStringList& texts) {
    // Bumping the generation makes a sort that started before this row existed drop its result
    // instead of reordering rows it never saw.
    ++rowsGeneration_;
    Row r;
    // More texts than the count field holds are never shown: only columns are.
    r.text = texts_.Append(texts.size() > 0xFFFF ? texts.mid(0, 0xFFFF) : texts);
    // nextSerial_ is never reset, not even by DeleteAllItems, so the serial that selected_ holds
    // keeps matching its own row.
    r.serial = nextSerial_++;
    rows_.push_back(std::move(r));
    // A new row starts unticked, which turns the tick-all box off.
    ++unticked_;
    SyncTickAllBox();
    // Rows usually come by the thousand: the scroll range is brought up to date once, when
    // the window thread is next idle, instead of for every row.
    if (!layoutPending_) {
        layoutPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                layoutPending_ = false;
                UpdateScrollBars();
            },
            Qt::QueuedConnection);
    }
    viewport()->update();
    return int(rows_.size()) - 1;
}

void CListViewCheck1::ReserveRows(int count) {
    if (count > 0)
        rows_.reserve(size_t(count));
}

void CListViewCheck1::DeleteAllItems() {
    ++rowsGeneration_;
    rows_.clear();
    rows_.shrink_to_fit();
    // A fresh TextBlocks drops the list's hold on the old blocks; a sort job that is still running
    // keeps its own pointers to them.
    texts_ = TextBlocks();
    unticked_ = 0;
    selected_ = 0;
    SyncTickAllBox();
    UpdateScrollBars();
    viewport()->update();
}

QString CListViewCheck1::GetItemText(int row, int column) const {
    if (row < 0 || row >= GetItemCount() || column < 0)
        return {};
    return TextBlocks::Text(texts_.blocks, rows_[size_t(row)].text, column);
}

void CListViewCheck1::SetItemData(int row, void* data) {
    if (row >= 0 && row < GetItemCount())
        rows_[size_t(row)].data = data;
    viewport()->update();
}

void* CListViewCheck1::GetItemData(int row) const {
    return row >= 0 && row < GetItemCount() ? rows_[size_t(row)].data : nullptr;
}

int CListViewCheck1::FindItemData(const void* data) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].data == data)
            return int(i);
    return -1;
}

void CListViewCheck1::SetCheckState(int row, bool ticked) {
    if (row < 0 || row >= GetItemCount())
        return;
    Row& r = rows_[size_t(row)];
    if (r.ticked != ticked) {
        r.ticked = ticked;
        // unticked_ counts the rows without a tick. The tick-all box is on only when that count is
        // 0 and there are rows.
        unticked_ += ticked ? -1 : 1;
        SyncTickAllBox();
        viewport()->update(ItemRect(row));
    }
}

void CListViewCheck1::SetAllCheckStates(bool ticked) {
    for (Row& r : rows_)
        r.ticked = ticked;
    // Sets every row at once, without reporting any of them to the target.
    unticked_ = ticked ? 0 : int(rows_.size());
    SyncTickAllBox();
    viewport()->update();
}

bool CListViewCheck1::GetCheckState(int row) const {
    return row >= 0 && row < GetItemCount() && rows_[size_t(row)].ticked;
}

void CListViewCheck1::SetRowStyle(int row, RowStyle style) {
    if (row < 0 || row >= GetItemCount())
        return;
    rows_[size_t(row)].style = style;
    viewport()->update(ItemRect(row));
}

CListViewCheck1::RowStyle CListViewCheck1::GetRowStyle(int row) const {
    return row >= 0 && row < GetItemCount() ? rows_[size_t(row)].style : RowStyle::Normal;
}

void CListViewCheck1::SetRowHeight(int h) {
    rowHeight_ = std::max(1, h);
    UpdateScrollBars();
    viewport()->update();
}

int CListViewCheck1::GetSelectedIndex() const {
    // A value of 0 means no selection. The row is found by its serial because sorting moves rows;
    // the search is linear.
    if (selected_ == 0)
        return -1;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].serial == selected_)
            return int(i);
    return -1;
}

void CListViewCheck1::SelectItem(int row) {
    // A row out of range clears the selection, and selectionChanged is still emitted with that row
    // value.
    const quint64 s = row >= 0 && row < GetItemCount() ? rows_[size_t(row)].serial : 0;
    if (s == selected_)
        return;
    selected_ = s;
    viewport()->update();
    emit selectionChanged(row);
}

void CListViewCheck1::EnsureVisible(int row) {
    if (row < 0 || row >= GetItemCount())
        return;
    // AddRow defers the scroll range, so it is brought up to date first; otherwise setValue would
    // be clamped to an old range.
    UpdateScrollBars();
    const int top = row * rowHeight_;
    QScrollBar* v = verticalScrollBar();
    // Scrolls only as far as needed. With 20-pixel rows, row 30 has its top at 600; in a 200-pixel
    // viewport at value 300 it lies below, so the value becomes 600 + 20 - 200 = 420.
    if (top < v->value())
        v->setValue(top);
    else if (top + rowHeight_ > v->value() + viewport()->height())
        v->setValue(top + rowHeight_ - viewport()->height());
}

QRect CListViewCheck1::ItemRect(int row) const {
    // A row is at least as wide as the viewport, so its background fills the width even when the
    // columns are narrower.
    return QRect(-horizontalScrollBar()->value(), row * rowHeight_ - verticalScrollBar()->value(),
                 std::max(header_->TotalWidth(), viewport()->width()), rowHeight_);
}

QRect CListViewCheck1::TickBoxRect(int row) const {
    if (row < 0 || row >= GetItemCount() || tick_.IsNull())
        return {};
    const QRect item = ItemRect(row);
    const int top = item.top() + (rowHeight_ - tick_.Height()) / 2;
    // The tick image holds four frames. The box is one frame wide, 5 pixels in from the row's left
    // edge and centred vertically, where PaintRow draws it.
    return QRect(QPoint(item.left() + 5, top),
                 QPoint(item.left() + 5 + tick_.FrameWidth(4) - 1, top + tick_.Height() - 1));
}

int CListViewCheck1::RowAt(const QPoint& pos) const {
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= viewport()->width())
        return -1;
    // Points to the right of the last column, as well as points past the viewport's width, belong
    // to no row.
    if (pos.x() + horizontalScrollBar()->value() >=
        std::max(header_->TotalWidth(), viewport()->width()))
        return -1;
    // With 20-pixel rows, y = 45 and a scroll value of 100 give row 7.
    const int row = (pos.y() + verticalScrollBar()->value()) / rowHeight_;
    return row < GetItemCount() ? row : -1;
}

void CListViewCheck1::Report(int row, bool ticked) {
    kmsg::sendMessage(Target(), kmsg::RowTickChanged, row, ticked ? 1 : 0);
}

void CListViewCheck1::ToggleTick(int row) {
    // Reports the state after the change; SetCheckState has already repainted the row.
    SetCheckState(row, !GetCheckState(row));
    SyncTickAllBox();
    Report(row, GetCheckState(row));
}

void CListViewCheck1::TickAll(bool ticked) {
    // With tickAllOnce_ set, one AllRowsTicked message replaces one RowTickChanged message per
    // row.
    if (tickAllOnce_) {
        SetAllCheckStates(ticked);
        kmsg::sendMessage(Target(), kmsg::AllRowsTicked, ticked ? 1 : 0);
        return;
    }
    // Each row is set and reported in turn, the tick-all box following as it goes; the rows
    // are painted once, at the end.
    for (int row = 0; row < GetItemCount(); ++row) {
        Row& r = rows_[size_t(row)];
        if (r.ticked != ticked) {
            r.ticked = ticked;
            unticked_ += ticked ? -1 : 1;
            SyncTickAllBox();
        }
        Report(row, ticked);
    }
    SyncTickAllBox();
    viewport()->update();
}

void CListViewCheck1::SyncTickAllBox() {
    if (QCheckBox* box = header_->TickAllBox())
        box->setChecked(!rows_.empty() && unticked_ == 0);
}

void CListViewCheck1::SortByColumn(int column) {
    if (column < 0 || column >= GetColumnCount())
        return;
    // A second click on the sort column reverses the order; a new column starts ascending.
    if (header_->sortColumn_ == column) {
        header_->ascending_ = !header_->ascending_;
    } else {
        header_->sortColumn_ = column;
        header_->ascending_ = true;
    }
    header_->update();
    SortAgain();
}

void CListViewCheck1::SortAgain() {
    const int column = header_->sortColumn_;
    if (column < 0 || column >= GetColumnCount())
        return;
    // Each row is compared by its own text in the sort column, cut to the length a row's
    // text buffer holds; the locale's case-sensitive order decides.
    StopSort();
    auto job = std::make_shared<SortJob>();
    job->blocks = texts_.blocks;
    job->rows.reserve(rows_.size());
    for (const Row& r : rows_)
        job->rows.push_back(r.text);
    job->column = column;
    job->locale = QLocale();
    job->ascending = header_->ascending_;
    job->generation = rowsGeneration_;
    // Lists with fewer than backgroundSortFrom_ rows are sorted at once on the window thread, with
    // a cancel flag that nothing raises.
    if (rows_.size() < size_t(backgroundSortFrom_)) {
        const std::atomic<bool> never{false};
        job->order = sortOrder(job->rows.size(), TextOf(*job), job->locale, job->ascending, never);
        FinishSort(job);
        return;
    }
    job->background = true;
    sortJob_ = job;
    // The thread reads only the job and the parts of the text blocks that were written before
    // it started; the list only appends to them, and the job holds them while it runs.
    sortThread_ = std::thread([this, job] {
        job->order =
            sortOrder(job->rows.size(), TextOf(*job), job->locale, job->ascending, job->cancel);
        // A stopped job posts nothing. Otherwise the result goes back to the window thread, where
        // FinishSort checks that it is still wanted.
        if (!job->cancel)
            QMetaObject::invokeMethod(
                this, [this, job] { FinishSort(job); }, Qt::QueuedConnection);
    });
}

void CListViewCheck1::StopSort() {
    // The flag is raised before the join, so the thread leaves sortOrder at its next check instead
    // of finishing the whole sort.
    if (sortJob_)
        sortJob_->cancel = true;
    if (sortThread_.joinable())
        sortThread_.join();
    if (sortJob_) {
        sortJob_.reset();
        // sortFinished is also emitted when a background job is stopped, not only when one
        // completes.
        emit sortFinished();
    }
}

void CListViewCheck1::FinishSort(const std::shared_ptr<SortJob>& job) {
    if (job->background) {
        if (job != sortJob_)
            return; // stopped or replaced by another sort
        // The thread has posted its result and is ending; the join frees the handle for the next
        // sort.
        if (sortThread_.joinable())
            sortThread_.join();
        sortJob_.reset();
    }
    // The order applies only to the rows it was computed for. A changed generation, a different
    // row count or the empty order of a cancelled sort leaves the rows as they are.
    if (job->generation == rowsGeneration_ && job->order.size() == rows_.size()) {
        std::vector<Row> sorted;
        sorted.reserve(rows_.size());
        // order[k] is the old index of the row that moves to position k. Ticks, style, data and
        // serial move with each row.
        for (size_t i : job->order)
            sorted.push_back(std::move(rows_[i]));
        rows_ = std::move(sorted);
        viewport()->update();
    }
    if (job->background)
        emit sortFinished();
}

bool CListViewCheck1::event(QEvent* e) {
    if (kmsg::messageNumber(e->type()) == kmsg::TickAll) {
        auto* m = static_cast<kmsg::Message*>(e);
        // Sent by the header's tick-all box; a nonzero wParam means tick.
        TickAll(m->wParam() != 0);
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool CListViewCheck1::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Paint) {
        // The viewport's paint goes to this widget's own paintEvent, which draws into the
        // viewport.
        paintEvent(static_cast<QPaintEvent*>(e));
        return true;
    }
    if (e->type() == QEvent::ToolTip) {
        // A text cut short in its cell is shown whole where it is pointed at.
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = CellTextCutShort(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        // Consumed either way, so the default tooltip handling shows nothing else.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

QString CListViewCheck1::CellTextCutShort(const QPoint& viewportPos) const {
    const int row = RowAt(viewportPos);
    if (row < 0)
        return QString();
    const QRect r = ItemRect(row);
    for (int c = 0; c < GetColumnCount(); ++c) {
        const int left = r.left() + header_->ColumnLeft(c);
        if (viewportPos.x() < left || viewportPos.x() >= left + header_->ColumnWidth(c))
            continue;
        // The room PaintRow gives the text: the first column shares its cell with the marks.
        int room = header_->ColumnWidth(c);
        if (c == 0) {
            // The same room PaintRow leaves. With a 16-pixel tick frame, a 120-wide first column
            // keeps 94 pixels, and a recovered row loses the mark's width and 5 more.
            room -= tick_.FrameWidth(4) + 10;
            if (rows_[size_t(row)].style == RowStyle::Recovered)
                room -= deleted_.Width() + 5;
        }
        const QFont* f = TkFontPool::GetFont(0x100);
        const QString text = GetItemText(row, c);
        return QFontMetrics(f ? *f : font()).horizontalAdvance(text) > room ? text : QString();
    }
    return QString();
}

void CListViewCheck1::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QRect vp = viewport()->geometry();
    // The header fills the top margin left above the viewport.
    header_->setGeometry(vp.left(), vp.top() - CHeaderCtrlCheck::kHeight, vp.width(),
                         CHeaderCtrlCheck::kHeight);
    UpdateScrollBars();
}

void CListViewCheck1::scrollContentsBy(int, int) {
    // Rows are drawn from the scroll values, so the content is repainted rather than scrolled, and
    // the header follows the horizontal value.
    header_->SetOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void CListViewCheck1::UpdateScrollBars() {
    // Any pending update is done by this call; a later AddRow schedules a fresh one.
    layoutPending_ = false;
    const QSize vp = viewport()->size();
    QScrollBar* v = verticalScrollBar();
    // The range is the content height minus the visible height: 100 rows of 20 pixels in a
    // 400-pixel viewport give 0 to 1600.
    v->setRange(0, std::max(0, GetItemCount() * rowHeight_ - vp.height()));
    v->setPageStep(vp.height());
    v->setSingleStep(rowHeight_);
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, header_->TotalWidth() - vp.width()));
    h->setPageStep(vp.width());
    h->setSingleStep(20);
    header_->SetOffset(h->value());
}

void CListViewCheck1::paintEvent(QPaintEvent*) {
    const QSize vp = viewport()->size();
    if (vp.isEmpty())
        return;
    QImage buffer(vp, QImage::Format_ARGB32_Premultiplied);
    buffer.fill(Qt::white);
    {
        QPainter p(&buffer);
        if (const QFont* f = TkFontPool::GetFont(0x100))
            p.setFont(*f);
        // Painting starts at the first row the scroll value reaches and stops at the first row
        // below the viewport.
        const int first = verticalScrollBar()->value() / rowHeight_;
        for (int row = first; row < GetItemCount(); ++row) {
            const QRect r = ItemRect(row);
            if (r.top() >= vp.height())
                break;
            PaintRow(p, row, r);
        }
    }
    QPainter(viewport()).drawImage(0, 0, buffer);
}

void CListViewCheck1::PaintRow(QPainter& p, int row, const QRect& r) {
    const Row& data = rows_[size_t(row)];
    // The selected row is found by serial. Other rows alternate colour by their current position,
    // so the stripes stay regular after a sort.
    const QColor bg = data.serial == selected_ ? QColor(kSelectedColor)
                      : (row % 2 == 0)         ? evenColor_
                                               : oddColor_;
    p.fillRect(r, bg);
    p.setPen(QColor(kLineColor));
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    const bool recovered = data.style == RowStyle::Recovered;
    const QFontMetrics fm(p.font());
    const int tickW = tick_.FrameWidth(4);
    const int markY = r.top() + (r.height() - tick_.Height()) / 2;
    for (int c = 0; c < GetColumnCount(); ++c) {
        // Column positions come from the header; r.left() already includes the horizontal scroll.
        QRect cell(r.left() + header_->ColumnLeft(c), r.top(), header_->ColumnWidth(c), r.height());
        QRect text = cell;
        if (c == 0) {
            tick_.DrawFrame(p, cell.left() + 5, markY, data.ticked ? 2 : 0, 4);
            text.setLeft(cell.left() + tickW + 10);
            if (recovered) {
                deleted_.Draw(p, cell.left() + tickW + 10,
                              r.top() + (r.height() - deleted_.Height()) / 2);
                text.setLeft(text.left() + deleted_.Width() + 5);
            }
        } else {
            p.setPen(QColor(kLineColor));
            p.drawLine(cell.left(), cell.top(), cell.left(), cell.bottom());
        }
        // Skips a cell that has no room left after the marks, as in a narrow first column.
        if (text.width() <= 0)
            continue;
        p.setPen(recovered ? QColor(255, 0, 0) : QColor(Qt::black));
        p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
                   fm.elidedText(GetItemText(row, c), Qt::ElideRight, text.width()));
    }
}

void CListViewCheck1::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = e->position().toPoint();
    const int row = RowAt(pos);
    // A press below the last row or to the right of the columns changes nothing.
    if (row < 0)
        return;
    // The tick box is tested first, so a press on it toggles the tick without selecting the row.
    if (TickBoxRect(row).contains(pos)) {
        ToggleTick(row); // the press is consumed: the selection stays
        return;
    }
    SelectItem(row);
    emit rowClicked(row);
}

void CListViewCheck1::keyPressEvent(QKeyEvent* e) {
    const int sel = GetSelectedIndex();
    int next = sel;
    // A page is the number of whole rows the viewport shows, at least one.
    const int page = std::max(1, viewport()->height() / rowHeight_);
    switch (e->key()) {
    case Qt::Key_Up:
        // With no selection, Up and Down both start at row 0 (Down gives -1 + 1).
        next = sel < 0 ? 0 : sel - 1;
        break;
    case Qt::Key_Down:
        next = sel + 1;
        break;
    case Qt::Key_PageUp:
        next = sel - page;
        break;
    case Qt::Key_PageDown:
        next = sel + page;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = GetItemCount() - 1;
        break;
    case Qt::Key_Space:
        // Space toggles only when a row is selected and the tick image is loaded; without the
        // image TickBoxRect has no box.
        if (sel >= 0 && !tick_.IsNull())
            ToggleTick(sel);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    if (GetItemCount() == 0)
        return;
    // Moves past either end stop at the first or last row.
    next = std::clamp(next, 0, GetItemCount() - 1);
    SelectItem(next);
    EnsureVisible(next);
    // Keyboard moves are reported like clicks, so a listener needs only rowClicked to follow the
    // selection.
    emit rowClicked(next);
}
