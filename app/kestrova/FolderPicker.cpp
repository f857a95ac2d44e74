/*
 * Keeps two function-local statics, a queued answer and the last folder picked. pick uses a queued
 * answer once, otherwise shows a directory dialog opening at startFolder, and remembers any
 * non-empty result.
 */
#include "app/kestrova/FolderPicker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

// The outer optional says whether an answer is queued; the inner one is that answer, empty for a
// cancel.
std::optional<std::optional<QString>>& FolderPicker::next() {
    static std::optional<std::optional<QString>> answer;
    return answer;
}

QString& FolderPicker::lastFolder() {
    static QString folder;
    return folder;
}

void FolderPicker::setNextAnswer(std::optional<QString> answer) {
    next() = std::move(answer);
}

QString FolderPicker::startFolder() {
    // A folder picked earlier may have gone since.
    if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir())
        return lastFolder();
    return QDir::homePath();
}

void FolderPicker::forgetLastFolder() {
    lastFolder().clear();
}

std::optional<QString> FolderPicker::pick(QWidget* owner, const QString& prompt) {
    std::optional<QString> answer;
    if (next()) {
        answer = *next();
        next().reset();
    } else {
        const QString folder = QFileDialog::getExistingDirectory(owner, prompt, startFolder(),
                                                                 QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return std::nullopt; // cancelled
        answer = folder;
    }
    // A queued cancel or empty path keeps the remembered folder.
    if (answer && !answer->isEmpty())
        lastFolder() = *answer;
    return answer;
}
