/*
 * Test doubles for sources, decks, sync devices and sync items, driven by plain public fields,
 * plus two guards for process-wide state. A device registers itself on construction, a source gets
 * an item on it through attachSyncDevice(), and a SpyItem on another device stores the packets
 * that reach it. LogCapture and HostScope replace the message handler and the sources host for as
 * long as they live.
 */
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "sources/syncdevicebase.h"
#include "sources/syncitembase.h"
#include "sources/areasource.h"
#include "sources/decksource.h"
#include "sources/sourceshost.h"
#include <vector>

class WorkContext;

namespace kovra::test {

// A plain source kind whose loading the test drives.
class TestSource : public AreaSource
{
public:
    TestSource(WorkContext *context, const QString &name, const QString &id, int type = 8)
        : AreaSource(context, name, id), type(type) {}
    int sourceType() const override { return type; }
    QString displayName() const override { return name(); }
    QString typeName() const override { return QStringLiteral("Test"); }
    QList<Parameter *> parameters() override { return playbackParameters(); }
    bool isLoaded() const override { return loaded; }
    bool isLoading() const override { return loading; }
    bool isLoadFailed() const override { return failed; }
    // Counts the call and, with finishAtOnce, is loaded on return. Otherwise the source stays in
    // the loading state until the test changes the flags itself.
    void load() override
    {
        AreaSource::load();
        ++loads;
        if (finishAtOnce)
            loaded = true;
        else
            loading = true;
    }
    // Counts the call and leaves `loaded` as it is, so a test that needs an unloaded source clears
    // the flag itself.
    void unload() override { ++unloads; }

    int type;
    bool loaded = false, loading = false, failed = false, finishAtOnce = true;
    int loads = 0, unloads = 0;
};

// A deck whose current clip and clip change the test sets.
class SyncTestDeck : public DeckSource
{
public:
    using DeckSource::DeckSource;
    QString displayName() const override { return name(); }
    QString typeName() const override { return QStringLiteral("Deck"); }
    AreaSource *currentSource() const override { return current; }
    AreaSource *nextSource() const override { return nullptr; }
    float crossfadeProgress() const override { return 0; }
    float deckFaderValue() const override { return 1; }
    int levelMode() const override { return 0; }
    bool willChangeClip() const override { return changes; }

    AreaSource *current = nullptr;
    bool changes = false;
};

// A registered device on a channel that allows every claim.
class TestSyncDevice : public SyncDeviceBase
{
public:
    TestSyncDevice(int channel, bool enabled, bool master)
    {
        setChannel(channel);
        setEnabled(enabled);
        setMaster(master);
        // Comes last, so that channel, enabled and master are already set when the device joins.
        registerDevice();
    }
    bool mayBecomeMaster() const override { return true; }
    bool mayYieldToOther() const override { return true; }
    bool mayLoseMaster() const override { return true; }
};

// Records the packets its device hands it.
class SpyItem : public SyncItemBase
{
public:
    explicit SpyItem(SyncDeviceBase *device, int sub = 0) : SyncItemBase(device) { setSubItem(sub); }
    void processPacket(const SyncPacket &packet) override { packets.push_back(packet); }
    // Leaves ticks out unless asked, so that a test can compare the exact list: START, TICK, STOP
    // gives START, STOP.
    std::vector<int> commands(bool withTicks = false) const
    {
        std::vector<int> out;
        for (const SyncPacket &p : packets)
            if (withTicks || p.command != SyncPacket::TICK)
                out.push_back(p.command);
        return out;
    }
    std::vector<SyncPacket> packets;
};

// Bytes that `write` puts on a pinned data stream.
QByteArray streamBytes(const std::function<void(QDataStream &)> &write);

// Messages of the program while the guard lives.
struct LogCapture
{
    // Static because a Qt message handler is a plain function and cannot reach a guard object. All
    // guards share this list, so building a second one empties it for the first.
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    // Messages end here: the previous handler does not get them while the guard lives.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; }
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    bool contains(const QString &part) const { return count(part) > 0; }
    // Counts messages, not occurrences: one that holds `part` twice adds 1.
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &l : lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    QtMessageHandler m_previous;
};

// Installs a host for one test and restores an empty one afterwards.
struct HostScope
{
    explicit HostScope(const SourcesHost &host = SourcesHost()) { setSourcesHost(host); }
    ~HostScope() { setSourcesHost(SourcesHost()); }
};

} // namespace kovra::test
