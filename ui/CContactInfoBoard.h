// The contact detail panel: picture, name, up to three organisation lines, and one row per
// phone number and e-mail address (type label left, value right, the value wrapped by
// characters over as many lines as it needs). It scrolls vertically when the rows do not
// fit. The window sends kmsg::ShowContact (0, const ContactDetail*) to show a contact.
// Window thread only.
#pragma once

#include "ui/TkImage.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QStringList>
#include <memory>
#include <vector>

// What the panel shows of one contact.
struct ContactDetail {
    QString name;
    QString subtitles[3];
    std::vector<std::pair<QString, QString>> rows; // label, value
    // Values break between words (and in addresses after '@' and '.') instead of between any
    // two characters.
    bool wrapWords = false;
};

struct DetailRow {
    QString label;
    QRect labelRect; // content coordinates
    QString value;
    QRect valueRect;
};

class CContactInfoBoard : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Places itself at (733, 34), 241 by 575 in its parent, as the main window lays it out.
    explicit CContactInfoBoard(QWidget* parent = nullptr);

    // What kmsg::ShowContact does; a null detail is ignored.
    void ShowContact(const ContactDetail* detail);

    QString Name() const { return name_; }
    QString Subtitle(int i) const { return i >= 0 && i < 3 ? subtitles_[i] : QString(); }
    const std::vector<std::unique_ptr<DetailRow>>& Rows() const { return rows_; }
    int ScrollOffset() const { return offset_; }

    // Character wrapping against width - 1: each line takes characters until the width is
    // reached (the one that passes it starts the next line) or a CR or LF ends the line.
    // Every line keeps at least one character; the line height is that of the first
    // character; an empty value has no lines.
    struct Wrapped {
        QStringList lines;
        int lineHeight = 0;
    };
    static Wrapped WrapText(const QString& value, const QFontMetrics& fm, int width);
    // The same lines broken where a reader expects: after the last blank, '@', '.', '/' or '-'
    // that fits, or between characters when no such place is in the line.
    static Wrapped WrapWords(const QString& value, const QFontMetrics& fm, int width);

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QRect ClientRect() const;
    void AddRow(const QString& label, const QString& value, int& y);

    Wrapped Wrap(const QString& value, const QFontMetrics& fm, int width) const;

    QString name_;
    QString subtitles_[3];
    bool wrapWords_ = false;
    TkImage picture_; // contactperson.png
    std::vector<std::unique_ptr<DetailRow>> rows_;
    int contentHeight_ = 0;
    int offset_ = 0;
};
