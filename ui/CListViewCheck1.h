// The checkable record list: a report list that paints only its visible rows, with a tick
// box in front of each row, recovered records in red with a deleted mark, and a skinned
// header with sort arrows and a box that ticks or unticks every row.
//
// Messages: every tick change is sent to the message target (the parent by default) as
// kmsg::RowTickChanged (row, 1 or 0); the header's tick-all box sends kmsg::TickAll (1 or 0)
// to the list, which then sets each row from the first to the last and reports each; with
// SetReportTickAllOnce the list reports a tick-all as one kmsg::AllRowsTicked (1 or 0) instead.
// All member functions are to be called from the window thread.
//
// The rows' texts are kept packed, one after another, in large blocks of UTF-16 rather than
// as a string list per row, so that a list of a million rows stays small.
//
// Sorting a long list (see SetBackgroundSortFrom) runs on a thread of the list's own: the
// window thread hands it the sort column's texts and, when it is done, puts the rows in the
// new order; meanwhile the rows keep their old order and everything else works as usual. A
// sort that rows added or deleted meanwhile make stale is dropped. The list ends that thread
// when it sorts again and when it is destroyed.
#pragma once

#include "ui/TkImage.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class CListViewCheck1;

class CHeaderCtrlCheck : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;

    explicit CHeaderCtrlCheck(CListViewCheck1* list);

    // Loads the arrows and creates the tick-all box.
    void Init();

    int ColumnCount() const { return int(columns_.size()); }
    QString ColumnTitle(int c) const { return columns_[size_t(c)].title; }
    int ColumnWidth(int c) const { return columns_[size_t(c)].width; }
    void SetColumnWidth(int c, int width);
    // Left edge of column c in content coordinates (before horizontal scrolling).
    int ColumnLeft(int c) const;
    int TotalWidth() const;

    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }
    QCheckBox* TickAllBox() const { return tickAll_; }
    // Horizontal scroll of the list, in pixels.
    void SetOffset(int x);

signals:
    void titleClicked(int column);
    void layoutChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    friend class CListViewCheck1;
    struct Column {
        QString title;
        int width;
    };
    int ColumnAt(int x) const;
    int DividerAt(int x) const;

    CListViewCheck1* list_;
    std::vector<Column> columns_;
    QImage background_; // list_hearder.bmp
    TkImage ascArrow_, descArrow_;
    QCheckBox* tickAll_ = nullptr;
    int sortColumn_ = -1;
    bool ascending_ = true;
    int offset_ = 0;
    int dragDivider_ = -1;
    int dragStartX_ = 0, dragStartWidth_ = 0;
    int pressedColumn_ = -1;
};

class CListViewCheck1 : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool sortPending READ SortPending)
public:
    explicit CListViewCheck1(QWidget* parent = nullptr);
    ~CListViewCheck1() override;

    // Loads the pictures and creates the tick-all box. Call once after construction.
    void Init();
    CHeaderCtrlCheck* Header() { return header_; }

    // Columns: every column is centred.
    int InsertColumn(const QString& title, int width);
    void DeleteAllColumns();
    int GetColumnCount() const { return header_->ColumnCount(); }

    // Appends a row with one text per column (missing texts are empty, extra ones ignored);
    // returns its index. The row starts unticked, without item data.
    int AddRow(const QStringList& texts);
    // Makes room for `count` rows in all, so that a list filled a batch at a time never moves
    // every row it holds in one go.
    void ReserveRows(int count);
    void DeleteAllItems();
    int GetItemCount() const { return int(rows_.size()); }
    QString GetItemText(int row, int column) const;
    void SetItemData(int row, void* data);
    void* GetItemData(int row) const;
    // Sets a row's tick without any message.
    void SetCheckState(int row, bool ticked);
    bool GetCheckState(int row) const;
    // Sets every row's tick without any message.
    void SetAllCheckStates(bool ticked);
    // The first row carrying this item data, or -1.
    int FindItemData(const void* data) const;

    // How a row is painted: a recovered record in red behind the deleted mark.
    enum class RowStyle { Normal, Recovered };
    void SetRowStyle(int row, RowStyle style);
    RowStyle GetRowStyle(int row) const;
    void SetRowHeight(int h);
    int RowHeight() const { return rowHeight_; }

    int GetSelectedIndex() const;
    void SelectItem(int row);
    void EnsureVisible(int row);

    // Sorts as a click on the column's title does: the same column flips the direction,
    // another column sorts ascending. The header shows the new order at once; a list of at
    // least SetBackgroundSortFrom rows gets its rows in that order when sortFinished comes.
    void SortByColumn(int column);
    // Sorts again by the current sort column and direction, as after rows were added.
    void SortAgain();
    // From how many rows a sort runs on the list's thread (50,000 unless set).
    void SetBackgroundSortFrom(int rows) { backgroundSortFrom_ = std::max(0, rows); }
    // True while a sort runs on the list's thread.
    bool SortPending() const { return sortJob_ != nullptr; }

    // Where tick changes are reported; the parent widget when unset.
    void SetMessageTarget(QObject* target) { target_ = target; }
    // A tick-all is reported as one kmsg::AllRowsTicked instead of one kmsg::RowTickChanged
    // per row (for a target that ticks its records all at once).
    void SetReportTickAllOnce(bool once) { tickAllOnce_ = once; }

    // Geometry in viewport coordinates.
    QRect ItemRect(int row) const;
    QRect TickBoxRect(int row) const;
    int RowAt(const QPoint& viewportPos) const;
    // The whole text of the cell at a viewport position when its cell shows it cut short;
    // empty otherwise.
    QString CellTextCutShort(const QPoint& viewportPos) const;

    static constexpr QRgb kSelectedColor = 0xFFA1DBEE; // RGB(161,219,238)
    static constexpr QRgb kLineColor = 0xFFDCDCDC;     // RGB(220,220,220)

signals:
    // A press on a row outside its tick box (the list's click notification).
    void rowClicked(int row);
    // The selection moved, by the pointer or the keyboard.
    void selectionChanged(int row);
    // A sort that ran on the list's thread has ended: its rows are in order now, or, when
    // rows were added or deleted meanwhile, the sort was dropped.
    void sortFinished();

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class CHeaderCtrlCheck;
    struct Row {
        void* data = nullptr;
        quint64 serial = 0;
        quint64 text = 0; // where the row's texts start in the text blocks
        bool ticked = false;
        RowStyle style = RowStyle::Normal;
    };
    // The rows' texts, packed: per row the number of texts, each text's length (two units)
    // and then the texts. Blocks are only ever appended to, so that a sort running on the
    // list's thread can read the texts of the rows it was given while rows are added.
    struct TextBlocks {
        static constexpr size_t kBlock = size_t(1) << 20; // units of a block
        std::vector<std::shared_ptr<char16_t[]>> blocks;
        size_t used = 0; // units used in the last block
        quint64 Append(const QStringList& texts);
        static QString Text(const std::vector<std::shared_ptr<char16_t[]>>& blocks, quint64 at,
                            int column);
    };
    struct SortJob;
    struct TextOf;
    void StopSort();
    void FinishSort(const std::shared_ptr<SortJob>& job);
    void ToggleTick(int row);
    void TickAll(bool ticked);
    void Report(int row, bool ticked);
    void SyncTickAllBox();
    void UpdateScrollBars();
    void PaintRow(QPainter& p, int row, const QRect& r);
    QObject* Target() const;

    CHeaderCtrlCheck* header_;
    TkImage tick_;    // checkbox.png: 4 frames, 0 unticked, 2 ticked
    TkImage deleted_; // deleted.png
    QColor oddColor_{255, 255, 255};
    QColor evenColor_{245, 245, 245};
    int rowHeight_ = 50;
    std::vector<Row> rows_;
    TextBlocks texts_;
    bool tickAllOnce_ = false;
    int unticked_ = 0;
    quint64 nextSerial_ = 1;
    quint64 selected_ = 0; // serial of the selected row, 0 = none
    QObject* target_ = nullptr;
    bool layoutPending_ = false;
    int backgroundSortFrom_ = 50000;
    quint64 rowsGeneration_ = 0; // raised whenever rows come or go
    std::shared_ptr<SortJob> sortJob_;
    std::thread sortThread_;
};
