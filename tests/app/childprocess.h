#pragma once
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

// The editor and the watchdog check for updates at start; in tests only at
// a closed port of this machine, never at the maker's server.
inline const QString kLoopbackUpdateHost = QStringLiteral("127.0.0.1:1");

// A home of its own for a child program: its settings, data folder (log,
// crash reports) and runtime folder (instance locks) live in a temporary folder.
struct ChildHome
{
    QTemporaryDir dir;

    ChildHome()
    {
        for (const char *sub : {"config", "data", "run"})
            QDir(dir.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        keepUpdatesOnLoopback();
    }

    // Again after a test replaced the settings file.
    void keepUpdatesOnLoopback() const
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue("UPDATE_HOST", kLoopbackUpdateHost);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    void start(QProcess &process, const QString &program, const QStringList &args) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(dir.path());
        process.start(program, args);
    }

    QString dataFolder(const QString &application) const
    {
        return dir.filePath("data/TALVENIR/" + application);
    }

    QString read(const QString &path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

    QString settingsFile() const { return dir.filePath("config/TALVENIR/Kovra2Dravo.conf"); }
    QString editorLog() const { return read(dataFolder("Kovra2Dravo") + "/kovra2_log.txt"); }

    // The editor's user settings as another process sees them now.
    QVariant setting(const QString &key) const
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        return settings.value(key);
    }
    bool hasSetting(const QString &key) const
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        return settings.contains(key);
    }
};
