/*
 * Tests for the contact detail panel. PanelRig puts the panel in a 241-pixel-wide window and hands
 * it a ContactDetail through a ShowContact message. The tests then read back the panel's name,
 * rows, subtitles, row rectangles and scroll state. The static WrapText and WrapWords are checked
 * on their own against a monospace font, so that widths given in characters turn into exact pixel
 * limits.
 */
#include "tests/gui/ui/Support.h"
#include "ui/CContactInfoBoard.h"
#include "ui/TkFontPool.h"

#include <QScrollBar>
#include <QTest>

namespace {

// The panel fills the whole window. The default height is 575; the scroll test passes 200 so that
// twelve rows overflow.
struct PanelRig {
    QWidget window;
    CContactInfoBoard panel{&window};
    explicit PanelRig(int height = 575) {
        window.resize(241, height);
        panel.setGeometry(0, 0, 241, height);
        window.show();
    }
    void Show(const ContactDetail& d) {
        // The detail goes by its address in the last message argument, with 0 in the middle one.
        // The null test sends an address of 0 the same way.
        kmsg::sendMessage(&panel, kmsg::ShowContact, 0, reinterpret_cast<qintptr>(&d));
    }
    // The viewport's width, which the layout test uses for the value rectangle's right edge.
    int Width() const { return panel.viewport()->width(); }
};

// Builds a detail with a name and label/value pairs; its subtitles are left empty.
ContactDetail detail(const QString& name, std::vector<std::pair<QString, QString>> rows) {
    ContactDetail d;
    d.name = name;
    d.rows = std::move(rows);
    return d;
}

} // namespace

TEST(DetailPanel, ShowsTheDetailItIsGivenAndIgnoresNone) {
    PanelRig rig;
    ContactDetail ann =
        detail(QStringLiteral("Ann"), {{QString(), QStringLiteral("555 0101")},
                                       {QStringLiteral("Email"), QStringLiteral("a@x")}});
    // Index 1 is left unset so that Subtitle(1) must come back empty between two set ones.
    ann.subtitles[0] = QStringLiteral("First Co");
    ann.subtitles[2] = QStringLiteral("Dept A");
    rig.Show(ann);
    EXPECT_EQ(rig.panel.Name(), QStringLiteral("Ann"));
    ASSERT_EQ(rig.panel.Rows().size(), 2u);
    EXPECT_EQ(rig.panel.Rows()[0]->label, QString());
    EXPECT_EQ(rig.panel.Rows()[0]->value, QStringLiteral("555 0101"));
    EXPECT_EQ(rig.panel.Rows()[1]->label, QStringLiteral("Email"));
    EXPECT_EQ(rig.panel.Subtitle(0), QStringLiteral("First Co"));
    EXPECT_EQ(rig.panel.Subtitle(1), QString());
    EXPECT_EQ(rig.panel.Subtitle(2), QStringLiteral("Dept A"));
    // A zero address leaves the current contact shown, whereas an empty ContactDetail further down
    // clears the name and the rows.
    kmsg::sendMessage(&rig.panel, kmsg::ShowContact, 0, 0); // a null detail is ignored
    EXPECT_EQ(rig.panel.Name(), QStringLiteral("Ann"));
    rig.Show(ContactDetail{});
    EXPECT_EQ(rig.panel.Name(), QString());
    EXPECT_TRUE(rig.panel.Rows().empty());
}

// Text to wrap, the available width counted in character cells (the tests multiply it by the glyph
// width), and the lines expected.
struct WrapCase {
    const char* value;
    int width;
    std::vector<const char*> lines;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

// A face where every character is the same width keeps the cases exact.
TEST_P(Wrapping, BreaksByCharactersAgainstWidthMinusOne) {
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(12);
    const QFontMetrics fm(mono);
    const int cw = fm.horizontalAdvance(QLatin1Char('x'));
    const WrapCase c = GetParam();
    // Example: 5 cells give a limit of 5*cw, and the expected lines hold only four characters, so
    // "abcdefghij" becomes "abcd", "efgh", "ij".
    const auto w = CContactInfoBoard::WrapText(QString::fromLatin1(c.value), fm, c.width * cw);
    QStringList want;
    for (const char* l : c.lines)
        want << QString::fromLatin1(l);
    EXPECT_EQ(w.lines, want);
    // The line height is the font's height whenever any line came out, and 0 for empty text.
    EXPECT_EQ(w.lineHeight, c.lines.empty() ? 0 : fm.height());
}

INSTANTIATE_TEST_SUITE_P(
    Panel, Wrapping,
    ::testing::Values(WrapCase{"", 5, {}},
                      // width 5 characters, limit one pixel less: four fit on a line
                      WrapCase{"abcdefghij", 5, {"abcd", "efgh", "ij"}},
                      WrapCase{"ab\ncd", 10, {"ab\n", "cd"}},
                      // a line always keeps one character, however narrow
                      WrapCase{"abc", 0, {"a", "b", "c"}}, WrapCase{"abc", 4, {"abc"}}));

class WordWrapping : public ::testing::TestWithParam<WrapCase> {};

// The added categories' cards: a line ends after the last blank, '@', '.', '/' or '-' that
// fits; only a word longer than the line is cut between characters.
TEST_P(WordWrapping, BreaksBetweenWords) {
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(12);
    const QFontMetrics fm(mono);
    const int cw = fm.horizontalAdvance(QLatin1Char('x'));
    const WrapCase c = GetParam();
    // Same conversion of cells to pixels as the character wrap, but the text is read as UTF-8 so
    // that the Cyrillic case keeps its letters.
    const auto w = CContactInfoBoard::WrapWords(QString::fromUtf8(c.value), fm, c.width * cw);
    QStringList want;
    for (const char* l : c.lines)
        want << QString::fromUtf8(l);
    EXPECT_EQ(w.lines, want);
}

// Traced: "has been delivered" in 12 cells fits at most 11 characters. The last blank that fits
// ends "has been " (9 characters, blank kept), and the rest goes to the next line. The e-mail case
// breaks after '@' at 10 characters because the next '.' falls beyond 14.
INSTANTIATE_TEST_SUITE_P(
    Panel, WordWrapping,
    ::testing::Values(WrapCase{"", 5, {}},
                      WrapCase{"has been delivered", 12, {"has been ", "delivered"}},
                      WrapCase{"noah.1002@example.org", 15, {"noah.1002@", "example.org"}},
                      WrapCase{"Перезвони мне", 11, {"Перезвони ", "мне"}},
                      WrapCase{"abcdefghij", 5, {"abcd", "efgh", "ij"}},
                      WrapCase{"ab\ncd ef", 10, {"ab\n", "cd ef"}}));

// The first row's value starts at x 100 and y 100 and ends 5 pixels inside the viewport. A value
// without blanks must wrap to at least three lines of the 0x100 font, while its label stays one
// line high. The next row starts on the pixel just below.
TEST(DetailPanel, WrappedValuePushesTheNextRowBelowItsLastLine) {
    PanelRig rig;
    rig.Show(detail(QStringLiteral("X"),
                    {{QStringLiteral("Home Email"),
                      QStringLiteral("averyveryverylongaddresswithoutanyspaces@mail.example.com")},
                     {QStringLiteral("Home"), QStringLiteral("555")}}));
    ASSERT_EQ(rig.panel.Rows().size(), 2u);
    const DetailRow& first = *rig.panel.Rows()[0];
    const DetailRow& second = *rig.panel.Rows()[1];
    EXPECT_EQ(first.valueRect.top(), 100);
    EXPECT_EQ(first.valueRect.left(), 100);
    EXPECT_EQ(first.valueRect.right(), rig.Width() - 5 - 1);
    const int h = QFontMetrics(*TkFontPool::GetFont(0x100)).height();
    EXPECT_GE(first.valueRect.height(), 3 * h);
    EXPECT_EQ(first.labelRect.height(), h);
    EXPECT_EQ(second.valueRect.top(), first.valueRect.bottom() + 1);
}

TEST(DetailPanel, ScrollRangeEndsFifteenPixelsBelowTheLastRowAndResets) {
    PanelRig rig(200);
    rig.Show(detail(QStringLiteral("Long"),
                    std::vector<std::pair<QString, QString>>(
                        12, {QStringLiteral("Mobile"), QStringLiteral("555 0100")})));
    QScrollBar* bar = rig.panel.verticalScrollBar();
    const int lastBottom = rig.panel.Rows()[11]->valueRect.bottom() + 1;
    // Rows() holds one more than given, so the last given row is index 11.
    EXPECT_EQ(rig.panel.Rows().size(), 13u); // twelve rows and the closing empty one
    // Maximum plus page step is the content height: the last given row's bottom plus 15.
    EXPECT_EQ(bar->maximum() + bar->pageStep(), lastBottom + 15);
    EXPECT_TRUE(bar->isEnabled());

    // A single notch downwards (delta -120), which the panel turns into a fixed 10-pixel step.
    QWheelEvent towards(QPointF(50, 50), rig.panel.mapToGlobal(QPointF(50, 50)), QPoint(),
                        QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(rig.panel.viewport(), &towards);
    EXPECT_EQ(rig.panel.ScrollOffset(), 10); // ten pixels, whatever the wheel's amount
    bar->setValue(bar->maximum());
    EXPECT_EQ(rig.panel.ScrollOffset(), bar->maximum());

    // A new contact resets the offset to 0. This short one fits in 200 pixels, so the bar also
    // ends disabled with a maximum of 0.
    rig.Show(detail(QStringLiteral("Short"), {{QStringLiteral("Mobile"), QStringLiteral("1")}}));
    EXPECT_EQ(rig.panel.ScrollOffset(), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), 0);
}
