/*
 * Measures one text line with the painter's current font and paints it over a white box of exactly
 * that size; drawOpaqueTextLine takes its rectangle from opaqueTextBox, so the fill and the text
 * always share one box.
 */
#include "ui/TkTextLine.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

QRect opaqueTextBox(const QPainter& p, QPoint topLeft, const QString& text) {
    const QFontMetrics fm(p.font());
    // tightBoundingRect is relative to the baseline; its bottom row holds ink.
    const int below = std::max(fm.descent(), fm.tightBoundingRect(text).bottom() + 1);
    return QRect(topLeft, QSize(fm.horizontalAdvance(text), fm.ascent() + below));
}

void drawOpaqueTextLine(QPainter& p, QPoint topLeft, const QString& text, const QColor& colour) {
    const QRect box = opaqueTextBox(p, topLeft, text);
    p.fillRect(box, Qt::white);
    p.setPen(colour);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}
