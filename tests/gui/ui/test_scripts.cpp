// Names in the scripts phone owners write in, drawn with the fonts the record list, the detail
// panel and the category tree paint with: every character must come out as a real glyph, not
// as the missing-glyph box.
#include "tests/gui/ui/Support.h"
#include "ui/CListViewCheck1.h"
#include "ui/TkFontPool.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

namespace {

struct ScriptName {
    const char* script;
    QString name;
};

const ScriptName kNames[] = {
    {"Chinese", QStringLiteral("\u674E\u5C0F\u9F99")},
    {"Korean", QStringLiteral("\uAE40\uBBFC\uC900")},
    {"Arabic", QStringLiteral("\u0645\u062D\u0645\u062F \u0639\u0644\u064A")},
};

// The pool keys the controls paint record texts with: the list's rows, the panel's rows and
// the tree's categories (0x100), the tree's root (0x104), the panel's name (0x500) and its
// organisation lines (0xFF00).
const uint16_t kKeys[] = {0x100, 0x104, 0x500, 0xFF00};

// How many glyphs of the laid-out text are the font's missing glyph (index 0), and the
// faces the glyphs were taken from.
int missingGlyphs(const QFont& font, const QString& text, QStringList& faces) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        faces << run.rawFont().familyName();
        for (quint32 glyph : run.glyphIndexes())
            missing += glyph == 0;
    }
    return missing;
}

// The list and the panel get non-ASCII fields between FIRST STRONG ISOLATE and POP
// DIRECTIONAL ISOLATE.
QString isolated(const QString& s) {
    return QChar(0x2068) + s + QChar(0x2069);
}

} // namespace

TEST(Scripts, EveryGlyphOfChineseKoreanAndArabicNamesIsThere) {
    for (const ScriptName& n : kNames) {
        for (uint16_t key : kKeys) {
            const QFont* font = TkFontPool::GetFont(key);
            ASSERT_NE(font, nullptr);
            for (const QString& text : {n.name, isolated(n.name)}) {
                QStringList faces;
                EXPECT_EQ(missingGlyphs(*font, text, faces), 0)
                    << n.script << " key " << key << " faces " << faces.join(',').toStdString();
                EXPECT_FALSE(faces.isEmpty()) << n.script;
            }
        }
    }
}

// The isolate marks take no room and draw nothing: a row holding an isolated name paints
// exactly as one holding the bare name.
static QImage listRow(const QString& text) {
    QWidget window;
    window.resize(400, 100);
    CListViewCheck1 list(&window);
    list.SetRowHeight(30);
    list.setGeometry(0, 0, 400, 100);
    list.Init();
    list.InsertColumn(QStringLiteral("Name"), 300);
    list.AddRow({text});
    window.show();
    return list.viewport()->grab().toImage().copy(0, 0, 300, 30);
}

TEST(Scripts, IsolateMarksAroundANameDrawNothing) {
    for (const ScriptName& n : kNames) {
        const QImage bare = listRow(n.name);
        EXPECT_NE(bare, listRow(QString())) << n.script; // the name is drawn at all
        EXPECT_EQ(listRow(isolated(n.name)), bare) << n.script;
    }
}
