/*
 * Checks, starts and stops the editor for the watchdog. The editor is started detached and no
 * process handle is kept, so later calls find it again by its file name among the current owner's
 * processes. checkProcess also asks for the status block as a second sign of life, and stopEditor
 * polls with it before it falls back to killEditor.
 */
#include "observer/supervision.h"

#include "app/settingsstore.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscport.h"
#include "core/msglog.h"
#include "observer/processactivity.h"
#include "platform/processlist.h"
#include "platform/sharedblock.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace kovra::observer {

namespace {
constexpr int kRestartGuardMs = 10000;
constexpr int kStopTests = 21;
constexpr quint16 kDefaultOscPort = 7555;
} // namespace

bool isProcessRunning(const QString &imageName)
{
    // Only this user's editor on this display is ours: editors of other
    // users and sessions on the machine are never taken for it.
    const QList<qint64> found = platform::processesNamed(imageName, platform::ProcessOwner::current());
    qDebug().noquote() << "Result of check process for " + imageName + " output:" << found;
    return !found.isEmpty();
}

void killEditor(const QString &imageName)
{
    const int killed = platform::killProcessesNamed(imageName, platform::ProcessOwner::current());
    kMsg().noquote() << "Killed" << killed << "process(es) of" << imageName;
}

// An editor whose process exists but whose block can not be attached yet counts as not running.
// The block is attached for this one test only.
bool checkProcess(ProcessActivity &activity)
{
    qDebug() << "CheckProcess:" << activity.executablePath;
    const QString name = QFileInfo(activity.executablePath).fileName();
    if (!isProcessRunning(name)) {
        qDebug().noquote() << "Process '" + name + "' not found";
        return false;
    }
    platform::SharedBlock &block = *activity.statusMemory;
    if (!block.attach(platform::SharedBlock::ReadOnly)) {
        qDebug() << "Shared memory not found.";
        return false;
    }
    bool running = false;
    if (block.lock()) {
        running = block.constData() != nullptr;
        if (!running)
            qDebug() << "Kovra connection not found";
        block.unlock();
    }
    block.detach();
    return running;
}

StartResult startEditor(ProcessActivity &activity, QElapsedTimer &lastStartClock)
{
    // An invalid clock means no start so far and passes. A call 4000 ms after the last attempt
    // gives TooSoon.
    if (lastStartClock.isValid() && lastStartClock.elapsed() < kRestartGuardMs)
        return StartResult::TooSoon;
    // Restarted before the outcome is known, so an attempt that ends in NoProject or Failed also
    // holds back the next one for 10 s.
    lastStartClock.start();
    // Quotes have no meaning here: each space separates two arguments. The project is added as one
    // entry, so spaces in its path survive.
    QStringList arguments = activity.parameters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (activity.networkSlave) {
        arguments << QStringLiteral("--network") << QStringLiteral("slave");
    } else {
        if (activity.project.isEmpty())
            return StartResult::NoProject;
        arguments << activity.project;
    }
    // Started directly with its argument list, never through a shell; it
    // inherits the current folder.
    if (!QProcess::startDetached(activity.executablePath, arguments)) {
        kWarn() << "Starting" << activity.executablePath << "failed";
        return StartResult::Failed;
    }
    kMsg() << "Started" << activity.executablePath << arguments;
    // Back to the values set by the constructor, so that nothing counted for the former process is
    // held against the new one.
    activity.attachFailures = 0;
    activity.lastActivityCounter = -1;
    return StartResult::Started;
}

quint16 editorOscPort()
{
    // Values outside 1 to 65535, such as 0 or 70000, and text that is no number give 7555.
    const int port = SettingsStore::instance()->value(QStringLiteral("OSCINPUTPORT"), kDefaultOscPort).toInt();
    return port > 0 && port <= 65535 ? quint16(port) : kDefaultOscPort;
}

void stopEditor(ProcessActivity &activity)
{
    {
        OSCPort port(QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost), editorOscPort());
        port.send(new OSCMessage(QStringLiteral("/kovra/system/exit")));
        // The test comes before each sleep, so an editor that is already gone costs no wait. After
        // 21 positive tests and as many sleeps, about 2.1 s, the editor is killed. The calling
        // thread is blocked meanwhile.
        for (int sleeps = 0; checkProcess(activity);) {
            QThread::msleep(100);
            if (++sleeps >= kStopTests) {
                killEditor(QFileInfo(activity.executablePath).fileName());
                break;
            }
        }
    }
}

} // namespace kovra::observer
