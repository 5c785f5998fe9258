/*
 * Starts a private Xorg with the dummy driver and has xrandr put its two outputs side by side.
 * start() writes the configuration, launches the server on the reserved number, reads back the
 * display number and then runs xrandr against it. environment() points child processes at that
 * display, so it is of use only after start() has succeeded. The destructor stops the server.
 */
#pragma once
#include "support/xdisplay.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kovra::test {

// Xvfb puts every screen of a multi-screen server at the origin (as separate
// X screens or, with Xinerama, as overlapping heads), so Qt never sees two
// screens side by side there. The X server with the dummy video driver has
// RandR outputs that xrandr can place next to each other.
const char *const kTwoScreenXorgConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
    Modes "1920x1080"
  EndSubSection
EndSection
)";

// Blocks until the program ends, for up to two minutes. True only for a normal exit with code 0;
// `output` is filled on failure too, with standard error merged in, so callers can report it.
inline bool run(const QString &program, const QStringList &args, const QProcessEnvironment &env, QString *output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Still running after the timeout: killed here, so that the QProcess is not destroyed with a
    // live child.
    if (!p.waitForFinished(0) && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

// An X server of its own with two 1920 x 1080 screens side by side.
class TwoScreenServer
{
public:
    bool start(QString *why)
    {
        const QString xorg = QStandardPaths::findExecutable(QStringLiteral("Xorg"));
        const QString xrandr = QStandardPaths::findExecutable(QStringLiteral("xrandr"));
        if (xorg.isEmpty() || xrandr.isEmpty()) {
            *why = QStringLiteral("Xorg or xrandr is not installed");
            return false;
        }
        const QString config = m_dir.filePath(QStringLiteral("xorg.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(kTwoScreenXorgConfig) < 0) {
            *why = QStringLiteral("no configuration");
            return false;
        }
        // QFile buffers its writes; closing flushes them before Xorg reads the file.
        file.close();
        if (m_reservation.number() < 0) {
            *why = QStringLiteral("no display number is free");
            return false;
        }
        // The number comes back on the output once the server takes clients.
        m_server.start(xorg, {QStringLiteral(":%1").arg(m_reservation.number()), QStringLiteral("-displayfd"),
                              QStringLiteral("1"), QStringLiteral("-config"), config,
                              QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-logfile"), m_dir.filePath(QStringLiteral("xorg.log"))});
        QByteArray number;
        // Up to 400 waits of 50 ms, about 20 s. The newline marks the number as complete, since a
        // read may bring only part of it; a server that exits ends the loop early.
        for (int i = 0; i < 400 && !number.endsWith('\n') && m_server.state() != QProcess::NotRunning; ++i) {
            m_server.waitForReadyRead(50);
            number += m_server.readAllStandardOutput();
        }
        bool ok = false;
        m_display = number.trimmed().toInt(&ok);
        if (!ok) {
            // A failed toInt() gives 0, which would name a real display, so -1 is put back.
            m_display = -1;
            *why = QStringLiteral("the X server did not come up: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        // Taken only now, as environment() builds DISPLAY from m_display.
        QProcessEnvironment env = environment();
        QString out;
        // An output accepts only modes on its own list, so the mode is added before it is chosen.
        // To the right of DUMMY0 the second screen starts at x = 1920, and the two fill the 3840
        // of the configured virtual width.
        if (!run(xrandr, {QStringLiteral("--addmode"), QStringLiteral("DUMMY1"), QStringLiteral("1920x1080")}, env,
                 &out) ||
            !run(xrandr, {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"),
                          QStringLiteral("1920x1080"), QStringLiteral("--right-of"), QStringLiteral("DUMMY0")},
                 env, &out)) {
            *why = QStringLiteral("the X server did not come up: ") + out + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        // For information only: a failure here does not fail start().
        run(xrandr, {QStringLiteral("--listmonitors")}, env, &m_layout);
        return true;
    }

    ~TwoScreenServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            // Asked to end first, so that Xorg can remove its lock and socket files; killed only
            // after 5 s.
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(2000);
            }
        }
    }

    QString layout() const { return m_layout; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(m_display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        return env;
    }

private:
    // Declared first and so destroyed last: the display number stays reserved until the server has
    // been stopped.
    DisplayReservation m_reservation;
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_display = -1;
    QString m_layout;
};

} // namespace kovra::test
