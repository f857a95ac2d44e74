/*
 * Tests for the category tree. TreeRig builds a root with one contacts category under it,
 * expanded, in 25-pixel rows, and logs the tree's messages. The tests check the following: a
 * category without data is greyed and inert; ticks pass between the root and its categories, and
 * only changed categories report message 105; the selection band needs data; a double-click keeps
 * the root open; SetCategory calls from a worker thread arrive in order; and elided texts keep
 * their counts.
 */
#include "tests/gui/ui/Support.h"
#include "ui/CTreeViewEx1.h"

#include <QSignalSpy>
#include <QTest>
#include <thread>

namespace {
// The main window's tree: a root with the contacts category under it, expanded.
struct TreeRig {
    QWidget window;
    MessageLog log;
    CTreeViewEx1 tree{&window};
    // A member so that the address handed to AddContactsCategory points at a live image.
    TkImage icon{QStringLiteral("contacts.png")};
    HTREEITEM root, contacts;
    TreeRig() {
        // Rows of 25 pixels put the category row at y 25..49, which the click points and pixel
        // scans below rely on.
        tree.SetRowHeight(25);
        tree.Init();
        tree.setGeometry(0, 0, 221, 200);
        tree.SetMessageTarget(&log);
        root = tree.InsertRoot(QStringLiteral("android phone"), true);
        contacts = tree.AddContactsCategory(root, &icon);
        tree.Expand(root);
        window.show();
    }
    void Click(const QPoint& p) { QTest::mouseClick(&tree, Qt::LeftButton, {}, p); }
    QImage Shot() { return tree.grab().toImage(); }
};
using E = MessageLog::Entry;
// Turns an item handle into the integer form that MessageLog entries carry as their second field.
qintptr handle(HTREEITEM h) {
    return reinterpret_cast<qintptr>(h);
}
} // namespace

TEST(CategoryTree, CategoryWithoutDataIsGreyAndCannotBeTickedOrSelected) {
    TreeRig rig;
    const QRect box = rig.tree.TickBoxRect(rig.contacts);
    EXPECT_EQ(box.left(), 14 + 36); // l + 36, l = width of one of the 5 frames
    rig.Click(box.center());
    // A press on the category's text, in the second row, must not select it either.
    rig.Click(QPoint(150, 37));
    EXPECT_FALSE(rig.tree.GetCheckState(rig.contacts));
    EXPECT_EQ(rig.tree.GetSelectedItem(), nullptr);
    EXPECT_TRUE(rig.log.entries.empty());
    // the greyed box (frame 4) is drawn
    const TkImage strip(QStringLiteral("checkboxes.png"));
    // The strip holds five frames of equal width, and frame 4 is the greyed box. The test compares
    // the middle of the box's second pixel row with the middle of that frame.
    const int l = strip.FrameWidth(5);
    EXPECT_EQ(QColor(rig.Shot().pixel(box.left() + l / 2, box.top() + 1)),
              strip.Frame().pixelColor(4 * l + l / 2, 1));
}

TEST(CategoryTree, TickingTheOnlyCategoryTicksTheRoot) {
    TreeRig rig;
    // A third argument of 1 gives the category data (the worker test reads it back as hasData),
    // which makes its tick box usable.
    rig.tree.SetCategory(rig.contacts, QStringLiteral("Contacts (3)"), 1);
    EXPECT_EQ(rig.tree.GetItemText(rig.contacts), QStringLiteral("Contacts (3)"));
    rig.Click(rig.tree.TickBoxRect(rig.contacts).center());
    EXPECT_TRUE(rig.tree.GetCheckState(rig.contacts));
    EXPECT_TRUE(rig.tree.GetCheckState(rig.root));
    EXPECT_EQ(rig.tree.GetSelectedItem(), nullptr); // a tick press does not select
    rig.Click(rig.tree.TickBoxRect(rig.contacts).center());
    EXPECT_FALSE(rig.tree.GetCheckState(rig.root));
    // One message 105 per press, carrying the category's handle and its new state.
    EXPECT_EQ(rig.log.entries,
              (std::vector<E>{{105, handle(rig.contacts), 1}, {105, handle(rig.contacts), 0}}));
}

TEST(CategoryTree, RootTickReportsOnlyCategoriesWhoseTickChanges) {
    TreeRig rig;
    // The second category starts ticked, so ticking the root changes only the first and logs one
    // entry. Unticking the root changes both, which gives two more entries, three in all.
    HTREEITEM second = rig.tree.AddContactsCategory(rig.root, &rig.icon);
    rig.tree.SetCategory(rig.contacts, nullptr, 1);
    rig.tree.SetCategory(second, nullptr, 1);
    rig.tree.SetCheckState(second, true);
    const QRect box = rig.tree.TickBoxRect(rig.root);
    EXPECT_EQ(box.left(), 26);
    rig.Click(box.center());
    EXPECT_TRUE(rig.tree.GetCheckState(rig.root));
    EXPECT_TRUE(rig.tree.GetCheckState(rig.contacts));
    EXPECT_EQ(rig.log.entries, (std::vector<E>{{105, handle(rig.contacts), 1}}));
    rig.Click(box.center());
    EXPECT_EQ(rig.log.entries.size(), 3u);
    EXPECT_FALSE(rig.tree.GetCheckState(second));
}

TEST(CategoryTree, SelectedCategoryShowsTheBandAndBlueTextOnlyWithData) {
    TreeRig rig;
    // The middle of the category row; bandX lies just inside the tree's 221-pixel width.
    const int y = 25 + 12;
    const int bandX = 215; // right of the text, inside the band
    rig.tree.SetCategory(rig.contacts, nullptr, 1);
    QSignalSpy selections(&rig.tree, &CTreeViewEx1::selectionChanged);
    rig.Click(QPoint(150, y));
    EXPECT_EQ(rig.tree.GetSelectedItem(), rig.contacts);
    EXPECT_EQ(selections.count(), 1);
    const QImage img = rig.Shot();
    EXPECT_NE(QColor(img.pixel(bandX, y)), QColor(Qt::white));
    EXPECT_GT(QColor(img.pixel(bandX, y)).blue(), QColor(img.pixel(bandX, y)).red());
    bool blueText = false;
    for (int x = 100; x < 170; ++x)
        for (int yy = 30; yy < 45; ++yy) {
            const QColor c = img.pixelColor(x, yy);
            // "Blue" means a strong blue channel with both red and green low, so that anti-aliased
            // grey text does not count.
            blueText |= c.blue() > 150 && c.red() < 60 && c.green() < 60;
        }
    EXPECT_TRUE(blueText);

    // Losing data removes the band even though the category is still selected.
    rig.tree.SetCategory(rig.contacts, nullptr, 0); // going back: the band goes
    EXPECT_EQ(QColor(rig.Shot().pixel(bandX, y)), QColor(Qt::white));
}

TEST(CategoryTree, DoubleClickNeverCollapsesTheRoot) {
    TreeRig rig;
    QTest::mouseDClick(&rig.tree, Qt::LeftButton, {}, QPoint(100, 12));
    // The root and its category both stay visible after the double-click on the root row.
    EXPECT_EQ(rig.tree.VisibleRows().size(), 2u);
}

TEST(CategoryTree, WorkerSetCategoryReachesTheWindowThreadInOrder) {
    TreeRig rig;
    // Fifty calls from another thread. The data flag is readable as soon as the thread joins, but
    // the text only appears once the window thread handles its events, and the last call's text
    // must win.
    std::thread worker([&] {
        for (int n = 1; n <= 50; ++n)
            rig.tree.SetCategory(rig.contacts, QStringLiteral("Contacts (%1)").arg(n), 1);
    });
    worker.join();
    EXPECT_EQ(rig.tree.GetItemData(rig.contacts)->hasData.load(), 1); // stored at once
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.tree.GetItemText(rig.contacts), QStringLiteral("Contacts (50)"));
}

TEST(CategoryTree, LongCategoryTextsKeepTheirCountsClearOfTheEdge) {
    TreeRig rig;
    // Where an elided text ends depends on its letters and the width of its count: a few
    // of each, so that some of them fill the row up to the last pixel but for the margin.
    const QStringList names = {QStringLiteral("Recovered contacts of the phone"),
                               QStringLiteral("Messages kept in the database"),
                               QStringLiteral("Contacts recovered from the journal")};
    const QStringList counts = {QStringLiteral("(3)"), QStringLiteral("(38)"),
                                QStringLiteral("(381)"), QStringLiteral("(3812)"),
                                QStringLiteral("(38123)")};
    for (const QString& name : names)
        for (const QString& count : counts) {
            // Each text is set, its events are handled and the tree is grabbed, so that every name
            // and count is painted before the scan.
            rig.tree.SetCategory(rig.contacts, name + QLatin1Char(' ') + count, 1);
            QCoreApplication::processEvents();
            const QImage img = rig.Shot();
            int rightmost = -1;
            // Finds the rightmost dark pixel (grey below 160) in the category row. It must be past
            // x 150, so the text filled the row, and more than 5 pixels clear of the right edge.
            for (int x = 0; x < img.width(); ++x)
                for (int y = 25; y < 50; ++y)
                    if (qGray(img.pixel(x, y)) < 160)
                        rightmost = std::max(rightmost, x);
            EXPECT_GT(rightmost, 150) << (name + count).toStdString();
            EXPECT_LT(rightmost, rig.tree.width() - 5) << (name + count).toStdString();
        }
}

TEST(CategoryTree, ATextTooWideKeepsItsCountWhole) {
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    const QString wide = QStringLiteral("Recovered contacts (1234)");
    // Ten pixels short of the whole text, which forces the elision.
    const int width = fm.horizontalAdvance(wide) - 10;
    // Cases, in order: too narrow keeps " (1234)" whole after the ellipsis; an exact fit is
    // unchanged; a text without a count just ends in an ellipsis; room for the count alone still
    // ends in an ellipsis.
    struct Case {
        QString text;
        int width;
        QString expectEnd; // what the drawn text ends with
    } cases[] = {
        {wide, width, QStringLiteral("\u2026 (1234)")},
        {wide, fm.horizontalAdvance(wide), wide},                             // fits: unchanged
        {QStringLiteral("Recovered contacts"), 40, QStringLiteral("\u2026")}, // no count
        {wide, fm.horizontalAdvance(QStringLiteral(" (1234)")), QStringLiteral("\u2026")},
    };
    for (const Case& c : cases) {
        const QString shown = CTreeViewEx1::elideKeepingCount(fm, c.text, c.width);
        EXPECT_TRUE(shown.endsWith(c.expectEnd)) << shown.toStdString();
        // Whatever the case, the shown text is never wider than the width it was given.
        EXPECT_LE(fm.horizontalAdvance(shown), c.width) << shown.toStdString();
    }
}
