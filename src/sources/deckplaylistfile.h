#pragma once
#include <QByteArray>
#include <QString>

class DeckSource;
class SourcesFactory;

// The playlist file of one deck (".kvl"): magic, version, the clips as the
// project's sources block holds them, then the deck's own record, which a
// load does not read back (the loading deck keeps its own settings).
class DeckPlaylistFile
{
public:
    static constexpr unsigned kVersion = 0x20301;
    static QString magic() { return QStringLiteral("KVAPL"); }

    // The file's bytes; empty for a deck without clips.
    static QByteArray toBytes(const DeckSource *deck);
    // Writes through a temporary file, so a failed write keeps the old file;
    // false (logged) when nothing was written.
    static bool save(const DeckSource *deck, const QString &path);

    // Replaces the deck's playlist by the clips of `bytes`, in file order, and
    // answers their number. A wrong magic or no clip leaves the deck as it
    // was (0). At an entry that cannot be read the load stops with the clips
    // made before it.
    static int load(DeckSource *deck, SourcesFactory *factory, const QByteArray &bytes);
    // load() of a file's content; -1 when it cannot be read.
    static int loadFile(DeckSource *deck, SourcesFactory *factory, const QString &path);
};
