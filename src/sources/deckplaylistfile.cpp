#include "sources/deckplaylistfile.h"

#include <QDataStream>
#include <QFile>
#include <QUuid>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/savefile.h"
#include "core/streamcount.h"
#include "sources/decksource.h"
#include "sources/sourcesfactory.h"

namespace {

// An entry takes at least its type and the length of its key.
constexpr qint64 kMinEntryBytes = 8;

// The source an entry names, as the deck may take it: one another group
// holds is replaced by a new source of its kind.
AreaSource *entrySource(SourcesFactory *factory, const DeckSource *deck, int type, const QString &key)
{
    if (type == AreaSource::TypeDeck || type == AreaSource::TypeMixer) {
        kWarn() << "The playlist file names the group" << key << ", which a deck cannot hold";
        return nullptr;
    }
    const QString name = AreaSource::sourceNameFromKey(key);
    AreaSource *s = factory->createSource(type, name, AreaSource::sourceIdFromKey(key));
    if (!s)
        return nullptr;
    const AreaSource *holder = s->ownerGroup();
    if (holder && holder != deck) {
        // Taking it over would leave it in the other group's playlist.
        kMsg() << "Creating clone of source:" + s->name();
        s = factory->createSource(type, name, QUuid::createUuid().toString());
    }
    return s;
}

} // namespace

QByteArray DeckPlaylistFile::toBytes(const DeckSource *deck)
{
    const QList<AreaSource *> clips = deck ? deck->sources() : QList<AreaSource *>();
    if (clips.isEmpty())
        return {};
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    out << magic() << qint32(kVersion) << qint32(clips.size());
    for (const AreaSource *clip : clips) {
        out << qint32(clip->sourceType()) << clip->key();
        clip->store(out);
    }
    out << qint32(deck->sourceType()) << deck->id();
    deck->store(out);
    return bytes;
}

bool DeckPlaylistFile::save(const DeckSource *deck, const QString &path)
{
    const QByteArray bytes = toBytes(deck);
    if (bytes.isEmpty())
        return false;
    QString why;
    if (!kovra::saveWhole(path, bytes, &why)) {
        kWarn() << "The playlist file" << path << "is not written:" << why;
        return false;
    }
    return true;
}

int DeckPlaylistFile::load(DeckSource *deck, SourcesFactory *factory, const QByteArray &bytes)
{
    if (!deck || !factory)
        return 0;
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    QString head;
    in >> head;
    if (in.status() != QDataStream::Ok || head != magic()) {
        kWarn() << "It is not a playlist file: its magic is wrong";
        return 0;
    }
    qint32 version = 0;
    in >> version;
    quint32 count = 0;
    if (in.status() != QDataStream::Ok || !kovra::readCount(in, count, kMinEntryBytes)) {
        kWarn() << "The playlist file's clip count does not fit the file";
        return 0;
    }
    QList<AreaSource *> loaded;
    for (quint32 i = 0; i < count; ++i) {
        qint32 type = 0;
        QString key;
        in >> type >> key;
        if (in.status() != QDataStream::Ok) {
            kWarn() << "The playlist file ends early, at entry" << i + 1 << "of" << count;
            break;
        }
        const QList<AreaSource *> before = factory->sources();
        AreaSource *s = entrySource(factory, deck, type, key);
        if (!s) {
            // Records carry no length: nothing after this one can be found.
            kWarn() << "The playlist file's entry" << key << "of type" << type
                    << "cannot be read; the clips before it are loaded";
            break;
        }
        const bool fresh = !before.contains(s);
        s->restore(in, version);
        if (in.status() != QDataStream::Ok) {
            kWarn() << "The playlist file's entry" << key << "is damaged; the clips before it are loaded";
            if (fresh) {
                factory->removeSource(s);
                s->deleteLater();
            }
            break;
        }
        loaded << s;
    }
    if (loaded.isEmpty())
        return 0;
    // Held across the change, so that a clip of this deck named again by the
    // file is not freed between leaving the playlist and coming back.
    for (AreaSource *s : qAsConst(loaded))
        s->addReference();
    deck->clearPlaylist();
    for (AreaSource *s : qAsConst(loaded)) {
        if (!s->isLoaded())
            s->load();
        deck->addSource(s);
    }
    for (AreaSource *s : qAsConst(loaded))
        s->release();
    return loaded.size();
}

int DeckPlaylistFile::loadFile(DeckSource *deck, SourcesFactory *factory, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        kWarn() << "The playlist file" << path << "cannot be read:" << file.errorString();
        return -1;
    }
    return load(deck, factory, file.readAll());
}
