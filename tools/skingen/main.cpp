// Draws every picture of the recovery program's skin into a folder:
//   skingen <folder>
// All colours come from SkinPalette.h. Pictures are drawn at 1:1 with anti-aliasing; button
// pictures are strips of state frames (normal, pointer over, pressed, disabled). The
// animated loading picture is written through ImageMagick, the only GIF writer at hand.
#include "tools/skingen/SkinPalette.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Draws each skin picture with QPainter into an in-memory QImage and writes it into the folder
// named on the command line. main stores that folder in outDir and then calls the group functions
// one after another. Each group builds a canvas, draws on it with the shared helpers and passes it
// to save, which joins outDir and the file name. In a state strip, frame f sits at x = f * frame
// width. A failed write only sets failed, so the remaining pictures are still drawn and main
// reports the failure through its exit code at the end.
QString outDir;
// Once set, this flag is never cleared. Both save and the GIF step set it, and main turns it into
// exit code 1.
bool failed = false;

// The premultiplied ARGB format lets anti-aliased edges blend correctly. The default fill is
// transparent, so pictures drawn without a background keep their alpha channel in the PNG.
QImage canvas(int w, int h, const QColor& fill = Qt::transparent) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// The format comes from the name: a ".bmp" name is first flattened to RGB32, which drops alpha,
// and every other name is written as PNG whatever its suffix. A failed write is reported and
// recorded in failed, but drawing goes on.
void save(const QImage& img, const QString& name) {
    const QString path = outDir + QLatin1Char('/') + name;
    const bool bmp = name.endsWith(QLatin1String(".bmp"));
    const bool ok =
        bmp ? img.convertToFormat(QImage::Format_RGB32).save(path, "BMP") : img.save(path, "PNG");
    if (!ok) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
        failed = true;
    }
}

// The hints belong to one painter, so every new QPainter needs this call after it begins.
// drawOutline turns anti-aliasing off again for its own stroke.
void smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The size is set in pixels, not points, so text height stays the same in pixels under the
// offscreen platform whatever DPI it reports.
QFont uiFont(int px, bool bold = false) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// Interpolates each channel, alpha included, in floating point: t = 0 gives a and t = 1 gives b.
// For example, red 0.2 toward 0.6 at t = 0.25 gives 0.2 + 0.4 * 0.25 = 0.3. The only caller,
// loadingPictures, passes t between 0 and 1.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// --- shared motifs ------------------------------------------------------------------------

// The product mark: a phone with a circular recovery arrow, in a rounded square.
void drawMark(QPainter& p, const QRectF& r, bool onBand) {
    // save/restore keeps this function's pen, brush and hints from reaching the caller's painter.
    // Every size is a fraction of r.width() and is used on both axes, so r is expected to be
    // square. onBand picks a pale tile with band-coloured ink for use on the title band, or an
    // accent gradient with white ink otherwise.
    p.save();
    smooth(p);
    const double s = r.width();
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, onBand ? QColor(255, 255, 255, 235) : skin::accentLight);
    g.setColorAt(1, onBand ? QColor(220, 236, 250, 235) : skin::accentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, s * 0.24, s * 0.24);
    const QColor ink = onBand ? skin::bandBottom : QColor(Qt::white);
    // phone body
    QRectF phone(r.left() + s * 0.30, r.top() + s * 0.18, s * 0.40, s * 0.64);
    // The 1.2 floor keeps the outline visible on small marks. At s = 18 the width is max(1.2,
    // 1.26) = 1.26, and at s = 44 it is 3.08.
    p.setPen(QPen(ink, std::max(1.2, s * 0.07), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(phone, s * 0.07, s * 0.07);
    // a person on the screen
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // The head sits 0.06 * s above the phone's centre. The shoulders are a cubic curve closed
    // along a flat base 0.20 * s below the head centre, which makes a filled bust.
    const QPointF c = phone.center() - QPointF(0, s * 0.06);
    p.drawEllipse(c, s * 0.065, s * 0.065);
    QPainterPath body;
    body.moveTo(c.x() - s * 0.12, c.y() + s * 0.20);
    body.cubicTo(c.x() - s * 0.12, c.y() + s * 0.07, c.x() + s * 0.12, c.y() + s * 0.07,
                 c.x() + s * 0.12, c.y() + s * 0.20);
    body.closeSubpath();
    p.drawPath(body);
    p.restore();
}

// Every window picture uses skin::bandHeight, so all bands have the same height. The last band row
// is repainted 30% darker to form a dividing line.
void drawBand(QPainter& p, int w) {
    QLinearGradient g(0, 0, 0, skin::bandHeight);
    g.setColorAt(0, skin::bandTop);
    g.setColorAt(1, skin::bandBottom);
    p.fillRect(0, 0, w, skin::bandHeight, g);
    p.fillRect(0, skin::bandHeight - 1, w, 1, skin::bandBottom.darker(130));
}

// A thin frame around a whole window picture, so the window stands off the desktop.
void drawOutline(QPainter& p, int w, int h) {
    // With anti-aliasing off, a 1px pen on drawRect(0, 0, w - 1, h - 1) covers exactly the
    // outermost row and column of pixels.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(skin::bandBottom.darker(120));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
    p.restore();
}

// --- state strips ---------------------------------------------------------------------------

enum class Tone { Primary, Secondary, Danger };

// A labelled push button strip of `frames` frames, each w x h.
void pushButton(const QString& name, const QString& label, int w, int h, int frames, Tone tone,
                std::function<void(QPainter&, const QRectF&, const QColor&)> glyph = {}) {
    // The frames run left to right as normal, hover, pressed and disabled. A frames value of 3
    // leaves out the disabled frame. Colours are worked out again from tone in each pass, so one
    // frame's changes never carry into the next.
    QImage img = canvas(w * frames, h);
    QPainter p(&img);
    smooth(p);
    for (int f = 0; f < frames; ++f) {
        QColor base = tone == Tone::Primary  ? skin::accent
                      : tone == Tone::Danger ? skin::danger
                                             : skin::panel;
        QColor ink = tone == Tone::Secondary ? skin::text : QColor(Qt::white);
        QColor edge = tone == Tone::Secondary ? skin::border : base.darker(118);
        // In the hover frame, the Secondary tone gets a pale blue fill and an accentLight edge.
        // The other tones only lighten their base by 12%.
        if (f == 1) {
            base = tone == Tone::Secondary ? QColor(0xEE, 0xF5, 0xFC) : base.lighter(112);
            edge = tone == Tone::Secondary ? skin::accentLight : edge;
        } else if (f == 2) {
            base = tone == Tone::Secondary ? QColor(0xDD, 0xE7, 0xF1) : base.darker(115);
        } else if (f == 3) {
            base = QColor(0xE3, 0xE7, 0xEB);
            edge = QColor(0xD3, 0xD9, 0xDF);
            ink = QColor(0xA3, 0xAD, 0xB7);
        }
        // The half-pixel offset puts 1px strokes on whole pixels. The height h - 2 leaves room
        // below for the shadow, and the pressed frame drops 1px. Example: w = 118, h = 30, f = 2
        // gives a 117 x 28 face at (236.5, 1.5).
        const QRectF r(f * w + 0.5, 0.5 + (f == 2 ? 1 : 0), w - 1, h - 2);
        // soft shadow under the normal and hover looks
        if (f < 2) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 22));
            p.drawRoundedRect(r.translated(0, 1), 5, 5);
        }
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, base.lighter(tone == Tone::Secondary ? 100 : 106));
        g.setColorAt(1, tone == Tone::Secondary ? base.darker(103) : base.darker(104));
        p.setBrush(g);
        p.setPen(QPen(edge, 1));
        p.drawRoundedRect(r, 5, 5);
        // The 30px buttons get 13px text and the 28px dialog buttons get 12px.
        p.setFont(uiFont(h >= 30 ? 13 : 12, true));
        const QFontMetricsF fm(p.font());
        // The label and the glyph are centred together: tw is the text advance plus 16 when a
        // glyph is given. Example: with a 50px advance on a 117px face, tw = 66 and x = left +
        // 25.5. The 12px glyph goes there and the text starts 16px further right.
        const double glyphW = glyph ? 16 : 0;
        const double tw = fm.horizontalAdvance(label) + glyphW;
        double x = r.left() + (r.width() - tw) / 2;
        if (glyph) {
            glyph(p, QRectF(x, r.center().y() - 6, 12, 12), ink);
            x += glyphW;
        }
        p.setPen(ink);
        // The text box runs from x to the face's right edge and is left-aligned, so the text
        // starts exactly where the centring put it.
        p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   label);
    }
    p.end();
    save(img, name);
}

// A title band button: a white glyph on the band; hover and press light it up.
void bandButton(const QString& name, int size, int frames, bool danger,
                std::function<void(QPainter&, const QRectF&, const QColor&)> glyph) {
    // The frames are square, size by size. Frame 0 shows only the glyph on the band. Frames 1 and
    // 2 add a rounded backdrop, and frame 3 dims the ink.
    QImage img = canvas(size * frames, size);
    QPainter p(&img);
    smooth(p);
    for (int f = 0; f < frames; ++f) {
        const QRectF r(f * size + 0.5, 0.5, size - 1, size - 1);
        QColor ink(255, 255, 255);
        if (f == 1 || f == 2) {
            // Hover and press use translucent white (alpha 46, then 80) so the band shows through.
            // For the danger button they use solid danger red instead, with press 20% darker.
            QColor bg = danger ? skin::danger : QColor(255, 255, 255, f == 1 ? 46 : 80);
            if (danger && f == 2)
                bg = skin::danger.darker(120);
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(r, 4, 4);
        }
        if (f == 3)
            ink = QColor(255, 255, 255, 110);
        // The glyph box is inset by 28% of size on each side. For size 21 that inset is 5.88,
        // which leaves a box about 8.24px square.
        glyph(p, r.adjusted(size * 0.28, size * 0.28, -size * 0.28, -size * 0.28), ink);
    }
    p.end();
    save(img, name);
}

// Round caps and joins make the short glyph strokes look even at small sizes.
QPen glyphPen(const QColor& c, double w = 1.6) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// --- check boxes ------------------------------------------------------------------------

void tickBox(QPainter& p, const QRectF& r, int state) {
    // state: 0 unticked, 1 unticked + pointer, 2 ticked, 3 ticked + pointer, 4 greyed
    QColor fill = skin::panel, edge(0x9A, 0xA8, 0xB6);
    // On an unticked box, hover changes only the edge. On a ticked box, hover changes the fill
    // from accent to accentLight.
    if (state == 1)
        edge = skin::accent;
    if (state == 2 || state == 3) {
        fill = state == 3 ? skin::accentLight : skin::accent;
        edge = skin::accentDark;
    }
    if (state == 4) {
        fill = QColor(0xE6, 0xEA, 0xEE);
        edge = QColor(0xCA, 0xD1, 0xD8);
    }
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    // The half-pixel inset keeps the 1px edge inside the cell and on whole pixels.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    if (state == 2 || state == 3) {
        p.setPen(glyphPen(Qt::white, 1.8));
        QPainterPath tick;
        // The tick points are fractions of the cell. In a 14px cell they fall at about (3.4, 7.3),
        // (6.0, 9.9) and (10.8, 4.3) from the cell's corner.
        tick.moveTo(r.left() + r.width() * 0.24, r.top() + r.height() * 0.52);
        tick.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.71);
        tick.lineTo(r.left() + r.width() * 0.77, r.top() + r.height() * 0.31);
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
}

// Both strips are drawn by tickBox with the same 14px cell. They differ only in frame count and in
// which state goes where: the second strip puts ticked + pointer before ticked and adds the greyed
// state.
void checkStrips() {
    const int s = 14;
    {
        QImage img = canvas(s * 4, s);
        QPainter p(&img);
        smooth(p);
        const int states[] = {0, 1, 2, 3};
        for (int f = 0; f < 4; ++f)
            tickBox(p, QRectF(f * s, 0, s, s), states[f]);
        p.end();
        save(img, QStringLiteral("checkbox.png"));
    }
    {
        // unticked, unticked + pointer, ticked + pointer, ticked, greyed
        QImage img = canvas(s * 5, s);
        QPainter p(&img);
        smooth(p);
        const int states[] = {0, 1, 3, 2, 4};
        for (int f = 0; f < 5; ++f)
            tickBox(p, QRectF(f * s, 0, s, s), states[f]);
        p.end();
        save(img, QStringLiteral("checkboxes.png"));
    }
}

// --- icons ------------------------------------------------------------------------------

void kindIcon(const QString& name, const QColor& c, int kind) {
    // The glyph coordinates are fixed for s = 40, with 20 as the centre. Kind 0 draws a triangle,
    // and the other kinds draw a circle. The kind then picks the glyph: an upright bar with a dot
    // below for 0, a cross for 1, a dot over a bar for 2, and a tick for any other value.
    const int s = 40;
    QImage img = canvas(s, s);
    QPainter p(&img);
    smooth(p);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, c.lighter(115));
    g.setColorAt(1, c.darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    if (kind == 0) {
        QPainterPath tri;
        tri.moveTo(s / 2.0, 3);
        tri.lineTo(s - 2.5, s - 5);
        tri.lineTo(2.5, s - 5);
        tri.closeSubpath();
        // The triangle is filled and stroked in one drawPath. The 3px round-join stroke in the
        // darker colour softens its corners.
        p.setPen(QPen(c.darker(108), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tri);
    } else {
        p.drawEllipse(QRectF(2, 2, s - 4, s - 4));
    }
    p.setPen(glyphPen(Qt::white, 3.6));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0:
        p.drawLine(QPointF(20, 14), QPointF(20, 24));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(20, 30), 2.1, 2.1);
        break;
    case 1:
        p.drawLine(QPointF(14, 14), QPointF(26, 26));
        p.drawLine(QPointF(26, 14), QPointF(14, 26));
        break;
    case 2:
        p.drawLine(QPointF(20, 18), QPointF(20, 29));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(20, 12.5), 2.3, 2.3);
        break;
    default: {
        QPainterPath tick;
        tick.moveTo(12, 20.5);
        tick.lineTo(17.5, 26);
        tick.lineTo(28.5, 14.5);
        p.drawPath(tick);
    }
    }
    p.end();
    save(img, name);
}

// Each picture is drawn in its own block, so its painter ends before save reads the image.
void smallIcons() {
    { // the deleted mark: a red badge with a bin
        QImage img = canvas(14, 14);
        QPainter p(&img);
        smooth(p);
        p.setPen(Qt::NoPen);
        p.setBrush(skin::danger);
        p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 3.5, 7, 1.4));
        p.drawRect(QRectF(5.8, 2.4, 2.4, 1.3));
        QPainterPath bin;
        bin.moveTo(4.4, 5.6);
        bin.lineTo(9.6, 5.6);
        bin.lineTo(9.0, 11.2);
        bin.lineTo(5.0, 11.2);
        bin.closeSubpath();
        p.drawPath(bin);
        p.end();
        save(img, QStringLiteral("deleted.png"));
    }
    // up = 0 draws the downward triangle saved as dec.png, and up = 1 the upward one saved as
    // inc.png. Both are 10 x 6.
    for (int up = 0; up < 2; ++up) {
        QImage img = canvas(10, 6);
        QPainter p(&img);
        smooth(p);
        p.setPen(Qt::NoPen);
        p.setBrush(skin::accentDark);
        QPainterPath a;
        if (up) {
            a.moveTo(5, 0.5);
            a.lineTo(9.5, 5.5);
            a.lineTo(0.5, 5.5);
        } else {
            a.moveTo(0.5, 0.5);
            a.lineTo(9.5, 0.5);
            a.lineTo(5, 5.5);
        }
        a.closeSubpath();
        p.drawPath(a);
        p.end();
        save(img, up ? QStringLiteral("inc.png") : QStringLiteral("dec.png"));
    }
    { // list header skin: only its column x = 2 is used, stretched
        QImage img = canvas(4, 30);
        QPainter p(&img);
        QLinearGradient g(0, 0, 0, 30);
        g.setColorAt(0, skin::headerTop);
        g.setColorAt(1, skin::headerBottom);
        p.fillRect(img.rect(), g);
        // The bottom row is repainted in the border colour so stretched headers keep a dividing
        // line.
        p.fillRect(0, 29, 4, 1, skin::border);
        p.end();
        save(img, QStringLiteral("list_hearder.bmp"));
    }
    for (int open = 0; open < 2; ++open) {
        // These pictures are saved as BMP, which has no alpha, so the canvas is filled with white
        // rather than left transparent.
        QImage img = canvas(16, 16, Qt::white);
        QPainter p(&img);
        smooth(p);
        p.setPen(QPen(skin::border.darker(110), 1));
        p.setBrush(skin::panel);
        p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 2, 2);
        p.setPen(glyphPen(skin::accentDark, 1.3));
        p.drawLine(QPointF(5.8, 8), QPointF(10.2, 8));
        // The opened picture keeps only the horizontal stroke, a minus. The closed one adds the
        // vertical stroke, which makes a plus.
        if (!open)
            p.drawLine(QPointF(8, 5.8), QPointF(8, 10.2));
        p.end();
        save(img, open ? QStringLiteral("tree_opened.bmp") : QStringLiteral("tree_closed.bmp"));
    }
    { // the phone at the root of the tree
        QImage img = canvas(18, 18);
        QPainter p(&img);
        smooth(p);
        p.setPen(QPen(skin::accentDark, 1.4));
        p.setBrush(QColor(0xE8, 0xF2, 0xFB));
        p.drawRoundedRect(QRectF(4.5, 1.5, 9, 15), 2.2, 2.2);
        p.setPen(Qt::NoPen);
        p.setBrush(skin::accent);
        p.drawRect(QRectF(6, 4, 6, 8.5));
        p.setBrush(skin::accentDark);
        p.drawEllipse(QPointF(9, 14.4), 0.9, 0.9);
        p.end();
        save(img, QStringLiteral("treeroot.png"));
    }
    { // the contacts category: an address book
        QImage img = canvas(20, 20);
        QPainter p(&img);
        smooth(p);
        p.setPen(Qt::NoPen);
        QLinearGradient g(0, 0, 0, 20);
        g.setColorAt(0, skin::accentLight);
        g.setColorAt(1, skin::accent);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(3, 1.5, 14.5, 17), 2.5, 2.5);
        p.setBrush(skin::accentDark);
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(1.5, 4 + i * 4.5, 3.2, 1.8), 0.8, 0.8);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10.5, 8), 2.4, 2.4);
        QPainterPath b;
        b.moveTo(6.3, 15);
        b.cubicTo(6.3, 10.6, 14.7, 10.6, 14.7, 15);
        b.closeSubpath();
        p.drawPath(b);
        p.end();
        save(img, QStringLiteral("contacts.png"));
    }
    { // the messages category: a speech bubble with three lines of text
        QImage img = canvas(20, 20);
        QPainter p(&img);
        smooth(p);
        p.setPen(Qt::NoPen);
        QLinearGradient g(0, 0, 0, 20);
        g.setColorAt(0, skin::accentLight);
        g.setColorAt(1, skin::accent);
        p.setBrush(g);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(1.5, 2.5, 17, 12), 3, 3);
        QPainterPath tail;
        tail.moveTo(5, 13.5);
        tail.lineTo(4.5, 18.5);
        tail.lineTo(10, 13.5);
        tail.closeSubpath();
        p.drawPath(bubble.united(tail));
        p.setBrush(Qt::white);
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(4.5, 5 + i * 2.8, i == 2 ? 7 : 11, 1.4), 0.7, 0.7);
        p.end();
        save(img, QStringLiteral("messages.png"));
    }
    { // the detail panel's portrait
        const int s = 62;
        QImage img = canvas(s, s);
        QPainter p(&img);
        smooth(p);
        QLinearGradient g(0, 0, s, s);
        g.setColorAt(0, QColor(0xD9, 0xEA, 0xF8));
        g.setColorAt(1, QColor(0xB4, 0xD3, 0xEE));
        p.setPen(QPen(QColor(255, 255, 255), 2));
        p.setBrush(g);
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        QPainterPath clip;
        clip.addEllipse(QRectF(2, 2, s - 4, s - 4));
        // The clip is 1px inside the white ring. The body ellipse runs from y = 38 to 74, past the
        // 62px canvas, so the clip gives it a flat bottom along the circle.
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x6E, 0x9F, 0xCB));
        p.drawEllipse(QPointF(s / 2.0, 24), 10.5, 10.5);
        p.drawEllipse(QRectF(s / 2.0 - 21, 38, 42, 36));
        p.end();
        save(img, QStringLiteral("contactperson.png"));
    }
}

// Each 16px frame shows eight dots on a radius of 5.3 around (8, 8). Dot 0 is at the top, because
// the angle starts at -90°, and with y pointing down the dots follow each other clockwise. From
// frame to frame the brightest dot moves one place on.
void busyStrip() {
    const int s = 16, frames = 8;
    QImage img = canvas(s * frames, s);
    QPainter p(&img);
    smooth(p);
    p.setPen(Qt::NoPen);
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < 8; ++i) {
            const double a = (i * 45.0 - 90.0) * M_PI / 180.0;
            // Example: in frame 0, dot 7 has age (0 - 7 + 8) % 8 = 1 and alpha 0.86. Dot 1 has age
            // 7, which gives 1 - 0.98 = 0.02, raised to the 0.18 floor.
            const int age = (f - i + frames) % frames; // 0 = the leading dot
            QColor c = skin::accent;
            c.setAlphaF(float(std::max(0.18, 1.0 - age * 0.14)));
            p.setBrush(c);
            const double r = age == 0 ? 2.0 : 1.6;
            p.drawEllipse(QPointF(f * s + 8 + std::cos(a) * 5.3, 8 + std::sin(a) * 5.3), r, r);
        }
    }
    p.end();
    save(img, QStringLiteral("animate.png"));
}

// --- buttons ----------------------------------------------------------------------------

void buttons() {
    // All band buttons are 21px squares. Only close.png uses the danger backdrop, and menu.png has
    // no disabled frame.
    const int band = 21;
    bandButton(QStringLiteral("close.png"), band, 4, true,
               [](QPainter& p, const QRectF& r, const QColor& c) {
                   p.setPen(glyphPen(c, 1.6));
                   p.drawLine(r.topLeft(), r.bottomRight());
                   p.drawLine(r.topRight(), r.bottomLeft());
               });
    bandButton(QStringLiteral("min.png"), band, 4, false,
               [](QPainter& p, const QRectF& r, const QColor& c) {
                   p.setPen(glyphPen(c, 1.6));
                   p.drawLine(QPointF(r.left(), r.bottom()), r.bottomRight());
               });
    bandButton(QStringLiteral("menu.png"), band, 3, false,
               [](QPainter& p, const QRectF& r, const QColor& c) {
                   p.setPen(glyphPen(c, 1.6));
                   for (int i = 0; i < 3; ++i) {
                       // The three bars sit at top + 1, at the middle and at bottom - 1. In the
                       // 8.24px box these are offsets of about 1, 4.1 and 7.2.
                       const double y = r.top() + 1 + i * (r.height() - 2) / 2;
                       p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
                   }
               });
    bandButton(QStringLiteral("btn_home.png"), band, 4, false,
               [](QPainter& p, const QRectF& r, const QColor& c) {
                   p.setPen(glyphPen(c, 1.5));
                   p.setBrush(Qt::NoBrush);
                   QPainterPath h;
                   // The roof reaches 1px past the box on both sides and above it, so the house
                   // fills more of the small button.
                   h.moveTo(r.left() - 1, r.top() + r.height() * 0.45);
                   h.lineTo(r.center().x(), r.top() - 1);
                   h.lineTo(r.right() + 1, r.top() + r.height() * 0.45);
                   p.drawPath(h);
                   p.drawRect(QRectF(r.left() + 1.5, r.top() + r.height() * 0.38, r.width() - 3,
                                     r.height() * 0.62 + 1));
               });
    bandButton(QStringLiteral("btn_help.png"), band, 4, false,
               [](QPainter& p, const QRectF& r, const QColor& c) {
                   p.setPen(glyphPen(c, 1.4));
                   p.setBrush(Qt::NoBrush);
                   // The circle is drawn 1.5px outside the glyph box, and the text box is widened
                   // by 2px so the question mark is not clipped.
                   p.drawEllipse(r.adjusted(-1.5, -1.5, 1.5, 1.5));
                   QFont f = uiFont(10, true);
                   p.setFont(f);
                   p.drawText(r.adjusted(-2, -2, 2, 2), Qt::AlignCenter, QStringLiteral("?"));
               });

    auto recoverGlyph = [](QPainter& p, const QRectF& r, const QColor& c) {
        p.setPen(glyphPen(c, 1.7));
        p.setBrush(Qt::NoBrush);
        // In the 12px box, the shaft stops 3px above the bottom. The two arrowhead strokes meet
        // there, starting 3.5px to each side and 3.5px higher. A baseline closes the box.
        p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom() - 3));
        p.drawLine(QPointF(r.center().x() - 3.5, r.bottom() - 6.5),
                   QPointF(r.center().x(), r.bottom() - 3));
        p.drawLine(QPointF(r.center().x() + 3.5, r.bottom() - 6.5),
                   QPointF(r.center().x(), r.bottom() - 3));
        p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
    };
    auto backGlyph = [](QPainter& p, const QRectF& r, const QColor& c) {
        p.setPen(glyphPen(c, 1.8));
        p.drawLine(QPointF(r.center().x() + 2, r.top() + 1),
                   QPointF(r.center().x() - 3, r.center().y()));
        p.drawLine(QPointF(r.center().x() - 3, r.center().y()),
                   QPointF(r.center().x() + 2, r.bottom() - 1));
    };
    auto refreshGlyph = [](QPainter& p, const QRectF& r, const QColor& c) {
        p.setPen(glyphPen(c, 1.7));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree. This arc starts at 60° and sweeps 280°,
        // leaving an 80° opening on the upper right. Two lines drawn from the box's top-right
        // corner form the arrow hook there.
        p.drawArc(r.adjusted(0.5, 0.5, -0.5, -0.5), 60 * 16, 280 * 16);
        p.drawLine(QPointF(r.right() - 0.5, r.top() + 0.5),
                   QPointF(r.right() - 0.5, r.top() + 4.5));
        p.drawLine(QPointF(r.right() - 0.5, r.top() + 0.5),
                   QPointF(r.right() - 4.5, r.top() + 0.5));
    };
    // The main buttons are 30px tall with 13px text. The Recover, Back and Try again strips have
    // no disabled frame, while the other buttons have all four. The dialog buttons are 84 x 28
    // with 12px text.
    const int h = 30;
    pushButton(QStringLiteral("recover.png"), QStringLiteral("Recover"), 118, h, 3, Tone::Primary,
               recoverGlyph);
    pushButton(QStringLiteral("back.png"), QStringLiteral("Back"), 86, h, 3, Tone::Secondary,
               backGlyph);
    pushButton(QStringLiteral("refresh.png"), QStringLiteral("Try again"), 118, h, 3, Tone::Primary,
               refreshGlyph);
    pushButton(QStringLiteral("pause.png"), QStringLiteral("Pause"), 64, h, 4, Tone::Secondary);
    pushButton(QStringLiteral("continue.png"), QStringLiteral("Resume"), 64, h, 4, Tone::Primary);
    pushButton(QStringLiteral("stop.png"), QStringLiteral("Stop"), 64, h, 4, Tone::Danger);
    pushButton(QStringLiteral("ok.png"), QStringLiteral("OK"), 84, 28, 4, Tone::Primary);
    pushButton(QStringLiteral("yes.png"), QStringLiteral("Yes"), 84, 28, 4, Tone::Primary);
    pushButton(QStringLiteral("cancel.png"), QStringLiteral("Cancel"), 84, 28, 4, Tone::Secondary);
    pushButton(QStringLiteral("no.png"), QStringLiteral("No"), 84, 28, 4, Tone::Secondary);
}

// --- window backgrounds -------------------------------------------------------------------

void bandTitle(QPainter& p) {
    // The 20px mark sits 6px below the band's top edge. The title starts 8px to the right of the
    // mark and is centred vertically in the band.
    drawMark(p, QRectF(10, 6, 20, 20), true);
    p.setPen(skin::textOnBand);
    p.setFont(uiFont(14, true));
    p.drawText(QRectF(38, 0, 300, skin::bandHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Kavri Kestrova"));
}

void footer(QPainter& p, int w, int h, int top) {
    // The bar fills from row top to the bottom edge, and its first row is repainted in the border
    // colour.
    p.fillRect(0, top, w, h - top, skin::bottomBar);
    p.fillRect(0, top, w, 1, skin::border);
}

void mainBackgrounds() {
    // The pane positions in the second picture are fixed pixel columns. The tree runs from 1 to
    // 222, a 3px gutter with a border line at 222, the list from 225 to 733 and the detail panel
    // from 733 to 983. All of them cover rows 32 to 609, where the footer begins. None of these
    // values are taken from W.
    const int W = skin::windowWidth, H = skin::windowHeight;
    {
        QImage img = canvas(W, H, skin::window);
        QPainter p(&img);
        smooth(p);
        drawBand(p, W);
        bandTitle(p);
        // No footer here: the failure texts, the help link and the retry button of the
        // start screen sit across the lower edge and need a plain surface.
        drawOutline(p, W, H);
        p.end();
        save(img, QStringLiteral("mainbg1.png"));
    }
    {
        QImage img = canvas(W, H, skin::window);
        QPainter p(&img);
        smooth(p);
        drawBand(p, W);
        bandTitle(p);
        // the tree pane, the list and the detail panel sit on white surfaces
        p.fillRect(1, 32, 221, 577, skin::panel);
        p.fillRect(222, 32, 3, 577, skin::windowLow);
        p.fillRect(225, 32, 508, 577, skin::panel);
        p.fillRect(733, 32, 250, 577, QColor(240, 245, 255));
        // This line is drawn after the gutter fill, so it stays on top as the gutter's left edge.
        p.fillRect(222, 32, 1, 577, skin::border);
        footer(p, W, H, 609);
        drawOutline(p, W, H);
        p.end();
        save(img, QStringLiteral("mainbg2.png"));
    }
    {
        // The steps of a recovery, above the loading picture; the first is the current one.
        const int w = 982, h = 140;
        QImage img = canvas(w, h, skin::window);
        QPainter p(&img);
        smooth(p);
        const struct {
            const char* title;
            const char* line;
        } steps[] = {{"Connect your phone", "USB debugging and root access on"},
                     {"Scan for contacts", "Live and deleted ones are found"},
                     {"Recover", "Tick the ones to keep and save"}};
        // left = (982 - 840 - 72) / 2 = 35, so the cards start at x = 35.5, 351.5 and 667.5. Each
        // arrow is drawn halfway across its 36px gap: the first at 315.5 + 18 = 333.5.
        const int cardW = 280, gap = 36, left = (w - 3 * cardW - 2 * gap) / 2;
        for (int i = 0; i < 3; ++i) {
            const QRectF card(left + i * (cardW + gap) + 0.5, 28.5, cardW, 84);
            const bool current = i == 0;
            p.setPen(QPen(current ? skin::accentLight : skin::border, 1));
            p.setBrush(current ? QColor(0xEA, 0xF3, 0xFB) : skin::panel);
            p.drawRoundedRect(card, 8, 8);
            // The step number is centred on a 17px circle 36px in from the card's left. The title
            // and the line start at left + 64, clear of that circle.
            const QPointF c(card.left() + 36, card.center().y());
            p.setPen(Qt::NoPen);
            p.setBrush(current ? skin::accent : QColor(0xC5, 0xD0, 0xDB));
            p.drawEllipse(c, 17, 17);
            p.setPen(Qt::white);
            p.setFont(uiFont(17, true));
            p.drawText(QRectF(c.x() - 17, c.y() - 17, 34, 34), Qt::AlignCenter,
                       QString::number(i + 1));
            p.setPen(current ? skin::text : skin::textMuted);
            p.setFont(uiFont(15, true));
            p.drawText(QRectF(card.left() + 64, card.top() + 18, cardW - 72, 22),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(steps[i].title));
            p.setPen(skin::textMuted);
            p.setFont(uiFont(12));
            p.drawText(QRectF(card.left() + 64, card.top() + 44, cardW - 72, 20),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(steps[i].line));
            if (i < 2) {
                p.setPen(glyphPen(QColor(0xB5, 0xC2, 0xCF), 2));
                const double x = card.right() + gap / 2.0;
                p.drawLine(QPointF(x - 4, card.center().y() - 6),
                           QPointF(x + 3, card.center().y()));
                p.drawLine(QPointF(x + 3, card.center().y()),
                           QPointF(x - 4, card.center().y() + 6));
            }
        }
        p.end();
        save(img, QStringLiteral("step1.png"));
    }
}

// The phone and the computer of the loading pictures.
void drawPhone(QPainter& p, const QPointF& c, double s) {
    // Every size is multiplied by s and the body is centred on c. The four rows of dot and bar, 17
    // * s apart and starting 24 * s below the top, stand for contacts on the screen.
    const QRectF body(c.x() - 34 * s, c.y() - 60 * s, 68 * s, 120 * s);
    p.setPen(QPen(skin::accentDark, 3 * s));
    p.setBrush(skin::panel);
    p.drawRoundedRect(body, 10 * s, 10 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE3, 0xEF, 0xFA));
    p.drawRoundedRect(body.adjusted(7 * s, 14 * s, -7 * s, -18 * s), 3 * s, 3 * s);
    p.setBrush(skin::accentDark);
    p.drawEllipse(QPointF(c.x(), body.bottom() - 9 * s), 3.5 * s, 3.5 * s);
    for (int i = 0; i < 4; ++i) {
        const double y = body.top() + 24 * s + i * 17 * s;
        p.setBrush(skin::accentLight);
        p.drawEllipse(QPointF(body.left() + 17 * s, y + 5 * s), 4.5 * s, 4.5 * s);
        p.setBrush(QColor(0xB9, 0xD4, 0xEC));
        p.drawRoundedRect(QRectF(body.left() + 25 * s, y + 2 * s, 30 * s, 6 * s), 3 * s, 3 * s);
    }
}

void drawComputer(QPainter& p, const QPointF& c, double s) {
    // The screen is not centred on c: it runs from c.y - 56 * s to c.y + 44 * s. Under it sit a 20
    // * s stand and a base bar. The mark is drawn through drawMark, which saves and restores the
    // painter.
    const QRectF screen(c.x() - 80 * s, c.y() - 56 * s, 160 * s, 100 * s);
    p.setPen(QPen(skin::accentDark, 3 * s));
    p.setBrush(skin::panel);
    p.drawRoundedRect(screen, 7 * s, 7 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE3, 0xEF, 0xFA));
    p.drawRect(screen.adjusted(8 * s, 8 * s, -8 * s, -8 * s));
    p.setBrush(skin::accentDark);
    QPainterPath stand;
    stand.moveTo(c.x() - 14 * s, screen.bottom());
    stand.lineTo(c.x() + 14 * s, screen.bottom());
    stand.lineTo(c.x() + 22 * s, screen.bottom() + 20 * s);
    stand.lineTo(c.x() - 22 * s, screen.bottom() + 20 * s);
    stand.closeSubpath();
    p.drawPath(stand);
    p.drawRoundedRect(QRectF(c.x() - 46 * s, screen.bottom() + 19 * s, 92 * s, 5 * s), 2 * s,
                      2 * s);
    drawMark(p, QRectF(c.x() - 22 * s, screen.top() + 20 * s, 44 * s, 44 * s), false);
}

void loadingPictures() {
    const int w = 785, h = 331;
    const QPointF phone(200, 132), computer(585, 132);
    // The animated loading picture: contacts travel from the phone to the computer.
    const int frames = 10;
    // Each frame is drawn in full and saved as RGB32 PNG into this temporary folder. The folder
    // and its files are removed when the function returns, which is after convert has run.
    QTemporaryDir tmp;
    QStringList args;
    for (int f = 0; f < frames; ++f) {
        QImage img = canvas(w, h, skin::window);
        QPainter p(&img);
        smooth(p);
        drawPhone(p, phone, 1.0);
        drawComputer(p, computer, 1.0);
        const double x0 = 262, x1 = 492;
        for (int i = 0; i < 9; ++i) {
            const double x = x0 + i * (x1 - x0) / 8;
            // There are nine dots, 28.75px apart, from x = 262 to 492. Example: f = 5 gives 4.5,
            // so dot 4 has phase 0.5 and lit about 0.83, dot 3 lit 0.5, dot 2 lit about 0.17 and
            // dot 5 (phase 8.5) lit 0. The glow moves right by 0.9 dots per frame, with a tail
            // three dots long.
            const double phase = std::fmod(double(f) / frames * 9 - i + 9, 9.0);
            const double lit = std::max(0.0, 1.0 - phase / 3.0);
            QColor c = mix(QColor(0xC9, 0xD6, 0xE3), skin::accent, lit);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // The radius grows with lit, from 4 to 6.5, so the brightest dots are also the
            // biggest.
            p.drawEllipse(QPointF(x, 132), 4.0 + 2.5 * lit, 4.0 + 2.5 * lit);
        }
        p.setPen(skin::text);
        p.setFont(uiFont(18, true));
        p.drawText(QRectF(0, 232, w, 30), Qt::AlignCenter,
                   QStringLiteral("Reading the contacts from your phone"));
        p.setPen(skin::textMuted);
        p.setFont(uiFont(13));
        p.drawText(QRectF(0, 264, w, 24), Qt::AlignCenter,
                   QStringLiteral("This takes a few seconds. Keep the USB cable connected."));
        p.end();
        const QString frame = tmp.filePath(QStringLiteral("f%1.png").arg(f));
        img.convertToFormat(QImage::Format_RGB32).save(frame, "PNG");
        // the last frame rests a little longer before the run starts again
        args << QStringLiteral("-delay")
             << (f == frames - 1 ? QStringLiteral("40") : QStringLiteral("9")) << frame;
    }
    const QString gif = outDir + QStringLiteral("/loaddata.gif");
    // The two prepends put "-loop 0" ahead of every frame. The final argument list is -loop 0,
    // then one -delay value and file for each frame, then the GIF path last.
    args.prepend(QStringLiteral("0"));
    args.prepend(QStringLiteral("-loop"));
    args << gif;
    // Any nonzero result counts as a failure, including the program not starting at all. The other
    // pictures are still drawn.
    if (QProcess::execute(QStringLiteral("/usr/bin/convert"), args) != 0) {
        std::fprintf(stderr, "skingen: /usr/bin/convert could not write %s\n", qPrintable(gif));
        failed = true;
    }

    // The failure picture: the phone and the computer, the link between them broken. The
    // window writes its failure texts under it.
    QImage img = canvas(w, h);
    QPainter p(&img);
    smooth(p);
    drawPhone(p, phone, 1.0);
    drawComputer(p, computer, 1.0);
    p.setPen(QPen(QColor(0xC9, 0xD6, 0xE3), 4, Qt::DashLine, Qt::RoundCap));
    // The dashed link stops from x = 350 to 412 around the red disc, which spans 361 to 401. Each
    // cross stroke reaches 8px from the disc's centre.
    p.drawLine(QPointF(262, 132), QPointF(350, 132));
    p.drawLine(QPointF(412, 132), QPointF(492, 132));
    p.setPen(Qt::NoPen);
    p.setBrush(skin::danger);
    p.drawEllipse(QPointF(381, 132), 20, 20);
    p.setPen(glyphPen(Qt::white, 3.4));
    p.drawLine(QPointF(373, 124), QPointF(389, 140));
    p.drawLine(QPointF(389, 124), QPointF(373, 140));
    p.end();
    save(img, QStringLiteral("loadfail.png"));
}

void dialogs() {
    {
        const int w = 420, h = 200;
        QImage img = canvas(w, h, skin::panel);
        QPainter p(&img);
        smooth(p);
        drawBand(p, w);
        drawMark(p, QRectF(12, 7, 18, 18), true);
        // The lighter strip from row 146 to the bottom has its own 1px top line.
        p.fillRect(0, 146, w, h - 146, QColor(0xF3, 0xF6, 0xF9));
        p.fillRect(0, 146, w, 1, QColor(0xE3, 0xE9, 0xEF));
        drawOutline(p, w, h);
        p.end();
        save(img, QStringLiteral("msgbox.png"));
    }
    {
        const int w = 400, h = 320;
        QImage img = canvas(w, h, skin::dialogBody);
        QPainter p(&img);
        smooth(p);
        drawBand(p, w);
        drawMark(p, QRectF(12, 7, 18, 18), true);
        drawMark(p, QRectF(40, 56, 58, 58), false);
        p.setPen(skin::text);
        p.setFont(uiFont(26, true));
        p.drawText(QRectF(112, 56, 270, 32), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Kestrova"));
        p.setPen(skin::textMuted);
        p.setFont(uiFont(13));
        p.drawText(QRectF(112, 90, 270, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Contact recovery for Android phones"));
        p.fillRect(40, 160, w - 80, 1, skin::border);
        p.setPen(skin::text);
        p.setFont(uiFont(12));
        p.drawText(QRectF(40, 172, w - 80, 80), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("Reads the contacts of a phone attached by USB, finds the ones "
                                  "the phone has deleted, and saves those you tick as a text "
                                  "file on this computer. Nothing is changed on the phone."));
        drawOutline(p, w, h);
        p.end();
        save(img, QStringLiteral("aboutbk.png"));
    }
    // Each kind number selects a shape and glyph in kindIcon: 0 is the triangle, and 1, 2 and 3
    // are circles with different glyphs.
    kindIcon(QStringLiteral("warn.png"), skin::warning, 0);
    kindIcon(QStringLiteral("error.png"), skin::danger, 1);
    kindIcon(QStringLiteral("info.png"), skin::info, 2);
    kindIcon(QStringLiteral("right.png"), skin::success, 3);
}

} // namespace

int main(int argc, char** argv) {
    // Passing 0 as the last argument keeps any platform already set in the environment. The call
    // must come before QGuiApplication, which reads the variable when it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // A usage error returns 2. A folder that cannot be created returns 1, as does any failed write
    // later on.
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen <image folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates any missing parent folders, and it succeeds when the folder already
    // exists.
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "skingen: cannot create %s\n", argv[1]);
        return 1;
    }
    // Every group below reads outDir through save or the GIF path, so the folder must be ready
    // first. Apart from that, the groups do not depend on each other.
    buttons();
    checkStrips();
    smallIcons();
    busyStrip();
    mainBackgrounds();
    loadingPictures();
    dialogs();
    return failed ? 1 : 0;
}
