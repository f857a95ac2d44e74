#include "platform/shell/Shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace shell {
namespace {

QString& recordFile() {
    static QString file;
    return file;
}

bool& recordedBrowserStarts() {
    static bool starts = true;
    return starts;
}

// How long the desktop's opener may take to say whether a browser took the page.
constexpr int kOpenerAnswerMs = 1500;

// Runs the desktop's opener on the page and judges by its exit: 0 is a browser that took
// the page; any other code (nothing handles the address, the handler failed) is a failure.
bool runOpener(const QString& opener, const QUrl& url) {
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    if (process->waitForFinished(kOpenerAnswerMs)) {
        const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        delete process;
        return ok;
    }
    // Still running: it has started the browser and waits for it. The process object goes
    // when it ends; one that outlives the program is left running.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return true;
}

// True when requests are only to be recorded; then `line` has been appended.
bool recordOnly(const QString& line) {
    if (recordFile().isEmpty())
        return false;
    QFile f(recordFile());
    if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        f.write(line.toUtf8() + '\n');
    return true;
}

} // namespace

void recordRequestsTo(const QString& file, bool browserStarts) {
    recordFile() = file;
    recordedBrowserStarts() = browserStarts;
}

bool openUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (recordOnly(QStringLiteral("open ") + url.toString()))
        return recordedBrowserStarts();
    // The desktop's own opener tells by its exit code whether anything took the page; the
    // toolkit's answer only says whether it could hand the page on.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        return runOpener(opener, url);
    return QDesktopServices::openUrl(url);
}

bool startProgram(const QString& program, const QString& workingFolder) {
    if (recordOnly(QStringLiteral("start ") + program + QStringLiteral(" IN ") + workingFolder))
        return QFileInfo(program).isExecutable();
    if (!QFileInfo(program).isExecutable())
        return false;
    return QProcess::startDetached(program, {}, workingFolder);
}

QUrl webPage(const QString& host, const QString& path) {
    return QUrl(QStringLiteral("http://") + host + path);
}

} // namespace shell
