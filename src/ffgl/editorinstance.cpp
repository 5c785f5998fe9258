#include "ffgl/editorinstance.h"

#include "ffgl/renderdata.h"
#include "ffgl/windowraise.h"
#include "platform/instanceguard.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <csignal>
#include <cerrno>

namespace {

struct Edition
{
    const char *program;
    const char *settings;
};
// The reduced edition wins over the full one, the full one over the largest.
constexpr Edition kEditions[] = {{"Kovra2Tobre", "Kovra2Tobre"}, {"Kovra2Dravo", "Kovra2Dravo"}, {"Kovra2Quimb", "Kovra2Quimb"}};

// How often the key's editors are looked for; an editor started by hand is
// read from at most this long after it took the key.
constexpr int kFollowMs = 500;

bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

void KovraCore::findEditor()
{
    for (const Edition &e : kEditions) {
        const QFileInfo file(m_installFolder + QLatin1Char('/') + QLatin1String(e.program));
        if (file.exists()) {
            m_editorPath = file.absoluteFilePath();
            m_settingsApplication = QLatin1String(e.settings);
            qDebug().noquote() << QStringLiteral("%1 Editor is found: %2").arg(QLatin1String(e.program), m_editorPath);
            return;
        }
    }
    const QString dravo = QSettings(QStringLiteral("TALVENIR"), QStringLiteral("Kovra2Dravo")).value("editor").toString();
    if (!dravo.isEmpty() && QFileInfo::exists(dravo)) {
        m_editorPath = dravo;
        m_settingsApplication = QStringLiteral("Kovra2Dravo");
        return;
    }
    QSettings tobre(QStringLiteral("TALVENIR"), QStringLiteral("Kovra2Tobre"));
    m_settingsApplication = QStringLiteral("Kovra2Tobre");
    if (tobre.contains(QStringLiteral("editor"))) {
        m_editorPath = tobre.value(QStringLiteral("editor")).toString();
        return;
    }
    // No window system of the host's to borrow: a box of its own, not waited for.
    QProcess::startDetached(QStringLiteral("xmessage"),
                            {QStringLiteral("-title"), QStringLiteral(" initialize"), QStringLiteral("-center"),
                             QStringLiteral("Talvenir  Editor not found.\nMay need to reinstall .")});
    qDebug() << "Kovra2 Editor not found";
}

EditorInstance::EditorInstance(const QString &key, KovraCore *core)
    : QObject(core), m_core(core), m_scene(new RenderData(key)), m_key(key),
      // Once: without XDG_RUNTIME_DIR each look-up of the folder warns.
      m_lockPath(kovra::platform::instanceLockPath(QStringLiteral("KV2_") + key))
{
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &EditorInstance::followEditors);
    m_follow.start();
    followEditors();
}

EditorInstance::~EditorInstance()
{
    m_follow.stop();
    qDebug().noquote() << QStringLiteral("Editor project %1 is destroying...").arg(m_key);
    m_scene->stopReceiving();
    closeEditor();
    delete m_scene;
}

void EditorInstance::startEditor(EditorMode mode)
{
    qDebug() << "StartEditor start";
    if (m_pid >= 0) {
        raiseWindowOfProcess(m_pid);
        return;
    }
    // An editor of the key that runs already is the one: a second would
    // only find the key taken (and a load run would write its project).
    followEditors();
    if (m_otherPid > 0) {
        raiseWindowOfProcess(m_otherPid);
        return;
    }
    const QString path = m_core->editorPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (m_process)
        closeEditor();
    m_process = new QProcess(this);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus) { editorFinished(code); });
    m_process->setWorkingDirectory(QFileInfo(path).absolutePath());
    // The host's own output is not ours to fill; the editor keeps its log anyway.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // An argument list, never a command line: the key reaches the editor as one word.
    m_process->start(path, {mode == EditorMode::Load ? QStringLiteral("--agent-load") : QStringLiteral("--agent"), m_key},
                     QIODevice::ReadWrite);
    if (m_process->waitForStarted(5000))
        m_pid = m_process->processId();
    m_scene->startReceiving();
    qDebug() << "StartEditor end";
}

void EditorInstance::closeEditor()
{
    m_scene->stopReceiving();
    if (!m_process)
        return;
    qDebug() << "Closing editor...";
    m_process->blockSignals(true);
    m_process->disconnect(this);
    m_process->terminate();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
    m_process->close();
    m_process->blockSignals(false);
    m_process->deleteLater();
    m_process = nullptr;
    m_pid = -1;
    qDebug() << "Close editor end";
}

void EditorInstance::editorFinished(int)
{
    qDebug() << "Editor finishing";
    if (!m_process)
        return;
    m_process->disconnect(this);
    m_process->blockSignals(true);
    m_process->close();
    m_process->deleteLater();
    m_process = nullptr;
    m_pid = -1;
    // Another editor of the key may still be sending.
    followEditors();
    qDebug() << "Editor finished";
}

bool EditorInstance::isEditorAlive() const
{
    return processRuns(m_pid) || processRuns(m_otherPid);
}

void EditorInstance::followEditors()
{
    const qint64 holder = kovra::platform::instanceHolder(m_lockPath, m_key);
    const qint64 other = holder > 0 && holder != m_pid ? holder : -1;
    if (other != m_otherPid.exchange(other) && other > 0)
        qDebug().noquote() << QStringLiteral("Editor of %1 found running: %2").arg(m_key).arg(other);
    // Scenes are uploaded in the core's context, made with the first frame.
    const bool wanted = m_process || (other > 0 && m_core->hasCoreGLContext());
    if (wanted && !m_scene->isReceiving())
        m_scene->startReceiving();
    else if (!wanted && m_scene->isReceiving())
        m_scene->stopReceiving();
}
