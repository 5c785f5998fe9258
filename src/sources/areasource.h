#pragma once
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QWaitCondition>
#include <atomic>
#include <memory>

#include "params/operatemodule.h"
#include "geometry/slicesource.h"
#include "sources/ratemeter.h"

class Area;
class Parameter;
class QDataStream;
class QMimeData;
class QOpenGLContext;
class DeckSource;
class QTimeLine;
class SelectorParameter;
class SourcesFactory;
class SyncItemBase;
class SyncDeviceBase;
class VSyncBasedClockController;
class WorkContext;

namespace ActionReason {
// Why a source starts or stops. Auto (playback-driven) is the one reason
// that is not announced on the sync bus.
enum Type : int { Auto = 0, User = 1, Mixer = 2, Sync = 3, Schedule = 4 };
}
Q_DECLARE_METATYPE(ActionReason::Type)

// Base of every picture or sound input: identity, reference count with
// ghosts, the playback time line with its fades, the frame hand-off between
// a producer thread and the render thread, control items and the base record.
// Slices see it as their SliceSource.
class AreaSource : public QObject, public OperateModule, public SliceSource
{
    Q_OBJECT
public:
    enum SourceType { TypeAgentBind = 1, TypeImage = 3, TypeDeck = 9, TypeMixer = 14 };
    enum BehaviorAtEnd { OnceStop = 0, ToNext = 1, ToPrevious = 2, Repeat = 3, ToAny = 4, Skip = 5, ToFirst = 6 };
    static constexpr int kTexture2D = 0x0DE1;
    static constexpr int kPinnedReferences = 0x0FFFFFFF;
    static constexpr unsigned kRecordVersion = 0x20301;
    static constexpr int kProducerWaitMs = 10;
    static constexpr int kAgreementChecks = 8;
    static constexpr int kAgreementSleepMs = 2;

    explicit AreaSource(WorkContext *context = nullptr, const QString &name = QString(),
                        const QString &id = QString());
    ~AreaSource() override;

    WorkContext *workContext() const { return m_context; }
    SourcesFactory *factory() const;

    // Identity. The key is the name, or name + "#" + id when they differ.
    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString key() const;
    void setName(const QString &name) { m_name = name; }
    void setId(const QString &id);
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption) { m_caption = caption; }
    static QString sourceIdFromKey(const QString &key);
    static QString sourceNameFromKey(const QString &key);
    static QString fileBaseName(const QString &path);
    // Operation id of the control addresses.
    QString operationId() const;

    // References. Holders increment; release gives one back.
    int referenceCount() const { return m_references; }
    void addReference();
    void pinReferenceCount() { m_references = kPinnedReferences; }
    virtual void release();
    bool isGhost() const { return m_ghost; }
    // Set for the whole of the destructor.
    bool isBeingDestroyed() const { return m_beingDestroyed; }
    int ghostStamp() const { return m_ghostStamp; }
    qint64 ghostAgeMs() const;
    bool delayedRelease() const { return m_delayedRelease; }
    void setDelayedRelease(bool on) { m_delayedRelease = on; }
    void resetStateFlag() { m_ghost = false; }
    // May live without a deck or mixer: the console does not wrap it.
    bool isStandalone() const { return m_standalone; }
    void setStandalone(bool on) { m_standalone = on; }
    const QSet<Area *> &slices() const { return m_slices; }
    // Binding a slice takes a reference; unbinding gives it back.
    void bindSlice(Area *slice);
    void unbindSlice(Area *slice);
    void connectSlice(Area *slice) override;
    void disconnectSlice(Area *slice) override;
    const SliceDeck *sliceDeck() const override { return nullptr; }
    const SliceMixer *sliceMixer() const override { return nullptr; }
    AreaSource *ownerGroup() const { return m_ownerGroup; }
    DeckSource *ownerDeck() const;
    void setOwnerGroup(AreaSource *deck);
    SyncItemBase *syncItem() const;
    // The item's sub item, 0 without one.
    int syncSubItem() const;
    // Replaces the sync item by a new one on `device` (null: none).
    SyncItemBase *attachSyncDevice(SyncDeviceBase *device);
    // Reason 2 (Mixer) when the sync item follows a master, else Auto.
    ActionReason::Type followerReason() const;

    int previousKeyRef() const { return m_previousKeyRef; }
    int previousNameRef() const { return m_previousNameRef; }
    void setPreviousRefs(int keyRef, int nameRef)
    {
        m_previousKeyRef = keyRef;
        m_previousNameRef = nameRef;
    }

    // Playback.
    Parameter *behaviorParameter() const;
    Parameter *durationParameter() const { return m_duration; }
    Parameter *crossfadeParameter() const { return m_crossfade; }
    Parameter *fadeInParameter() const { return m_fadeIn; }
    Parameter *fadeOutParameter() const { return m_fadeOut; }
    QList<Parameter *> playbackParameters() const;
    void setDuration(double seconds);
    double duration() const;
    void setBehaviorAtEnd(int index);
    int behaviorAtEnd() const;
    double crossfadeDuration() const;
    bool hasDuration() const;
    ActionReason::Type startReason() const { return m_startReason; }
    QTimeLine *timeLine() const { return m_timeLine; }
    void setSeekable(bool on) { m_seekable = on; }
    // Fade level at a play position, from the playback parameters.
    float fadeLevelAt(qint64 playPositionMs) const;

    // Texture and picture.
    int textureTarget() const { return m_textureTarget; }
    void setFlip(bool vertical, bool horizontal);
    void setPreview(const QImage &image);
    float volumeLevel() const { return m_volumeLevel; }
    AreaSource *clone();
    void detachFromSelectedAreas();

    // Frame hand-off, producer side: the frame was drawn into writeTexture()
    // and submitted in the producer's current context.
    void setupHandOff(uint t0, uint t1, uint t2);
    void setStaticTexture(uint texture);
    // Waits, at most a few milliseconds, for the render loop to take a frame
    // still pending; without `waitForTake` the caller has waited already
    // (awaitTake), outside locks the loop needs to take it.
    void publishFrame(qint64 frameTime, bool waitForTake = true);
    void awaitTake();
    void takeNewFrame();
    uint writeTexture() const;
    // Indices of the write and read slots of the hand-off.
    int writeIndex() const;
    int readIndex() const;
    // Held while the source's GL objects are made, read or freed off its thread.
    QMutex *glResourceLock() const { return m_sourceLock; }
    uint slotTexture(int index) const { return m_slots[index]; }
    qint64 frameTimeOf(uint texture) const;
    bool isFramePending() const;
    bool isHandOffOn() const;
    uint currentTexture() const;
    kovra::RateMeter &rateMeter() { return m_rateMeter; }

    static QString msecToTimeText(qint64 ms);
    static bool isMediaDrop(const QMimeData *data);
    static QString mediaFilterText();
    // A random position in [start, stop); an empty or reversed range gives start.
    static qint64 randomPosition(qint64 start, qint64 stop);

    // Source kind interface, base behaviour where the kind adds nothing.
    virtual void setFrameSize(const QSize &size);
    virtual SyncItemBase *createSyncItem(SyncDeviceBase *device);
    virtual void load();
    virtual bool isLoaded() const { return true; }
    virtual bool isLoading() const { return false; }
    virtual bool isLoadFailed() const { return false; }
    virtual void unload() {}
    virtual bool isGLReady() const { return m_glReady; }
    virtual QSize frameSize() const { return m_frameSize; }
    virtual const QPixmap &preview() const { return m_preview; }
    virtual void behaviorAtEndChanged() {}
    virtual uint texture() const;
    virtual void drawTexture();
    virtual int sourceType() const { return 0; }
    virtual bool isVerticallyFlipped() const;
    virtual bool isHorizontallyFlipped() const { return m_flipH; }
    virtual int agentId() const { return 0; }
    virtual void setupGL(QOpenGLContext *context) { Q_UNUSED(context) }
    virtual QList<Parameter *> parameters() { return {}; }
    virtual QString infoText() const;
    virtual QString displayName() const = 0;
    virtual QString typeName() const = 0;
    virtual void store(QDataStream &stream) const;
    virtual void restore(QDataStream &stream, int version);
    virtual void start(ActionReason::Type reason);
    virtual void stop(ActionReason::Type reason);
    virtual void toStart(ActionReason::Type reason);
    virtual void goToAir(bool on) { Q_UNUSED(on) }
    virtual bool isPlaying() const;
    virtual int mediaKind() const { return 0; }
    virtual bool isSeekable() const { return m_seekable; }
    virtual qint64 playDuration() const;
    virtual qint64 mediaDuration() const { return playDuration(); }
    virtual qint64 position() const;
    virtual qint64 playPosition() const { return position(); }
    virtual float fadeLevel() const { return m_fadeLevel; }
    virtual void setVolumeLevel(float level) { m_volumeLevel = level; }

signals:
    void selfRemove();
    void stopped(ActionReason::Type reason);
    void started(ActionReason::Type reason);
    void removing();
    void needInvalidate();
    void parametersChanged();
    void previewChanged();
    void volumeChanged();
    void opacityChanged();
    void stateChanged();
    void activityAction();
    void nameChanged();
    void frameSizeChanged();

public slots:
    void beginMasterRender();
    void beginRender();
    void finishRender();
    void buildOperationItems();
    void activityTimerAction();
    void destroySyncItem();

protected:
    void setGLReady(bool ready) { m_glReady = ready; }
    void setTextureTarget(int target) { m_textureTarget = target; }

    WorkContext *m_context = nullptr;
    int m_textureTarget = kTexture2D;
    int m_references = 0;
    bool m_ghost = false;
    QSet<Area *> m_slices;
    QMutex *m_sourceLock = nullptr;

private:
    struct RenderLink;
    friend class SourceSyncItem;
    friend class DeckSyncItem;

    // Called by the item before it is torn down.
    void forgetSyncItem(SyncItemBase *item);
    // Under the render mutex, on the main thread.
    void deleteSyncItem();

    void createPlaybackParameters();
    void attachToClockController();
    void detachFromClockController();
    void requestFrame();

    bool m_glReady = false;
    bool m_beingDestroyed = false;
    QString m_id;
    QString m_name;
    QString m_caption;
    QSize m_frameSize;

    // Hand-off, all under m_handOffMutex.
    mutable QMutex m_handOffMutex;
    QWaitCondition m_handOffWait;
    void *m_fence = nullptr;
    bool m_framePending = false;
    uint m_slots[3] = {0, 0, 0};
    qint64 m_frameTimes[3] = {0, 0, 0};
    bool m_staticTexture = true;
    uint m_currentTexture = 0;
    bool m_handOff = false;
    int m_write = 0, m_ready = 0, m_read = 0;

    bool m_flipV = false;
    bool m_flipH = false;
    // Read by the decoder thread for each frame while the main thread moves
    // the clip in or out of a deck.
    std::atomic<AreaSource *> m_ownerGroup{nullptr};
    QPixmap m_preview;
    QTimeLine *m_timeLine = nullptr;
    bool m_seekable = false;
    float m_fadeLevel = 1.0f;
    float m_volumeLevel = 1.0f;
    bool m_delayedRelease = true;
    bool m_standalone = false;
    int m_ghostStamp = 0;
    qint64 m_ghostSince = -1;
    kovra::RateMeter m_rateMeter;
    // Written on the main thread under the hand-off mutex; producer and
    // render threads read it under that mutex.
    SyncItemBase *m_syncItem = nullptr;
    ActionReason::Type m_startReason = ActionReason::Mixer;
    int m_previousKeyRef = 0;
    int m_previousNameRef = 0;

    // The controller whose render loop ticks this source, and the guard its
    // signals go through (see attachToClockController).
    QPointer<VSyncBasedClockController> m_controller;
    std::shared_ptr<RenderLink> m_renderLink;
    QMetaObject::Connection m_beforeRenderLink;
    QMetaObject::Connection m_afterRenderLink;

    SelectorParameter *m_behavior = nullptr;
    Parameter *m_duration = nullptr;
    Parameter *m_crossfade = nullptr;
    Parameter *m_fadeIn = nullptr;
    Parameter *m_fadeOut = nullptr;
};
