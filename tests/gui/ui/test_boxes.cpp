/*
 * Drives CMsgBox and CAboutBox through their modal loops to check layout, icons, text wrapping,
 * keyboard and mouse answers, focus drawing and dragging. Layout tests queue an answer with
 * setNextAnswer and read the shown box through a static inspect hook that the local show helper
 * installs and clears around each call. Interaction tests instead post a zero-delay single-shot
 * timer before calling ShowMsg or DoModal, so the timer body runs inside the box's own loop while
 * it is visible and ends that loop by clicking a button or calling done. The ids are read off the
 * expectations: 1010 close, 1011 OK, 1012 yes, 1014 no, 1015 cancel.
 */
#include "platform/brackwell/brackwell.h"
#include "tests/gui/ui/Support.h"
#include "ui/CMsgBox.h"

#include <QTest>
#include <QTimer>

namespace {
// Shows a box with a queued answer and returns what the inspect hook saw of it.
struct Seen {
    // Value ShowMsg returned, which with a queued answer is that answer.
    int result = 0;
    std::map<int, QRect> buttons; // visible buttons by id
    QRect text;
    // Number of lines the box chose for its text; 1 means it fit without wrapping.
    int lines = 0;
    bool icon = false;
    QSize size;
};

Seen show(int kind, uint16_t set, const QString& text, int answer) {
    Seen seen;
    // The hook captures seen by reference, so it must be cleared before this function returns.
    CMsgBox::setInspectHook([&](CMsgBox& box) {
        // Only these five ids are probed, and hidden buttons stay out of the map, so its size
        // counts the shown buttons.
        for (int id : {1010, 1011, 1012, 1014, 1015})
            if (box.Button(id)->isVisible())
                seen.buttons[id] = box.Button(id)->geometry();
        seen.text = box.TextRect();
        seen.lines = box.TextLines();
        seen.icon = box.HasIcon();
        seen.size = box.size();
    });
    // Queued before the box is built so that ShowMsg returns it rather than running its own loop
    // for input.
    CMsgBox::setNextAnswer(answer);
    CMsgBox box;
    seen.result = box.ShowMsg(kind, set, text);
    // Cleared so that a later box never calls back into a seen that no longer exists.
    CMsgBox::setInspectHook(nullptr);
    return seen;
}
} // namespace

struct ButtonSetCase {
    uint16_t set;
    std::vector<int> shown; // besides the close button, left to right
};

class MsgBoxButtons : public ::testing::TestWithParam<ButtonSetCase> {};

// The close button sits 5 px inside the top right corner, and answer buttons end 15 px above the
// bottom. A single button is centred. A pair leaves a 40 px gap split across the centre: a 300 px
// wide box puts the first right edge at 130 and the second left edge at 170.
TEST_P(MsgBoxButtons, LaidOutAroundTheCentreAboveTheBottom) {
    const ButtonSetCase c = GetParam();
    const Seen s = show(0, c.set, QStringLiteral("Question?"), c.shown.front());
    EXPECT_EQ(s.result, c.shown.front());
    // One more than the answers, for the close button, which every set shows.
    ASSERT_EQ(s.buttons.size(), c.shown.size() + 1);
    const QRect close = s.buttons.at(1010);
    // QRect::right() is inclusive, hence the +1 to get the exclusive edge.
    EXPECT_EQ(close.right() + 1, s.size.width() - 5);
    EXPECT_EQ(close.top(), 5);
    const int centre = s.size.width() / 2;
    for (int id : c.shown)
        EXPECT_EQ(s.buttons.at(id).bottom() + 1, s.size.height() - 15) << id;
    if (c.shown.size() == 1) {
        const QRect b = s.buttons.at(c.shown[0]);
        EXPECT_EQ(b.left(), (s.size.width() - b.width()) / 2);
    } else {
        EXPECT_EQ(s.buttons.at(c.shown[0]).right() + 1, centre - 20);
        EXPECT_EQ(s.buttons.at(c.shown[1]).left(), centre + 20);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, MsgBoxButtons,
    ::testing::Values(ButtonSetCase{CMsgBox::MbOk, {1011}},
                      ButtonSetCase{CMsgBox::MbYes | CMsgBox::MbNo, {1012, 1014}},
                      ButtonSetCase{CMsgBox::MbOk | CMsgBox::MbCancel, {1011, 1015}},
                      ButtonSetCase{CMsgBox::MbNo, {1014}}));

// Kinds 0 to 3 each draw an icon, while 4 and -1 lie outside that range and draw none, though the
// box still shows.
TEST(MsgBox, KindsPickTheirIconAndOutsideKindsShowNone) {
    for (int kind : {0, 1, 2, 3})
        EXPECT_TRUE(show(kind, CMsgBox::MbOk, QStringLiteral("x"), 1011).icon) << kind;
    EXPECT_FALSE(show(4, CMsgBox::MbOk, QStringLiteral("x"), 1011).icon);
    EXPECT_FALSE(show(-1, CMsgBox::MbOk, QStringLiteral("x"), 1011).icon);
}

struct TextWidthCase {
    int extra; // background width = text width + 80 + extra
    int lines;
};

class MsgBoxTextWidth : public ::testing::TestWithParam<TextWidthCase> {};

// The box is as wide as its background, so a background made to measure puts the text
// exactly at, just under or over the usable width.
TEST_P(MsgBoxTextWidth, TextAsWideAsTheAreaCountsAsTwoLines) {
    const QString text = QStringLiteral("Recovering finished, 12 files have been recovered.");
    // Measured with the same face, size and weight as the box's text. The metrics keep their own
    // copy of the font, so the font can be released at once.
    QFont* f = get_font(L"Arial", 16, 400);
    const QFontMetrics fm(*f);
    delete_font(f);
    const int w = fm.horizontalAdvance(text);
    ScratchSkin skin;
    // The text area is 80 px narrower than the box. With extra 1, one pixel is left spare and the
    // text stays on one line. With extra 0, the text exactly fills the area and already wraps to
    // two.
    skin.Add(QStringLiteral("msgbox.png"), w + 80 + GetParam().extra, 200);
    const Seen s = show(3, CMsgBox::MbOk, text, 1011);
    EXPECT_EQ(s.text.left(), 70);
    EXPECT_EQ(s.text.width(), s.size.width() - 80);
    EXPECT_EQ(s.lines, GetParam().lines);
    // A single line fills the 200 px background height. Several lines take one line height each
    // and are centred: 3 lines of 18 px give height 54 and top (200 - 54) / 2 = 73.
    EXPECT_EQ(s.text.height(), s.lines == 1 ? 200 : s.lines * fm.height());
    if (s.lines > 1) {
        EXPECT_EQ(s.text.top(), (200 - s.text.height()) / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Wrap, MsgBoxTextWidth,
                         ::testing::Values(TextWidthCase{1, 1}, TextWidthCase{0, 2},
                                           TextWidthCase{-1, 2}, TextWidthCase{-200, 3}));

// Esc is sent first to show the box stays open. Then each of close, yes and no ends ShowMsg with
// its own id.
TEST(MsgBox, ClickedButtonsAnswerAndEscDoesNot) {
    // no queued answer: the box runs its own loop, driven here by a person's clicks
    for (int id : {1010, 1012, 1014}) {
        CMsgBox box;
        // A zero-delay timer fires only once ShowMsg is running its loop, so the keys and clicks
        // reach a visible box.
        QTimer::singleShot(0, [&] {
            QTest::keyClick(&box, Qt::Key_Escape);
            EXPECT_TRUE(box.isVisible());
            QTest::mouseClick(box.Button(id), Qt::LeftButton, {}, QPoint(5, 5));
        });
        EXPECT_EQ(box.ShowMsg(0, CMsgBox::MbYes | CMsgBox::MbNo, QStringLiteral("Sure?")), id);
    }
}

namespace {
// Types keys into a shown box as a person would (each to the widget with the box's focus);
// a box the keys leave open is ended with -2.
const int kStillOpen = -2;
// Keys are copied into the lambda because the caller's vector may be gone when the timer fires.
// The box is captured by reference and must outlive the modal call.
void typeInto(QDialog& box, const std::vector<QKeyCombination>& keys) {
    QTimer::singleShot(0, [&box, keys] {
        for (const QKeyCombination k : keys) {
            // Focus is read again for every key because Tab moves it between buttons.
            QWidget* to = box.focusWidget() ? box.focusWidget() : &box;
            // A key that answered closes the box, and any later keys are dropped.
            if (!box.isVisible())
                return;
            QTest::keyClick(to, k.key(), k.keyboardModifiers());
        }
        // Ending with kStillOpen lets a case assert that nothing it typed closed the box.
        if (box.isVisible())
            box.done(kStillOpen);
    });
}

struct KeyCase {
    const char* name;
    uint16_t set;
    std::vector<QKeyCombination> keys;
    int answer;
};
// Lets gtest print only the case name instead of a dump of the key vector.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}
const QKeyCombination kTab(Qt::Key_Tab), kBacktab(Qt::ShiftModifier, Qt::Key_Tab),
    kReturn(Qt::Key_Return), kEnter(Qt::Key_Enter), kSpace(Qt::Key_Space), kEsc(Qt::Key_Escape);
} // namespace

class MsgBoxKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MsgBoxKeys, AnswerAsTyped) {
    CMsgBox box;
    typeInto(box, GetParam().keys);
    EXPECT_EQ(box.ShowMsg(0, GetParam().set, QStringLiteral("Sure?")), GetParam().answer);
}

constexpr uint16_t kYesNo = CMsgBox::MbYes | CMsgBox::MbNo;
// Per the case names: focus starts on the first answer button, Tab walks the answers and then
// reaches close before wrapping, Backtab goes from the first answer to close, Return or Enter
// press the focused button, and Esc never closes.
INSTANTIATE_TEST_SUITE_P(
    Keys, MsgBoxKeys,
    ::testing::Values(
        KeyCase{"EnterAnswersYes", kYesNo, {kReturn}, 1012},
        KeyCase{"KeypadEnterAnswersOk", CMsgBox::MbOk, {kEnter}, 1011},
        KeyCase{"EnterAnswersOkBeforeCancel", CMsgBox::MbOk | CMsgBox::MbCancel, {kReturn}, 1011},
        KeyCase{"TabThenEnterAnswersNo", kYesNo, {kTab, kReturn}, 1014},
        KeyCase{"TabThenSpacePressesNo", kYesNo, {kTab, kSpace}, 1014},
        KeyCase{"TabAfterTheAnswersReachesClose", kYesNo, {kTab, kTab, kSpace}, 1010},
        KeyCase{"TabComesRoundToYes", kYesNo, {kTab, kTab, kTab, kReturn}, 1012},
        KeyCase{"BacktabFromYesReachesClose", kYesNo, {kBacktab, kReturn}, 1010},
        KeyCase{"EscDoesNothing", kYesNo, {kEsc}, kStillOpen},
        KeyCase{"EscDoesNothingWithOkAlone", CMsgBox::MbOk, {kEsc}, kStillOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// Focus starts on yes without a visible frame. Tab moves it to no, which then draws a frame, so
// its grab differs from the one taken before.
TEST(MsgBox, TheFocusFrameShowsOnceTheKeyboardMovesTheFocus) {
    CMsgBox box;
    QTimer::singleShot(0, [&] {
        CImgButton* yes = box.Button(1012);
        CImgButton* no = box.Button(1014);
        box.activateWindow();
        // Focus only takes effect in the active window. If activation never comes, the box is
        // ended with -1 so that ShowMsg returns and the test fails instead of hanging.
        if (!QTest::qWaitForWindowActive(&box)) {
            ADD_FAILURE() << "the box never became the active window";
            box.done(-1);
            return;
        }
        EXPECT_EQ(box.focusWidget(), yes);
        EXPECT_FALSE(yes->ShowsFocus()); // the box looks as it always did
        const QImage plain = no->grab().toImage();
        QTest::keyClick(yes, Qt::Key_Tab);
        EXPECT_EQ(box.focusWidget(), no);
        EXPECT_TRUE(no->ShowsFocus());
        EXPECT_NE(no->grab().toImage(), plain);
        // Clicking close ends the loop with 1010, which the call below expects.
        QTest::mouseClick(box.Button(1010), Qt::LeftButton, {}, QPoint(5, 5));
    });
    EXPECT_EQ(box.ShowMsg(0, kYesNo, QStringLiteral("Sure?")), 1010);
}

// Return presses 1027, Tab moves to 1024 which Return or Space then press, and Esc leaves the box
// open.
TEST(AboutBox, EnterAnswersOkTabReachesCloseEscDoesNothing) {
    const std::pair<std::vector<QKeyCombination>, int> cases[] = {
        {{kReturn}, 1027}, {{kTab, kReturn}, 1024}, {{kTab, kSpace}, 1024}, {{kEsc}, kStillOpen}};
    for (const auto& [keys, answer] : cases) {
        CAboutBox about;
        typeInto(about, keys);
        // The key count is streamed so that a failure shows which case it was.
        EXPECT_EQ(about.DoModal(), answer) << keys.size();
    }
}

// A press at (100,100) followed by a held-button move to (130,90) must shift the box by (30,-10).
TEST(MsgBox, DraggingTheBackgroundMovesTheBox) {
    CMsgBox box;
    QTimer::singleShot(0, [&] {
        const QPoint before = box.pos();
        QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(100, 100));
        // Built by hand so that the event's buttons report the left button held during the move.
        QMouseEvent move(QEvent::MouseMove, QPointF(130, 90), box.mapToGlobal(QPointF(130, 90)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &move);
        QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(130, 90));
        EXPECT_EQ(box.pos(), before + QPoint(30, -10));
        QTest::mouseClick(box.Button(1010), Qt::LeftButton, {}, QPoint(5, 5));
    });
    EXPECT_EQ(box.ShowMsg(2, CMsgBox::MbOk, QStringLiteral("Drag me")), 1010);
}

// After DoModal returns, each run also checks that the homepage link sits at (40,270) and that its
// label starts with Homepage:.
TEST(AboutBox, EscDoesNotCloseAndButtonsDo) {
    for (int id : {1024, 1027}) {
        CAboutBox about;
        QTimer::singleShot(0, [&] {
            QTest::keyClick(&about, Qt::Key_Escape);
            EXPECT_TRUE(about.isVisible());
            QTest::mouseClick(about.Button(id), Qt::LeftButton, {}, QPoint(5, 5));
        });
        EXPECT_EQ(about.DoModal(), id);
        EXPECT_EQ(about.Link()->pos(), QPoint(40, 270));
        EXPECT_TRUE(about.Link()->Label().startsWith(QStringLiteral("Homepage:")));
    }
}
