// bench-ui [ROWS]
// Fills the record list with ROWS contact rows (100,000 by default), then times painting
// the first screen, scrolling to the middle and the end, and sorting by two columns in both
// directions. Prints one line per step in milliseconds.
#include "platform/ostrany/ostrany.h"
#include "ui/CListViewCheck1.h"
#include "ui/Messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {
// Runs the work once and times it with a nanosecond-resolution timer. It prints the label padded
// to 34 columns and the milliseconds to one decimal, and returns the milliseconds so the caller
// can keep the slowest step.
double step(const char* what, const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("%-34s %9.1f ms\n", what, ms);
    return ms;
}
} // namespace

int main(int argc, char** argv) {
    // An overwrite flag of 0 keeps any platform already set in the environment, so offscreen is
    // used only when none is chosen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Sorting follows the user's locale; without one, measure a real collation, not bytes.
    if (QLocale().language() == QLocale::C)
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A count that parses to zero or less, including non-numeric text that atoi turns into 0,
    // becomes 1 row.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;

    // The fixed seed gives the same names, numbers and companies on every run, so timings of
    // different runs compare.
    std::mt19937 rng(7);
    const char* first[] = {"Ann",   "bob",   "Chen", "dana", "Émile",
                           "Farid", "grace", "Hiro", "Ines", "Jo"};
    const char* last[] = {"Marsh", "ortega", "Wei", "Fischer", "Durand", "Haddad", "Lee", "Sato"};
    std::vector<QStringList> texts;
    texts.reserve(size_t(rows));
    // The index appended to each name makes every name unique, e.g. "Ann Wei 5". The phone is
    // zero-padded to 8 digits. Only rows where i % 3 == 0 get a company, so rows 1 and 2 leave it
    // empty.
    for (int i = 0; i < rows; ++i) {
        texts.push_back(
            {QStringLiteral("%1 %2 %3")
                 .arg(QString::fromUtf8(first[rng() % 10]))
                 .arg(QString::fromUtf8(last[rng() % 8]))
                 .arg(i),
             QStringLiteral("+44 20 %1").arg(rng() % 100000000, 8, 10, QLatin1Char('0')),
             i % 3 ? QString() : QStringLiteral("Company %1").arg(rng() % 500),
             QStringLiteral("user%1@example.org").arg(rng() % 1000000)});
    }
    // The vector is sized once and never resized, so the addresses passed to SetItemData stay
    // valid. Rows 0, 4, 8 and so on are marked deleted and get the Recovered style.
    std::vector<ContactRecord> records(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        records[size_t(i)].deleted = i % 4 == 0;

    QWidget window;
    window.resize(984, 674);
    CListViewCheck1 list(&window);
    list.SetRowHeight(30);
    list.setGeometry(225, 32, 507, 576);
    list.Init();
    for (auto [title, width] :
         {std::pair{"Name", 150}, {"Phone", 170}, {"Company", 180}, {"Email", 150}})
        list.InsertColumn(QString::fromLatin1(title), width);
    window.show();
    // Events are handled here so the window is shown and laid out before any timing starts.
    QApplication::processEvents();

    std::printf("record list with %d rows\n", rows);
    double worst = 0;
    step("fill (add, item data, tick)", [&] {
        for (int i = 0; i < rows; ++i) {
            const int r = list.AddRow(texts[size_t(i)]);
            list.SetItemData(r, &records[size_t(i)]);
            list.SetCheckState(r, true);
            if (records[size_t(i)].deleted)
                list.SetRowStyle(r, CListViewCheck1::RowStyle::Recovered);
        }
        QApplication::processEvents(); // the window thread catches up, as after any fill
    });
    // repaint() paints at once rather than scheduling a paint, so each step's time includes the
    // painting.
    auto paint = [&] { list.viewport()->repaint(); };
    worst = std::max(worst, step("paint first screen", paint));
    worst =
        std::max(worst, step("scroll to middle + paint", [&] {
                     list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
                     paint();
                 }));
    worst = std::max(worst, step("scroll to end + paint", [&] {
                         list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
                         paint();
                     }));
    double sortWorst = 0;
    // SortByColumn is called twice per column; dir only labels the step and is never passed to the
    // list.
    for (int col : {0, 1}) {
        for (const char* dir : {"ascending", "descending"}) {
            const QString label =
                QStringLiteral("sort column %1 %2 + paint").arg(col).arg(QLatin1String(dir));
            sortWorst = std::max(sortWorst, step(qPrintable(label), [&] {
                                     list.SortByColumn(col);
                                     paint();
                                 }));
        }
    }
    step("tick all (one message per row)", [&] {
        list.SetMessageTarget(&window);
        kmsg::sendMessage(&list, kmsg::TickAll, 0);
    });
    // The fill and tick-all steps are timed but counted in neither figure.
    std::printf("slowest paint or scroll: %.1f ms; slowest sort: %.1f ms\n", worst, sortWorst);
    return 0;
}
