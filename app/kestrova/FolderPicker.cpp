#include "app/kestrova/FolderPicker.h"

#include <QFileDialog>

std::optional<std::optional<QString>>& FolderPicker::next() {
    static std::optional<std::optional<QString>> answer;
    return answer;
}

void FolderPicker::setNextAnswer(std::optional<QString> answer) {
    next() = std::move(answer);
}

std::optional<QString> FolderPicker::pick(QWidget* owner, const QString& prompt) {
    if (next()) {
        const std::optional<QString> answer = *next();
        next().reset();
        return answer;
    }
    const QString folder =
        QFileDialog::getExistingDirectory(owner, prompt, QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return std::nullopt; // cancelled
    return folder;
}
