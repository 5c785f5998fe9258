// Finding media files that moved: replacement pairs, rules and searches.
#include "project/lostmedia.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHostInfo>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "core/networknode.h"
#include "project/project.h"
#include "project/projectsources.h"

namespace kovra {

ReplacePairs &replacementRules()
{
    // One list serves the whole process and is built on the first call. LostMediaResolverDialog
    // appends to it through the returned reference, and findWithRules reads it.
    static ReplacePairs rules;
    return rules;
}

QString applyReplacePairs(const QString &path, const ReplacePairs &pairs)
{
    for (const auto &pair : pairs) {
        // An empty target occurs in any path, so it is passed over rather than replaced.
        if (pair.first.isEmpty() || !path.contains(pair.first, Qt::CaseSensitive))
            continue;
        // With the pair ("/old", "/new"), "/old/a.mov" becomes the candidate "/new/a.mov".
        QString candidate = path;
        candidate.replace(pair.first, pair.second, Qt::CaseInsensitive);
        // Tested before the file check, which would reject this text and go on to the next pair.
        // The whole candidate has to equal it; the same text inside a longer path does not cancel.
        if (candidate == QLatin1String("_CANCEL_"))
            return candidate;
        const QFileInfo info(candidate);
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return QString();
}

QString findRecursively(const QString &folder, const QString &fileName)
{
    // A rule whose folder has gone simply gives no hit.
    if (folder.isEmpty() || fileName.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString hit = it.next();
        // The comparison minds case and covers the full name, so "A.mov" does not answer for
        // "a.mov". Of several files with that name, the one the iterator reaches first is taken.
        if (it.fileName() == fileName)
            return QFileInfo(hit).absoluteFilePath();
    }
    return QString();
}

// Prefix rules are tried in list order as they are met. The "*" folders are only collected, so the
// slow recursive walks start when no prefix rule has given a file.
QString findWithRules(const QString &path, const ReplacePairs &rules)
{
    const QFileInfo missing(path);
    // The dialog stores its prefixes with native separators, so the folder is brought to the same
    // form before they are compared.
    const QString folder = QDir::toNativeSeparators(missing.path());
    const QString name = missing.fileName();
    QStringList searchFolders;
    for (const auto &rule : rules) {
        if (rule.first == QLatin1String("*")) {
            searchFolders << rule.second;
            continue;
        }
        if (rule.first.isEmpty() || !folder.startsWith(rule.first, Qt::CaseSensitive))
            continue;
        // Only the folder is rewritten; the file name is joined afterwards and stays as it was.
        // With ("/old", "/new"), "/old/a/x.mov" gives the folder "/new/a" and the file
        // "/new/a/x.mov".
        QString candidate = folder;
        candidate.replace(rule.first, rule.second, Qt::CaseInsensitive);
        const QFileInfo file(QDir(candidate), name);
        if (file.isFile())
            return file.absoluteFilePath();
    }
    for (const QString &search : qAsConst(searchFolders)) {
        const QString hit = findRecursively(search, name);
        if (!hit.isEmpty())
            return hit;
    }
    return QString();
}

ReplacePairs readReplacePairs(const QByteArray &bytes)
{
    ReplacePairs pairs;
    if (bytes.isEmpty())
        return pairs;
    QDataStream in(bytes);
    // Has to precede the first read and match the pinning in writeReplacePairs, so that both sides
    // agree on the encoding.
    pinStreamVersion(in);
    quint32 count = 0;
    // Two strings of at least their 4-byte length each.
    if (!readCount(in, count, 8)) {
        kWarn() << "MEDIASREPLACE is damaged: count" << count << "does not fit its" << bytes.size() << "bytes";
        return pairs;
    }
    for (quint32 i = 0; i < count; ++i) {
        QString target, replacement;
        in >> target >> replacement;
        if (in.status() != QDataStream::Ok) {
            kWarn() << "MEDIASREPLACE is damaged after" << i << "pairs";
            return ReplacePairs();
        }
        pairs.append({target, replacement});
    }
    return pairs;
}

QByteArray writeReplacePairs(const ReplacePairs &pairs)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    // The cast fixes the count at four bytes, as readReplacePairs expects. An empty list is
    // written as a bare count of zero.
    out << quint32(pairs.size());
    for (const auto &pair : pairs)
        out << pair.first << pair.second;
    return bytes;
}

ReplacePairs slavePlaceholders(const QString &nodeName, const QString &ip4)
{
    // The dot is kept: an address ending in ".17" gives ".17", and text without a dot gives an
    // empty string.
    const int dot = ip4.lastIndexOf(QLatin1Char('.'));
    return {{QStringLiteral("@node@"), nodeName},
            {QStringLiteral("@ip4@"), ip4},
            {QStringLiteral("@ipNode@"), dot < 0 ? QString() : ip4.mid(dot)}};
}

} // namespace kovra

// Returns true when the path exists or has been replaced, false when the file is given up; path is
// changed only on success. A network slave takes the route through resolveOnSlave, while other
// projects use the learnt rules and then the prompt.
bool Project::resolveMissingMedia(QString &path, AreaSource *source)
{
    if (QFileInfo::exists(path))
        return true;
    if (isNetworkEnabled() && !isNetworkMaster())
        return resolveOnSlave(path, source);
    QString found = kovra::findWithRules(path, kovra::replacementRules());
    // Ends when a file is found, the user declines or no prompt is set.
    while (found.isEmpty()) {
        if (!m_askForMedia)
            return false;
        bool accepted = false;
        const QString chosen = m_askForMedia(path, &accepted);
        if (!accepted)
            return false;
        // An accepted answer may be empty. The rules are then tried once more, and if they give
        // nothing the user is asked again.
        found = chosen.isEmpty() ? kovra::findWithRules(path, kovra::replacementRules()) : chosen;
    }
    kMsg() << "Use the new file " << found << " instead of " << path;
    const auto &relink = kovra::projectSourcesHooks().relink;
    // The hook may answer with a different path, so its result is what ends up in path.
    if (source && relink)
        found = relink(source, found);
    path = found;
    return true;
}

// A slave asks nobody: the master's pairs and the placeholders, else the
// path waits in the lost-files table for the master's answer.
bool Project::resolveOnSlave(QString &path, AreaSource *source)
{
    const PropertyGroup *group = m_properties.current();
    // Without a current group the bytes are empty, which reads as no pairs.
    kovra::ReplacePairs pairs =
        kovra::readReplacePairs(group ? group->datas.value(QStringLiteral("MEDIASREPLACE")) : QByteArray());
    const kovra::NetworkNode *network = kovra::NetworkNode::instance();
    // Appended after the master's pairs, so those get the first try.
    pairs += kovra::slavePlaceholders(networkNodeName(), network ? network->hostAddressText() : QString());
    qDebug() << "replace pairs:" << pairs.size() << " in prp grp:" << (group ? group->id : QUuid());
    for (const auto &pair : qAsConst(pairs))
        qDebug() << "replace pair:" << pair.first << " to " << pair.second;
    const QString result = kovra::applyReplacePairs(path, pairs);
    // A cancel ends the matter here, before the path could be recorded as lost.
    if (result == QLatin1String("_CANCEL_"))
        return false;
    if (!result.isEmpty()) {
        kMsg() << "Use the new file " << result << " instead of " << path;
        path = result;
        return true;
    }
    const auto &recordLost = kovra::projectSourcesHooks().recordLost;
    if (source && recordLost)
        recordLost(source, path);
    return false;
}

QString Project::networkNodeName() const
{
    // The property holds a streamed string; absent, the host's name.
    const PropertyGroup *group = m_properties.current();
    if (group && group->datas.contains(QStringLiteral("NETWORK_NAME"))) {
        QDataStream in(group->datas.value(QStringLiteral("NETWORK_NAME")));
        kovra::pinStreamVersion(in);
        QString name;
        in >> name;
        // A name that fails to decode is dropped in favour of the host's name.
        if (in.status() == QDataStream::Ok)
            return name;
    }
    return QHostInfo::localHostName();
}
