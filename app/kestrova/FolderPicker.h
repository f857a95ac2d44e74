// The export's folder picker: the chosen folder, or nothing when the user cancels. It opens
// in the folder the last export of this run went to, or in the user's home folder. An
// automated run can queue the next answer (a path, or nothing for a cancel); the picker then
// returns it without showing a dialog. Window thread only.
#pragma once

#include <QString>
#include <optional>

class QWidget;

class FolderPicker {
public:
    static std::optional<QString> pick(QWidget* owner, const QString& prompt);
    static void setNextAnswer(std::optional<QString> answer);

    // Where the next dialog opens.
    static QString startFolder();
    // Forgets the folder picked last, as at the start of a run.
    static void forgetLastFolder();

private:
    static std::optional<std::optional<QString>>& next();
    static QString& lastFolder();
};
