// One line of opaque text, as the skin's screens draw their notices: a white box behind the
// whole text, its trailing blank included, and the text on it from the box's top left.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

class QPainter;

// The box of `text` drawn at `topLeft` with the painter's font. It is as wide as the text's
// advance and reaches from the top of the line to the lowest ink of the text or the font's
// descent, whichever is lower: with hinting, the descenders of a small face ("g", "p") can
// reach below the descent the font reports, and a box that stopped there would cut them off.
QRect opaqueTextBox(const QPainter& p, QPoint topLeft, const QString& text);

// Fills the box white and draws the text in `colour` on it.
void drawOpaqueTextLine(QPainter& p, QPoint topLeft, const QString& text, const QColor& colour);
