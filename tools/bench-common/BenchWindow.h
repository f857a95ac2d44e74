// What the window benchmarks share: the emulated phone they read, a silent update host and
// the window's settings.
#pragma once

#include "app/kestrova/MainDlg.h"
#include "ui/TkImage.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <string>
#include <sys/prctl.h>

namespace kestrova::bench {

// A loopback host:port on which nothing answers, so that the update check stays silent.
inline QString deadUpdateHost() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return "127.0.0.1:" + QString::number(s.serverPort());
}

// Starts the emulated phone on the two databases, on a port of its choosing, and points adb
// at it. The phone ends with this process. False when it did not start within 10 s.
inline bool startEmulatedPhone(QProcess& emu, const std::string& contactsDb,
                               const std::string& smsDb) {
    emu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    emu.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    emu.start(QStringLiteral(KESTROVA_PROGRAM_DIR "/kestrova-emuphone"),
              {"--port", "0", "--contacts", QString::fromStdString(contactsDb), "--sms",
               QString::fromStdString(smsDb)});
    int port = 0;
    QByteArray out;
    (void)QTest::qWaitFor(
        [&] {
            out += emu.readAllStandardOutput();
            const int at = out.indexOf("port ");
            if (at >= 0 && out.indexOf('\n', at) > at)
                port = out.mid(at + 5, out.indexOf('\n', at) - at - 5).trimmed().toInt();
            return port > 0 || emu.state() == QProcess::NotRunning;
        },
        10000);
    if (port <= 0)
        return false;
    qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:" + QByteArray::number(port));
    return true;
}

// The window's settings for a run in the work folder: programs and images from the build,
// copies under the work folder, no acquisition delay, and the given update host.
inline MainDlgSettings benchSettings(const QString& workPath, const QString& updateHost) {
    MainDlgSettings settings;
    settings.programFolder = QStringLiteral(KESTROVA_PROGRAM_DIR);
    settings.copyFolder = core::CopyFolder((workPath + "/Kavri").toStdString());
    settings.acquireDelayMs = 0;
    settings.updateHost = updateHost;
    setImageFolder(settings.programFolder + "/image/");
    return settings;
}

} // namespace kestrova::bench
