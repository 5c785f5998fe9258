// Autosave files and the backups they leave after a crash.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/msglog.h"
#include "core/savefile.h"
#include "project/project.h"

bool Project::isAutosaveName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".kva.autosave"));
}

QString Project::autosaveFolder()
{
    const QStringList data = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
    return (data.isEmpty() ? QDir::homePath() : data.first()) + QStringLiteral("/autosave/");
}

// An existing project file gets its backup beside it; an untitled project, or a path that is no
// file, gets a dated name in the data folder, which is created on the way.
QString Project::autosaveFileName(const QString &projectFile, bool forceDataFolder) const
{
    const QFileInfo info(projectFile);
    if (forceDataFolder || !info.isFile()) {
        const QString folder = autosaveFolder();
        QDir().mkpath(folder);
        return QStringLiteral("%1/%2.kva.autosave")
            .arg(folder, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")));
    }
    // /shows/a.kva gives /shows/.a.kva.autosave. Both values go in by one arg() call, so a %2
    // within the folder path is not replaced.
    return QStringLiteral("%1/.%2.autosave").arg(info.absolutePath(), info.fileName());
}

// Derives the name from the loaded file name and m_untitled, so both must be up to date before the
// call. The old backup is deleted first.
void Project::renewAutosaveFile()
{
    if (!m_autosaveFile.isEmpty())
        QFile::remove(m_autosaveFile);
    m_autosaveFile = autosaveFileName(loadedFileName(), m_untitled);
}

QString Project::askUseAutosavedBackup(const QString &path)
{
    if (m_backupRestoreDisabled)
        return QString();
    const QString backup = autosaveFileName(path, false);
    if (!QFileInfo(backup).isFile())
        return QString();
    kMsg() << "Found an auto-saved backup file:" << backup;
    // The prompt may be unset, and calling an empty std::function throws; without a prompt the
    // answer is no.
    if (!m_backupPrompts.useBackup || !m_backupPrompts.useBackup(backup))
        return QString();
    kMsg() << "Use auto-saved the project file...";
    return backup;
}
bool Project::writeAutosave()
{
    // Written beside and renamed into place: a crash or a failed write keeps
    // the previous backup whole.
    QSaveFile file(m_autosaveFile);
    // Filled by whichever step fails, the open or the write, for the one warning below.
    QString why;
    if (!kovra::openForReplacing(&file)) {
        why = file.errorString();
    } else if (kovra::writeWhole(
                   &file,
                   [this](QDataStream &out) {
                       out << QStringLiteral("KVAP2") << quint32(kNewProjectVersion);
                       save(out, false);
                   },
                   &why)) {
        return true;
    }
    kWarn() << "Autosave failed:" << m_autosaveFile << why;
    return false;
}

bool Project::restoreAutosavedBackups()
{
    if (m_backupRestoreDisabled)
        return false;
    // Only backups: other files of the folder are neither offered nor deleted.
    QList<QFileInfo> backups;
    // Hidden files are included because a backup written beside its project starts with a dot.
    const QFileInfoList files = QDir(autosaveFolder()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &f : files)
        if (isAutosaveName(f.fileName()))
            backups << f;
    if (backups.isEmpty() || !m_backupPrompts.chooseBackup)
        return false;
    const QString chosen = m_backupPrompts.chooseBackup(backups);
    // The chosen backup is removed below only after it loaded, so a failed load leaves it on disk
    // for another try.
    if (chosen.isEmpty() || !load(chosen, false))
        return false;
    // The restored project counts as untitled, which makes renewAutosaveFile() pick a fresh dated
    // name in the data folder.
    m_untitled = true;
    setLoadedFileName(m_projectFolder + QLatin1Char('/'));
    setCaption(QStringLiteral("new"));
    renewAutosaveFile();
    QFile::remove(chosen);
    return true;
}

bool Project::autosaveAllowed() const
{
    if (!m_autosaveEnabled || m_autosaveFile.isEmpty())
        return false;
    // A network slave mirrors its master's project: its backup is the master's.
    const PropertyGroup *machine = m_properties.group(QUuid());
    const bool networkOn = machine && machine->values.value(QStringLiteral("NETWORK_ENABLE")).toBool();
    const bool master = m_properties.current()->values.value(QStringLiteral("NETWORK_MASTER")).toBool();
    // Only network on without master refuses. A missing group or key reads as false, so a project
    // without network settings may autosave.
    return !networkOn || master;
}

