/*
 * Turns a command line into the word one watchdog keeps or sends to another, finds the editor's
 * program file, and builds the names that let the watchdogs of one user find each other. The three
 * globals are only defined here; findEditor hands back its result and flag and writes none of
 * them.
 */
#include "observer/observervalues.h"

#include "core/msglog.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <unistd.h>

namespace kovra::observer {

QString editorExecutable;
bool quimbEdition = false;
QString pendingCommand;

CommandWord commandWordFrom(const QStringList &arguments)
{
    CommandWord word;
    // The first entry is the program name, so a list of one entry leaves both strings empty.
    if (arguments.size() < 2)
        return word;
    word.argument = arguments.at(1).toLower();
    const QString &a = word.argument;
    if (a == QLatin1String("installupdate"))
        word.kept = QStringLiteral("showupdate");
    else if (a == QLatin1String("show") || a == QLatin1String("start") || a == QLatin1String("stop")
             || a == QLatin1String("quit"))
        word.kept = a;
    else if (a == QLatin1String("init"))
        word.kept = QStringLiteral("quit");
    else if (a.startsWith(QLatin1String("cfgmc")))
        word.kept = arguments.mid(1).join(QLatin1Char(' '));
    // An unlisted word leaves `kept` empty. The "cfgmc" words keep their case and the rest of the
    // line: "CFGMC Left 2" gives the argument "cfgmc" and keeps "CFGMC Left 2".
    return word;
}

QString findEditor(const QString &applicationFolder, bool *quimb)
{
    const QString dravo = QDir::toNativeSeparators(applicationFolder + QStringLiteral("/Kovra2Dravo"));
    const QString quimbPath = QDir::toNativeSeparators(applicationFolder + QStringLiteral("/Kovra2Quimb"));
    *quimb = false;
    if (QFileInfo::exists(dravo))
        return dravo;
    if (QFileInfo::exists(quimbPath)) {
        *quimb = true;
        return quimbPath;
    }
    kWarn() << "Target application not found";
    return dravo;
}

QString instanceGuardName()
{
    // User id 1000 gives "KovraObserver-1000".
    return QString::fromLatin1(kStoreName) + QLatin1Char('-') + QString::number(::getuid());
}

QString ipcServerName()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QDir(QString::fromLocal8Bit(runtime)).filePath(QLatin1String(kIpcName));
    return QLatin1String(kIpcName);
}

} // namespace kovra::observer
