// Fresnaro: the updater. One skinned window that lives as long as the program.
#include "platform/skinse/SkinSE.h"
#include "updater/UpdateDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace {

// The application icon: a downward arrow into a tray on the skin's blue.
QIcon applicationIcon() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, 0, 64);
    band.setColorAt(0, QColor(0x1D, 0x4F, 0x7C));
    band.setColorAt(1, QColor(0x17, 0x40, 0x66));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setBrush(Qt::white);
    const QPointF arrow[] = {{26, 12}, {38, 12}, {38, 28}, {47, 28}, {32, 44}, {17, 28}, {26, 28}};
    p.drawPolygon(arrow, 7);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF tray[] = {{14, 42}, {14, 51}, {50, 51}, {50, 42}};
    p.drawPolyline(tray, 4);
    return QIcon(pm);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fresnaro"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    // The window's texts were laid out for Tahoma; the compatible face is not on
    // fontconfig's path.
    for (const char* f :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromUtf8(f));
    }
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(9);
    QApplication::setFont(font);
    QApplication::setWindowIcon(applicationIcon());

    // The skin folder is looked up from the working folder.
    SkinSE_LoadSkinResourceFromFolder("./frskin");

    fresnaro::CDravonelSoftwareUpdateDlg dlg(fresnaro::UpdaterPaths::fromEnvironment());
    dlg.exec();
    return 0;
}
