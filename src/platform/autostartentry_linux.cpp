/*
 * Writes, tests and deletes a desktop entry that starts a program at logon. Writing applies two
 * layers of escaping: execValue() quotes the program for the Exec key, then escapeValue() escapes
 * that text as a string value. check() undoes only the outer layer and compares the rest with a
 * newly quoted program, so both sides depend on the same execValue(). Nothing read from disk is
 * kept between calls.
 */
#include "platform/autostartentry.h"

#include "core/msglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kovra::platform {

namespace {

// Value text of a key: backslash escapes of the string type.
QString unescapeValue(const QString &raw)
{
    QString out;
    for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar n = raw.at(++i);
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        // A doubled backslash also ends here and gives one; an unknown escape loses its backslash
        // and keeps the character.
        default: out += n; break;
        }
    }
    return out;
}

QString escapeValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Gives the first value of the key in the [Desktop Entry] group, or an empty string when the file
// does not open or lacks the key. Other groups are skipped because they may hold an Exec key of
// their own.
QString keyValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            return unescapeValue(line.mid(eq + 1).trimmed());
    }
    return QString();
}

} // namespace

AutostartEntry::AutostartEntry(const QString &fileName, const QString &configDir)
    : m_fileName(fileName)
    , m_configDir(configDir)
{
}

QString AutostartEntry::path() const
{
    const QString config =
        m_configDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) : m_configDir;
    return config + QStringLiteral("/autostart/") + m_fileName;
}

QString AutostartEntry::execValue(const QString &program)
{
    // Quoted argument: '"', '`', '$' and '\' take a backslash; '%' is doubled
    // as a field code would start with it.
    QString quoted;
    for (const QChar c : program) {
        // For a folder named a$b this gives a\$b, which escapeValue() later turns into a\\$b in
        // the file.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool AutostartEntry::add(const QString &program) const
{
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).path())) {
        kWarn() << "Cannot make the autostart folder for" << file;
        return false;
    }
    // Both values go into one arg() call, which fills the places in a single pass; with chained
    // calls, a %2 inside the program's path would itself be replaced.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Kovra Observer\n"
                                        "Comment=Starts and watches KOVRA\nExec=%1\nPath=%2\n"
                                        "Terminal=false\nX-GNOME-Autostart-Delay=5\n")
                             .arg(escapeValue(execValue(program)),
                                  escapeValue(QFileInfo(program).absolutePath()));
    // QSaveFile replaces the entry only on commit(), so a failed write leaves an earlier entry
    // intact.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit()) {
        kWarn() << "Error saving the autostart entry:" << out.errorString();
        return false;
    }
    return true;
}

bool AutostartEntry::check(const QString &program) const
{
    return QFileInfo::exists(path()) && keyValue(path(), QStringLiteral("Exec")) == execValue(program);
}

bool AutostartEntry::remove() const
{
    QFile file(path());
    if (file.exists() && !file.remove()) {
        kWarn() << "Cannot remove the autostart entry:" << file.errorString();
        return false;
    }
    return true;
}

} // namespace kovra::platform
