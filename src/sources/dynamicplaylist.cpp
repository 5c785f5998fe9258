// A deck following a text file of clips: the file is read again when its
// modification time changes, the clips still listed keep their state and
// new files become sources.
#include "sources/dynamicplaylist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QTextStream>
#include <QTimer>

#include "core/msglog.h"
#include "sources/audiosourceffmpeg.h"
#include "sources/decksource.h"
#include "sources/decksync.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"

namespace kovra {

constexpr double kDefaultImageSeconds = 10.0;

namespace {

// Splits a line into type, optional parameter and path. Without a bar the whole line is a movie
// path. "i|5000|a.png" gives type I, parameter 5000 and a.png inside the folder. One field, or
// more than three, makes the line malformed.
bool parseEntry(const QString &line, const QString &folder, PlaylistLine &out)
{
    out = PlaylistLine();
    if (!line.contains(QLatin1Char('|'))) {
        out.type = QStringLiteral("V");
        out.path = line;
    } else {
        // Empty fields are skipped, so "I||a.png" counts as two fields and has no parameter.
        const QStringList parts = line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (parts.size() == 2) {
            out.type = parts.at(0).toUpper();
            out.path = parts.at(1);
        } else if (parts.size() == 3) {
            out.type = parts.at(0).toUpper();
            out.parameter = parts.at(1);
            out.hasParameter = true;
            out.path = parts.at(2);
        } else {
            return false;
        }
    }
    // Paths of unknown types stay as written, since they need not name a file.
    if (out.sourceType() != 0)
        out.path = QDir::cleanPath(QDir(folder).absoluteFilePath(out.path));
    return true;
}

} // namespace

int PlaylistLine::sourceType() const
{
    if (type == QLatin1String("V"))
        return MovieSourceFFmpeg::kSourceType;
    if (type == QLatin1String("I"))
        return AreaSource::TypeImage;
    if (type == QLatin1String("A"))
        return AudioSourceFFmpeg::kSourceType;
    return 0;
}

QString dynamicPlaylistSection(int number)
{
    return QStringLiteral("DECK%1").arg(number + 1);
}

QList<PlaylistLine> dynamicPlaylistLines(const QString &text, const QString &section, const QString &folder)
{
    QList<PlaylistLine> common;
    QList<PlaylistLine> own;
    bool headerSeen = false;
    bool inOwn = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Lines before the first header serve every deck, and only them.
            if (!headerSeen && !common.isEmpty())
                return common;
            headerSeen = true;
            // The brackets, outer blanks and case are dropped before comparing: "[ deck1 ]"
            // matches DECK1. The section passed in must already be upper case. A header that
            // appears twice adds to the same list.
            inOwn = line.mid(1).remove(QLatin1Char(']')).trimmed().toUpper() == section;
            continue;
        }
        PlaylistLine entry;
        if (!parseEntry(line, folder, entry))
            continue;
        if (!headerSeen)
            common << entry;
        else if (inOwn)
            own << entry;
    }
    // Once a header was seen, common is empty here, as otherwise the loop would have returned at
    // that header.
    return headerSeen ? own : common;
}

} // namespace kovra

using kovra::PlaylistLine;

void DeckSource::setDynamicPlaylist(const QString &path)
{
    if (DeckSyncDevice::networkSlave()) {
        // A slave plays what its master sends.
        m_playlistPath.clear();
        m_pollTimer->stop();
        return;
    }
    if (path == m_playlistPath)
        return;
    m_playlistPath = path;
    if (path.isEmpty())
        m_pollTimer->stop();
    else
        m_pollTimer->start();
    // An invalid time differs from that of any existing file, so the new file is read even if the
    // previous one had been loaded and has the same modification time.
    m_playlistTime = QDateTime();
    // With an empty path this returns at once, and the deck keeps its present clips.
    fetchDynamicPlaylist();
}

void DeckSource::pollDynamicPlaylist()
{
    // A playing deck reads the file when its clip stops.
    if (!isPlaying())
        fetchDynamicPlaylist();
}

void DeckSource::fetchDynamicPlaylist()
{
    if (m_playlistPath.isEmpty() || DeckSyncDevice::networkSlave())
        return;
    const QFileInfo info(m_playlistPath);
    // Taken before the file is opened: a write that lands during the reading shows up as a newer
    // time at the next call.
    const QDateTime modified = info.lastModified();
    if (m_playlistLoaded && modified == m_playlistTime)
        return;
    QFile file(m_playlistPath);
    // Nothing has been changed yet, so a file that cannot be opened leaves the clips and the
    // remembered time alone, and the next call tries again.
    if (!file.open(QIODevice::ReadOnly))
        return;

    QList<AreaSource *> dropped;
    {
        QMutexLocker lock(m_mutex);
        // The current clip is remembered by its source, because its index may differ in the new
        // list.
        AreaSource *remembered = clipAt(m_current);
        m_playlistTime = modified;
        QTextStream in(&file);
        const QString text = in.readAll();
        QList<PlaylistLine> lines;
        for (const PlaylistLine &l :
             kovra::dynamicPlaylistLines(text, kovra::dynamicPlaylistSection(m_number), info.absolutePath())) {
            if (l.sourceType() != 0 && !QFileInfo::exists(l.path)) {
                kMsg() << "Skip not founded file:" + l.path;
                continue;
            }
            lines << l;
        }

        // Each clip keeps the last line naming it; one file may be listed twice.
        QMultiHash<QString, int> byName;
        for (int i = 0; i < lines.size(); ++i)
            byName.insert(lines.at(i).path.toUpper(), i);
        // Holds for each line the index of the old clip that serves it, or -1 when a new source is
        // needed.
        QVector<int> matched(lines.size(), -1);
        for (int j = 0; j < m_playlist.size(); ++j) {
            // Clips are matched by name without regard to case; the type and parameter of the line
            // play no part.
            const auto it = byName.find(m_playlist.at(j).source->name().toUpper());
            if (it == byName.end()) {
                dropped << m_playlist.at(j).source;
                continue;
            }
            matched[it.value()] = j;
            // A line serves one clip only. A second clip of the same file takes the next line
            // left, or is dropped when there is none.
            byName.erase(it);
        }
        // Set before the loop, which clears it again when a file turns out to be unreadable.
        m_playlistLoaded = true;

        QList<DeckEntry> fresh;
        QList<AreaSource *> created;
        for (int i = 0; i < lines.size(); ++i) {
            const PlaylistLine &l = lines.at(i);
            AreaSource *s = nullptr;
            if (matched.at(i) >= 0) {
                // The whole old entry is carried over, which is how a clip still listed keeps its
                // source and state.
                fresh << m_playlist.at(matched.at(i));
                s = fresh.last().source;
            } else {
                if (!QFileInfo(l.path).isReadable()) {
                    // Tried again at the next call, even for an unchanged file.
                    m_playlistLoaded = false;
                    continue;
                }
                SourcesFactory *f = factory();
                if (l.sourceType() == 0 || !f)
                    continue;
                s = f->createAndLoad(l.sourceType(), l.path, QString());
                if (!s)
                    continue;
                takeClip(s);
                fresh << DeckEntry{s->id(), s};
                created << s;
            }
            // This runs for kept clips too, so an edited time takes effect on reload. The
            // parameter is in milliseconds: "2500" gives 2.5 seconds, no parameter gives 10, and
            // text that is no number leaves the duration alone.
            if (l.type == QLatin1String("I")) {
                bool ok = true;
                const qint64 ms =
                    l.hasParameter ? l.parameter.toLongLong(&ok) : qint64(kovra::kDefaultImageSeconds * 1000);
                if (ok)
                    s->setDuration(double(ms) / 1000.0);
            }
        }
        {
            // The render lock is taken inside the deck mutex and held just for the swap, so
            // sources are created without it. Code that needs both locks must take them in this
            // order to avoid a deadlock.
            QMutexLocker render(renderLock());
            m_playlist = fresh;
            const int at = indexOfSource(remembered);
            // If the clip moved from index 1 to 3, the current index becomes 3. If it is gone the
            // first clip takes over, and an empty list gives -1.
            m_current = at >= 0 ? at : (m_playlist.isEmpty() ? -1 : 0);
            // Indexes of the old list name nothing in the new one.
            m_forcedNext = -1;
        }
        for (AreaSource *s : qAsConst(created))
            connectClip(s);
        for (AreaSource *s : qAsConst(dropped)) {
            // A source can still be in the new list through another entry; its connections and
            // owner must then stay.
            if (indexOfSource(s) < 0) {
                disconnect(s, nullptr, this, nullptr);
                s->setOwnerGroup(nullptr);
            }
        }
        recomputeTimes();
    }
    // Sent after the block above has released its hold on the deck mutex, and before the dropped
    // clips lose their references.
    emit sourcesListChanged();
    // Outside the deck mutex: a last reference may wait for a decoder thread.
    for (AreaSource *s : qAsConst(dropped))
        releaseClip(s, 1);
}
