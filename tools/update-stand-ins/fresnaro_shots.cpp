// Runs the updater's window in this process for the demo, on the current display, and saves
// pictures of it in the checking and downloading states and of each message box it shows;
// each box is answered with its default button, so the run needs no person.
//   fresnaro-shots --program-folder DIR --temp DIR --shots DIR
// The update host and key come from DIR/deploy.ini, as for the updater itself; the skin is
// looked up from the working folder, as the updater does.
#include "platform/skinse/SkinSE.h"
#include "updater/MsgBox.h"
#include "updater/UpdateDialog.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>

#include <iostream>

namespace {

void saveSnapshots(fresnaro::CDravonelSoftwareUpdateDlg& dlg, const QString& folder) {
    QDir().mkpath(folder);
    static int count = 0;
    auto save = [folder](QWidget* w, const QString& name) {
        const QString file = QDir(folder).filePath(
            QStringLiteral("%1-%2.png").arg(++count, 2, 10, QLatin1Char('0')).arg(name));
        w->grab().save(file);
    };
    QObject::connect(&dlg, &fresnaro::CDravonelSoftwareUpdateDlg::stateChanged, &dlg,
                     [&dlg, save](const QString& state) {
                         const int delay = state == QStringLiteral("downloading") ? 1500 : 100;
                         QTimer::singleShot(delay, &dlg, [&dlg, save, state] {
                             if (dlg.isVisible()) {
                                 save(&dlg, state);
                             }
                         });
                     });
    fresnaro::MsgBox::setHook([save](const fresnaro::ShownMessage& m, QMessageBox& box) {
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        if (m.buttons & QMessageBox::No) {
            answer = QMessageBox::No;
        } else if (!(m.buttons & QMessageBox::Ok)) {
            answer = QMessageBox::Cancel;
        }
        QTimer::singleShot(600, &box, [&box, save, answer] {
            save(&box, QStringLiteral("message"));
            box.done(answer);
        });
        box.exec();
        return answer;
    });
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString programFolder;
    QString temp;
    QString shots;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--program-folder")) {
            programFolder = args[i + 1];
        } else if (args[i] == QStringLiteral("--temp")) {
            temp = args[i + 1];
        } else if (args[i] == QStringLiteral("--shots")) {
            shots = args[i + 1];
        }
    }
    if (programFolder.isEmpty() || temp.isEmpty() || shots.isEmpty()) {
        std::cerr << "usage: fresnaro-shots --program-folder DIR --temp DIR --shots DIR\n";
        return 2;
    }
    for (const char* f :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromUtf8(f));
    }
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(9);
    QApplication::setFont(font);
    SkinSE_LoadSkinResourceFromFolder("./frskin");

    fresnaro::UpdaterPaths paths;
    paths.programFolder = programFolder;
    paths.tempFolder = temp;
    const update::UpdateSource source =
        update::deployedSource(QFile::encodeName(programFolder).toStdString());
    paths.updateHost = source.host;
    paths.updateKey = source.publicKey;
    fresnaro::CDravonelSoftwareUpdateDlg dlg(paths);
    saveSnapshots(dlg, shots);
    dlg.exec();
    return 0;
}
