#include "tests/gui/ui/Support.h"
#include "ui/CListViewCheck1.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {
// A list of 30-pixel rows in a window, reporting to a message log.
struct ListRig {
    QWidget window;
    MessageLog log;
    CListViewCheck1 list{&window};
    ListRig() {
        window.resize(600, 400);
        list.SetRowHeight(30);
        list.setGeometry(0, 0, 600, 400);
        list.Init();
        list.SetMessageTarget(&log);
        list.InsertColumn(QStringLiteral("Name"), 150);
        list.InsertColumn(QStringLiteral("Phone"), 170);
        list.InsertColumn(QStringLiteral("Company"), 180);
        window.show();
    }
    void Rows(const QStringList& names) {
        for (const QString& n : names)
            list.AddRow({n, QString(), QStringLiteral("x")});
    }
    QPoint TickPoint(int row) { return list.TickBoxRect(row).center(); }
    QPoint TextPoint(int row) { return QPoint(240, row * 30 + 15); }
    void Click(const QPoint& p) { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, p); }
    QStringList Column0() {
        QStringList out;
        for (int r = 0; r < list.GetItemCount(); ++r)
            out << list.GetItemText(r, 0);
        return out;
    }
    QImage Rows() { return list.viewport()->grab().toImage(); }
};
using E = MessageLog::Entry;
} // namespace

TEST(RecordList, TickBoxClickTogglesAndReportsWithoutSelecting) {
    ListRig rig;
    rig.Rows({"a", "b", "c"});
    QSignalSpy clicks(&rig.list, &CListViewCheck1::rowClicked);
    rig.Click(rig.TickPoint(1));
    EXPECT_TRUE(rig.list.GetCheckState(1));
    EXPECT_EQ(rig.list.GetSelectedIndex(), -1);
    EXPECT_EQ(clicks.count(), 0);
    rig.Click(rig.TickPoint(1));
    EXPECT_FALSE(rig.list.GetCheckState(1));
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{100, 1, 1}, {100, 1, 0}}));

    // elsewhere on the row: selected, tick unchanged, the click reported
    rig.Click(rig.TextPoint(2));
    EXPECT_EQ(rig.list.GetSelectedIndex(), 2);
    EXPECT_FALSE(rig.list.GetCheckState(2));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 2);
    EXPECT_EQ(rig.log.entries.size(), 2u);
}

TEST(RecordList, TickAllBoxSendsEveryRowInOrderAndFollowsTheRows) {
    ListRig rig;
    rig.Rows({"a", "b", "c"});
    QCheckBox* box = rig.list.Header()->TickAllBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->geometry(), QRect(5, 7, 14, 14));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{100, 0, 1}, {100, 1, 1}, {100, 2, 1}}));
    EXPECT_TRUE(box->isChecked());

    rig.log.entries.clear();
    rig.Click(rig.TickPoint(2)); // unticking any row clears the box
    EXPECT_FALSE(box->isChecked());
    rig.Click(rig.TickPoint(2)); // ticking the last unticked row sets it
    EXPECT_TRUE(box->isChecked());

    rig.log.entries.clear();
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{100, 0, 0}, {100, 1, 0}, {100, 2, 0}}));
    EXPECT_FALSE(box->isChecked());
}

TEST(RecordList, TickAllReportedOnceWhenAskedTicksEveryRow) {
    ListRig rig;
    rig.list.SetReportTickAllOnce(true);
    rig.Rows({"a", "b", "c"});
    rig.list.SetCheckState(1, true);
    QCheckBox* box = rig.list.Header()->TickAllBox();
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{106, 1, 0}}));
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(rig.list.GetCheckState(r)) << r;
    EXPECT_TRUE(box->isChecked());
    rig.Click(rig.TickPoint(0)); // a row's own tick is still reported by itself
    EXPECT_FALSE(box->isChecked());
    rig.log.entries.clear();
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{106, 1, 0}}));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{106, 1, 0}, {106, 0, 0}}));
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(rig.list.GetCheckState(r)) << r;
}

// Each row gives back exactly the texts it was given, however many and however long, also
// across the blocks the texts are packed in, and after the list was emptied.
TEST(RecordList, RowsKeepTheirTextsExactly) {
    const QString longText(int(1 << 20) + 5, QChar(u'w')); // longer than a block
    const std::vector<QStringList> rows = {
        {},
        {QString()},
        {QStringLiteral("only one")},
        {QStringLiteral("a"), QString(), QStringLiteral("c"), QStringLiteral("extra")},
        {QString::fromUtf8("\xe5\xbc\xa0\xe4\xbc\x9f"), QString::fromUtf8("\xf0\x9f\x98\x80 +86"),
         QStringLiteral("x")},
        {longText, QStringLiteral("after the long one")},
        {QStringLiteral("next block"), QString(70000, QChar(u'n'))},
    };
    ListRig rig;
    for (int round = 0; round < 2; ++round) {
        rig.list.DeleteAllItems();
        for (int k = 0; k < 3; ++k) // enough rows to fill more than one block
            for (const QStringList& texts : rows)
                rig.list.AddRow(texts);
        ASSERT_EQ(rig.list.GetItemCount(), int(3 * rows.size()));
        for (int r = 0; r < rig.list.GetItemCount(); ++r) {
            const QStringList& texts = rows[size_t(r) % rows.size()];
            for (int c = 0; c < 5; ++c)
                ASSERT_EQ(rig.list.GetItemText(r, c), c < texts.size() ? texts[c] : QString())
                    << r << " " << c;
        }
    }
}

TEST(RecordList, TitleClicksSortAscendingThenDescendingWithTheArrow) {
    ListRig rig;
    rig.Rows({"banana", "apple", "Cherry", "apple2"});
    // keep the rows' identity through the sort
    int tags[4];
    for (int r = 0; r < 4; ++r)
        rig.list.SetItemData(r, &tags[r]);
    rig.list.SetCheckState(0, true);
    CHeaderCtrlCheck* header = rig.list.Header();
    auto clickTitle = [&](int col) {
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->ColumnLeft(col) + 60, 15));
    };
    // the arrows: inc.png points up (its top row is empty at the sides), dec.png down
    auto arrowPointsDown = [&](int col) {
        const QImage img = header->grab().toImage();
        const TkImage arrow(QStringLiteral("dec.png"));
        const int x = header->ColumnLeft(col) + header->ColumnWidth(col) - 20;
        const int y = (30 - arrow.Height()) / 2;
        int top = 0, bottom = 0; // lightness summed over the arrow's first and last rows
        for (int i = 0; i < arrow.Width(); ++i) {
            top += img.pixelColor(x + i, y).lightness();
            bottom += img.pixelColor(x + i, y + arrow.Height() - 1).lightness();
        }
        return top < bottom; // the wide, dark end is at the top
    };
    clickTitle(0);
    EXPECT_EQ(rig.Column0(), (QStringList{"apple", "apple2", "banana", "Cherry"}));
    EXPECT_EQ(header->SortColumn(), 0);
    EXPECT_TRUE(header->SortAscending());
    EXPECT_FALSE(arrowPointsDown(0));
    const int banana = rig.list.FindItemData(&tags[0]);
    EXPECT_EQ(banana, 2);
    EXPECT_TRUE(rig.list.GetCheckState(banana)); // the tick travels with its row

    clickTitle(0);
    EXPECT_EQ(rig.Column0(), (QStringList{"Cherry", "banana", "apple2", "apple"}));
    EXPECT_FALSE(header->SortAscending());
    EXPECT_TRUE(arrowPointsDown(0));

    clickTitle(2); // another column becomes the sort column, ascending
    EXPECT_EQ(header->SortColumn(), 2);
    EXPECT_TRUE(header->SortAscending());
}

TEST(RecordList, SortIsCaseSensitiveAndUsesEachRowsOwnText) {
    ListRig rig;
    // rows without item data (record kind 0) still sort by their own text
    rig.Rows({"A", "a", "b", "B"});
    rig.list.SortByColumn(0);
    const QStringList asc = rig.Column0();
    rig.list.SortByColumn(0);
    QStringList desc = rig.Column0();
    std::reverse(desc.begin(), desc.end());
    EXPECT_EQ(asc, desc); // "A" and "a" never compare equal
    EXPECT_LT(asc.indexOf("a"), asc.indexOf("b"));
    EXPECT_LT(asc.indexOf("A"), asc.indexOf("B"));
}

TEST(RecordList, ABackgroundSortGivesTheSameOrderAndIsDroppedWhenRowsChange) {
    // Long enough for several sorted runs to be merged, with many equal texts.
    QStringList names;
    for (int i = 0; i < 20000; ++i)
        names << QStringLiteral("n%1").arg((i * 7919) % 5000);
    ListRig direct, background;
    direct.Rows(names);
    background.Rows(names);
    int tag = 0;
    direct.list.SetItemData(123, &tag);
    background.list.SetItemData(123, &tag);
    background.list.SetBackgroundSortFrom(1);
    QSignalSpy finished(&background.list, &CListViewCheck1::sortFinished);

    for (bool ascending : {true, false}) {
        direct.list.SortByColumn(0);
        background.list.SortByColumn(0);
        EXPECT_EQ(background.list.Header()->SortAscending(), ascending); // the arrow at once
        EXPECT_TRUE(background.list.SortPending());
        ASSERT_TRUE(finished.wait(20000));
        EXPECT_FALSE(background.list.SortPending());
        EXPECT_EQ(background.Column0(), direct.Column0());
        // equal texts keep their order: the same row carries the tag in both lists
        EXPECT_EQ(background.list.FindItemData(&tag), direct.list.FindItemData(&tag));
    }

    // A row added while the sort runs: the rows stay as they are.
    const QStringList before = background.Column0();
    background.list.SortByColumn(0);
    background.list.AddRow({QStringLiteral("late")});
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(background.Column0(), before + QStringList{"late"});

    // A list destroyed while it sorts ends its thread.
    auto gone = std::make_unique<ListRig>();
    gone->Rows(names);
    gone->list.SetBackgroundSortFrom(1);
    gone->list.SortByColumn(0);
    gone.reset();
}

TEST(RecordList, RowColoursMarkAndRedTextOfRecoveredRecords) {
    ListRig rig;
    rig.list.AddRow({"Grandma", QString(), "WWWWWWWW"});
    rig.list.AddRow({"Ann", QString(), "WWWWWWWW"});
    rig.list.AddRow({"Bob", QString(), "x"});
    rig.list.SetRowStyle(0, CListViewCheck1::RowStyle::Recovered);
    const QImage img = rig.Rows();
    // an empty cell of each row shows the plain background
    EXPECT_EQ(QColor(img.pixel(200, 15)), QColor(245, 245, 245));
    EXPECT_EQ(QColor(img.pixel(200, 45)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(img.pixel(200, 75)), QColor(245, 245, 245));
    // lines: the row's bottom edge and the separator before column 1
    EXPECT_EQ(QColor(img.pixel(200, 29)), QColor(220, 220, 220));
    EXPECT_EQ(QColor(img.pixel(150, 15)), QColor(220, 220, 220));

    const int tickW = TkImage(QStringLiteral("checkbox.png")).FrameWidth(4);
    const TkImage mark(QStringLiteral("deleted.png"));
    const QPoint markCentre(tickW + 10 + mark.Width() / 2, 15);
    EXPECT_EQ(QColor(img.pixel(markCentre)),
              mark.Frame().pixelColor(mark.Width() / 2, mark.Height() / 2));
    EXPECT_EQ(QColor(img.pixel(markCentre + QPoint(0, 30))),
              QColor(255, 255, 255)); // live: no mark

    auto reddest = [&](int row) {
        int best = 0;
        for (int x = 320; x < 500; ++x)
            for (int y = row * 30 + 5; y < row * 30 + 25; ++y) {
                const QColor c = img.pixelColor(x, y);
                best = std::max(best, c.red() - std::max(c.green(), c.blue()));
            }
        return best;
    };
    EXPECT_GT(reddest(0), 150); // red text in every column, not only the first
    EXPECT_LT(reddest(1), 10);

    rig.list.SelectItem(1);
    EXPECT_EQ(QColor(rig.Rows().pixel(200, 45)), QColor(161, 219, 238));
}

TEST(RecordList, WithoutPicturesNoPressTicksButTickAllWorks) {
    ScratchSkin empty;
    ListRig rig;
    rig.Rows({"a", "b"});
    rig.Click(QPoint(10, 15));
    EXPECT_FALSE(rig.list.GetCheckState(0));
    EXPECT_EQ(rig.list.GetSelectedIndex(), 0);
    EXPECT_TRUE(rig.log.entries.empty());
    QTest::mouseClick(rig.list.Header()->TickAllBox(), Qt::LeftButton);
    EXPECT_EQ(rig.log.entries.size(), 2u);
}

TEST(RecordList, LastDividerCannotBeDragged) {
    ListRig rig;
    CHeaderCtrlCheck* h = rig.list.Header();
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(150, 15));
    QTest::mouseMove(h, QPoint(190, 15));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(190, 15));
    EXPECT_EQ(h->ColumnWidth(0), 190);
    const int lastEdge = h->TotalWidth();
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(lastEdge, 15));
    QTest::mouseMove(h, QPoint(lastEdge - 50, 15));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(lastEdge - 50, 15));
    EXPECT_EQ(h->ColumnWidth(2), 180);
    EXPECT_EQ(h->height(), 30);
}

TEST(RecordList, TickAllBoxScrollsSidewaysWithTheFirstColumn) {
    ListRig rig;
    rig.list.setGeometry(0, 0, 300, 400); // narrower than the 500 pixels of columns
    rig.Rows({"a", "b"});
    QCheckBox* box = rig.list.Header()->TickAllBox();
    QScrollBar* bar = rig.list.horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(100);
    // The first column now spans -100..50; the box went with it and leaves the next title free.
    EXPECT_EQ(box->geometry(), QRect(5 - 100, 7, 14, 14));
    EXPECT_LE(box->geometry().right(), rig.list.Header()->ColumnLeft(1) - 100);
    bar->setValue(0);
    EXPECT_EQ(box->geometry(), QRect(5, 7, 14, 14));
}
