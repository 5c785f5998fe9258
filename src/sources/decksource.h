#pragma once
#include <atomic>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <limits>

#include "sources/areasource.h"

class DeckSyncDevice;
class NetworkStubSyncDevice;
class QRecursiveMutex;
class QTimer;

// One clip of a deck's playlist.
struct DeckEntry
{
    QString id;
    AreaSource *source = nullptr;
    // Play position of the clip at which the crossfade into the next begins.
    qint64 crossfadeStart = std::numeric_limits<qint64>::max();
    // Start of the clip on the deck's time line.
    qint64 startTime = 0;
    bool selected = false;

    bool sameAs(const DeckEntry &other) const { return id == other.id || source == other.source; }
};

// A playlist of other sources shown as one source: one clip at a time, the
// next chosen by the finishing clip's end behaviour, crossfaded when the clip
// asks for it. Its sync device keeps decks of one channel on the same clip.
class DeckSource : public AreaSource, public SliceDeck
{
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 40;

    explicit DeckSource(WorkContext *context = nullptr, const QString &name = QString(),
                        const QString &id = QString());
    ~DeckSource() override;

    // Playlist.
    virtual void addSource(AreaSource *source);
    void insertSource(AreaSource *source, AreaSource *anchor, bool after);
    virtual void moveSource(AreaSource *source, AreaSource *anchor, bool after);
    virtual void removeSource(AreaSource *source);
    void detachSource(AreaSource *source);
    void clearPlaylist();
    virtual QList<AreaSource *> sources() const;
    int count() const { return m_playlist.size(); }
    int indexOfSource(const AreaSource *source) const;
    const QList<DeckEntry> &entries() const { return m_playlist; }
    QList<AreaSource *> selectedSources() const;
    void setSelectedSources(const QList<AreaSource *> &sources);

    // Playback.
    int currentIndex() const { return m_current; }
    int forcedNext() const { return m_forcedNext; }
    virtual AreaSource *currentSource() const;
    virtual AreaSource *nextSource() const;
    int nextIndex(int index) const;
    virtual bool willChangeClip() const;
    AreaSource *selectItem(int index, ActionReason::Type reason);
    void cueSource(AreaSource *source, ActionReason::Type reason);
    void switchToNext(ActionReason::Type reason);
    void stopAll(ActionReason::Type reason);
    void stopByMixer();
    bool isStoppedByMixer() const { return m_stopByMixer; }
    void pause(ActionReason::Type reason);
    void resume(ActionReason::Type reason);
    void playNext();
    void playPrevious();
    int currentSourceType() const;
    // Index of the timed clip playing at deck time t; its start in `start`.
    int clipAtTime(qint64 t, qint64 *start) const;
    void recomputeTimes(AreaSource *only = nullptr);
    qint64 totalDuration() const { return m_totalDuration; }
    // A clip with a Duration or a length of its own.
    static bool isFiniteClip(const AreaSource *clip);

    // Progress of the running crossfade, 0 for none.
    virtual float crossfadeProgress() const { return m_crossfadeValue; }
    virtual float deckFaderValue() const { return m_fader; }
    void setFader(float level);
    // 0: the fader scales opacity, otherwise the white level.
    virtual int levelMode() const { return m_faderMode; }
    const SliceDeck *sliceDeck() const override { return this; }
    const SliceSource *currentSliceSource() const override { return currentSource(); }
    const SliceSource *nextSliceSource() const override { return nextSource(); }

    // Settings.
    void setName(const QString &name);
    QString deckName() const { return m_deckName; }
    bool isAudioMuted() const { return m_audioMuted; }
    void setAudioMuted(bool muted);
    bool isHidden() const { return m_videoMuted; }
    void setVideoMuted(bool muted);
    bool isSolo() const { return m_solo; }
    void setSolo(bool solo);
    float volume() const { return m_volume; }
    void setVolume(float volume);
    // Silent: muted, or another deck is solo.
    bool isMuted() const;
    // Some deck of `context` is solo.
    static bool someDeckSolo(const WorkContext *context);

    // The decks of one context and whether one of them is solo.
    struct SoloGroup
    {
        QHash<const DeckSource *, bool> decks;
        std::atomic<bool> someSolo{false};
    };

    // Sync bus.
    DeckSyncDevice *syncDevice() const { return m_syncDevice; }
    NetworkStubSyncDevice *networkSyncDevice() const { return m_networkDevice; }
    void setSyncChannel(int channel);
    int syncChannel() const;
    virtual int deckNumber() const { return m_number; }
    void setNumber(int number);
    void claimSyncMaster();

    // Dynamic playlist: a text file listing the clips, followed while it
    // changes (read on setting, at each clip stop, and polled while stopped).
    static constexpr int kPlaylistPollMs = 60000;
    void setDynamicPlaylist(const QString &path);
    QString dynamicPlaylist() const { return m_playlistPath; }
    QTimer *playlistPollTimer() const { return m_pollTimer; }

    // Record: the base record, then the deck block with its clip references.
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;

    // Source kind.
    SyncItemBase *createSyncItem(SyncDeviceBase *device) override;
    bool isLoaded() const override { return true; }
    bool isLoading() const override { return false; }
    bool isLoadFailed() const override { return false; }
    void unload() override {}
    bool isGLReady() const override;
    QSize frameSize() const override;
    void behaviorAtEndChanged() override {}
    uint texture() const override;
    // Current clip, and the incoming one while crossfading, in the caller's
    // GL state; the current clip's alpha is scaled by `opacity`.
    void drawTexture(bool withBackground, double opacity);
    using AreaSource::drawTexture;
    int sourceType() const override { return TypeDeck; }
    bool isVerticallyFlipped() const override;
    bool isHorizontallyFlipped() const override;
    int agentId() const override;
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override;
    QString infoText() const override { return m_infoText; }
    void setInfoText(const QString &text) { m_infoText = text; }
    QString displayName() const override;
    QString typeName() const override { return QStringLiteral("Group of media (Deck)"); }
    void start(ActionReason::Type reason) override;
    void stop(ActionReason::Type reason) override;
    void goToAir(bool on) override { Q_UNUSED(on) }
    bool isPlaying() const override;
    int mediaKind() const override { return 0; }
    bool isSeekable() const override;
    qint64 playDuration() const override { return m_totalDuration; }
    qint64 position() const override;
    float fadeLevel() const override;

signals:
    void sourcesListChanged();
    void currentIndexChanged();
    void deckFaderChanged();
    void deckTypeChanged();
    void soloChanged();

public slots:
    void selfRemoveSource();
    void doNextSource(ActionReason::Type reason);
    void startedSource(ActionReason::Type reason);
    void fetchDynamicPlaylist();
    void doAnimation();
    void doVolumeChanged();

private:
    AreaSource *clipAt(int index) const;
    QMutex *renderLock() const;
    // f of the current clip, `none` without one.
    template <typename R, typename F> R ofCurrent(R none, F f) const
    {
        const AreaSource *c = clipAt(m_current);
        return c ? R(f(c)) : none;
    }
    bool syncSends() const;
    void sendSelectItem(int index);
    void takeClip(AreaSource *source);
    void connectClip(AreaSource *source);
    int removeEntries(AreaSource *source);
    // removeSource up to the release of its references, which it answers.
    int removeUnderLock(AreaSource *source);
    void releaseClip(AreaSource *source, int references);
    int entryIndex(const DeckEntry &entry) const;
    int stepFrom(int index) const;
    // Index of `clip` once the playlist changed; `fallback` when it left.
    int lookUpCurrent(AreaSource *clip, int fallback) const;
    void requestCanvasUpdate();
    // The clip that a stored reference names, cloned when another group
    // holds it; null when none is found.
    AreaSource *clipForReference(int reference);
    // Sets a restored playlist path once the project's sources have loaded.
    void followStoredPlaylist(const QString &path);
    void pollDynamicPlaylist();
    void announceAudioMute();
    void updateSoloState();
    bool someDeckSoloHere() const;

    QList<DeckEntry> m_playlist;
    qint64 m_totalDuration = 0;
    // Read by the clock thread for the slices' inputs; the list itself
    // changes under the render mutex.
    std::atomic<int> m_current{-1};
    int m_forcedNext = -1;
    QTimer *m_animationTimer = nullptr;
    QString m_deckName;
    QString m_infoText;
    bool m_audioMuted = false;
    bool m_videoMuted = false;
    bool m_solo = false;
    SoloGroup *m_soloGroup = nullptr;
    std::atomic<float> m_fader{1.0f};
    int m_faderMode = 0;
    float m_volume = 1.0f;
    bool m_stopByMixer = false;
    bool m_destroying = false;
    std::atomic<float> m_crossfadeValue{0.0f};
    int m_number = -1;
    DeckSyncDevice *m_syncDevice = nullptr;
    NetworkStubSyncDevice *m_networkDevice = nullptr;
    QRecursiveMutex *m_mutex = nullptr;
    QString m_playlistPath;
    bool m_playlistLoaded = false;
    QDateTime m_playlistTime;
    QTimer *m_pollTimer = nullptr;
    QMetaObject::Connection m_storedPlaylistLink;
};
