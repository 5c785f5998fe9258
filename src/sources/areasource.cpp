/*
 * Runs a playable picture source: it keeps time on a looping time line, works out a fade level and
 * passes textures from a producer thread to the renderer. A clock tick takes the newest published
 * frame through three rotating texture slots, guarded by the hand-off mutex, while the
 * before-render and after-render calls hold and commit agreement between synchronized clips. Where
 * both are needed, the render mutex is locked before the hand-off mutex. Slices keep the source
 * alive by counted references, and the last release either turns it into a ghost or deletes it.
 * Playback settings are parameters that are saved, restored and published as operation items.
 */
#include "sources/areasource.h"

#include <QDataStream>
#include <QFileInfo>
#include <QMimeData>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>
#include <QTimeLine>
#include <QUrl>
#include <QUuid>
#include <cmath>
#include <limits>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "core/storeblock.h"
#include "geometry/area.h"
#include "sources/syncdevicebase.h"
#include "sources/syncitembase.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/glsync.h"
#include "sources/sourceshost.h"
#include "sources/slicesourcelinks.h"
#include "sources/sourcesfactory.h"
#include "sources/syncitems.h"

using kovra::sourcesHost;

namespace {

// One pass of the time line lasts an hour, far above the 300 s limit of the duration parameter, so
// the end of a clip is found by comparing times and not by the time line finishing.
constexpr int kTimeLineMs = 3600000;
// Seconds at or below this count as zero, both for the duration and for the fades, so rounding
// leftovers do not turn into a real length.
constexpr double kMinSeconds = 0.01;

// isMediaDrop() cuts the first two characters off each entry and compares the rest with a
// lowercased suffix. Each entry must therefore be "*." and a lowercase extension, with spaces
// between entries.
const char *const kMediaFilter =
    "*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga *.wbmp *.avi *.asf *.mov "
    "*.mp4 *.m4v *.wmv *.divx *.mp2 *.mpeg *.mpg *.flv *.mkv *.gif *.webm *.ts *.265 *.264 *.wav "
    "*.mp3 *.ogg *.flac *.ape *.ac3 *.ra *.wma *.m4a";

// A QPixmap can only be made once the GUI application exists, so the image is loaded on first use
// and not as a global.
const QPixmap &previewBackground()
{
    static const QPixmap background(QStringLiteral(":/img/images/previewBG.png"));
    return background;
}

} // namespace

AreaSource::AreaSource(WorkContext *context, const QString &name, const QString &id)
    : QObject(nullptr)
    , OperateModule(context)
    , m_context(context)
    , m_sourceLock(new QMutex(QMutex::Recursive))
    , m_id(id.isEmpty() ? QUuid::createUuid().toString() : id)
    , m_name(name)
    , m_preview(46, 46)
{
    // Queued connections can carry the reason only when its type is registered under the name used
    // in the signals.
    qRegisterMetaType<ActionReason::Type>("ActionReason::Type");
    kovra::installSliceSourceLinks();
    m_preview.fill(Qt::black);
    m_timeLine = new QTimeLine(kTimeLineMs, this);
    m_timeLine->setEasingCurve(QEasingCurve::Linear);
    // With the frame count derived from the update interval, the frame number changes about once
    // per interval, and each change runs activityTimerAction(). At an interval of 40 ms this gives
    // 90000 frames.
    m_timeLine->setFrameRange(0, kTimeLineMs / m_timeLine->updateInterval());
    // Zero means looping without end, so only an explicit stop ends playback.
    m_timeLine->setLoopCount(0);
    connect(m_timeLine, &QTimeLine::frameChanged, this, &AreaSource::activityTimerAction);
    createPlaybackParameters();

    attachToClockController();
    // Queued, so the items are rebuilt from the event loop after the code that changed the
    // parameters has returned.
    connect(this, &AreaSource::parametersChanged, this, &AreaSource::buildOperationItems,
            Qt::QueuedConnection);
}

void AreaSource::createPlaybackParameters()
{
    using kovra::projectDouble;
    // The position in this list is the value behaviorAtEnd() returns and activityTimerAction()
    // compares with OnceStop, so entries must not be reordered without changing the constants.
    const QStringList behaviors = {QStringLiteral("Once (stop)"),   QStringLiteral("To the next"),
                                   QStringLiteral("To the previous"), QStringLiteral("Repeat"),
                                   QStringLiteral("To any other"),  QStringLiteral("No play (skip)"),
                                   QStringLiteral("To the first")};
    auto emitState = [this](const QVariant &) { emit stateChanged(); };
    // A changed fade has to show at once, even while the time line stands still, so these two
    // parameters recompute the level instead of only reporting a state change.
    auto runActivity = [this](const QVariant &) { activityTimerAction(); };
    m_behavior = new SelectorParameter(QStringLiteral("Behavior at the end"), true,
                                       kovra::projectInt(QStringLiteral("PBDEF_NEXT"), 1), behaviors, emitState);
    m_duration = new Parameter(QStringLiteral("Duration, sec"), Parameter::TYPE_REAL, true,
                               projectDouble(QStringLiteral("PBDEF_DURATION"), 0), emitState);
    m_crossfade = new Parameter(QStringLiteral("Crossfade to next, sec"), Parameter::TYPE_REAL, true,
                                projectDouble(QStringLiteral("PBDEF_CROSSFADE"), 0), emitState);
    m_fadeIn = new Parameter(QStringLiteral("Fade In, sec"), Parameter::TYPE_REAL, true,
                             projectDouble(QStringLiteral("PBDEF_FADEIN"), 0), runActivity);
    m_fadeOut = new Parameter(QStringLiteral("Fade Out, sec"), Parameter::TYPE_REAL, true,
                              projectDouble(QStringLiteral("PBDEF_FADEOUT"), 0), runActivity);
    m_crossfade->setMaximum(10.0);
    m_duration->setMaximum(300.0);
    m_fadeIn->setMaximum(30.0);
    m_fadeOut->setMaximum(30.0);
    m_behavior->setGroupStart(true);
    m_behavior->setGroupTitle(QStringLiteral("Playback"));
    m_behavior->setGroupCollapsed(true);
}

AreaSource::~AreaSource()
{
    m_beingDestroyed = true;
    kMsg() << "~AreaSource() begin - " << m_id << static_cast<void *>(this);
    {
        // A locker given a null mutex does nothing, which covers a source without a context. The
        // lock keeps rendering out while the source leaves the controller, its sync item and its
        // deck.
        QMutexLocker lock(m_context ? m_context->renderMutex() : nullptr);
        detachFromClockController();
        deleteSyncItem();
        if (DeckSource *deck = ownerDeck())
            deck->removeSource(this);
        m_ownerGroup = nullptr;
        // Drops the connections made from this source's own signals, so the remaining teardown
        // reaches no listener.
        disconnect();
    }
    if (SourcesFactory *f = factory())
        f->removeSource(this);
    {
        QMutexLocker lock(&m_handOffMutex);
        // Destroying a fence is a GL call and needs a current context on this thread; without one
        // the pointer is only cleared.
        if (m_fence && QOpenGLContext::currentContext())
            kovra::GLFence::destroy(m_fence);
        m_fence = nullptr;
    }
    // The parameters are deleted by hand here, whereas the time line is a child object and goes
    // with the QObject base.
    delete m_behavior;
    delete m_duration;
    delete m_crossfade;
    delete m_fadeIn;
    delete m_fadeOut;
    delete m_sourceLock;
    kMsg() << "~AreaSource() end " << static_cast<void *>(this);
}

// The controller's signals reach the source through this guard: it emits
// updatedAndWaitTick outside the render mutex, so a frame may be finishing
// while the main thread deletes the source. The calls must not take the
// render mutex: the destructor holds it while it waits for this one.
struct AreaSource::RenderLink
{
    explicit RenderLink(AreaSource *s) : source(s) {}
    static void callOn(const std::weak_ptr<RenderLink> &weak, void (AreaSource::*slot)())
    {
        if (const std::shared_ptr<RenderLink> link = weak.lock()) {
            QMutexLocker lock(&link->mutex);
            if (link->source)
                (link->source->*slot)();
        }
    }

    // Held for the whole length of a call into the source. Once the detaching side has locked it
    // and cleared the pointer, no call is running and no later one can start.
    QMutex mutex;
    AreaSource *source;
};

void AreaSource::attachToClockController()
{
    // A host that installs its own tick hooks takes the controller's place.
    const auto &host = sourcesHost();
    if (host.addTickReceiver) {
        host.addTickReceiver(this);
        return;
    }
    VSyncBasedClockController *controller = VSyncBasedClockController::existing();
    if (!controller)
        return;
    // The mutex the controller's frames hold: a source made while a file is
    // read belongs to another context than the editor's.
    WorkContext *frames = controller->workContext();
    QMutexLocker lock(frames ? frames->renderMutex() : nullptr);
    // The slot is named by a string, so renaming beginMasterRender() compiles but breaks the tick.
    // The same text must be used when the receiver is removed.
    if (!controller->addTickReceiver(this, "beginMasterRender()"))
        return;
    m_controller = controller;
    m_renderLink = std::make_shared<RenderLink>(this);
    // The slots hold the link weakly and own it for the length of a call: a
    // call may still run after the disconnect, and the link must outlive it
    // by an ownership the thread checker sees, not only by Qt's own count of
    // a slot in use.
    const std::weak_ptr<RenderLink> link = m_renderLink;
    // The controller is both sender and context object, and the connection is direct, so the
    // lambda runs in the emitting thread. Since the source is not an end of this connection, its
    // own disconnect() would not remove it, which is why the handle is kept.
    m_beforeRenderLink = connect(controller, &VSyncBasedClockController::beforeRender, controller,
                                 [link] { RenderLink::callOn(link, &AreaSource::beginRender); },
                                 Qt::DirectConnection);
    m_afterRenderLink = connect(controller, &VSyncBasedClockController::updatedAndWaitTick, controller,
                                [link] { RenderLink::callOn(link, &AreaSource::finishRender); },
                                Qt::DirectConnection);
}

// Called under the render mutex, so no tick is running; a finishing frame
// holds the link's mutex until its call returns.
void AreaSource::detachFromClockController()
{
    if (sourcesHost().removeTickReceiver)
        sourcesHost().removeTickReceiver(this);
    // The link is cut before the controller's render mutex is requested: from here on a late
    // signal finds a null source and returns.
    if (m_renderLink) {
        QMutexLocker lock(&m_renderLink->mutex);
        m_renderLink->source = nullptr;
    }
    VSyncBasedClockController *controller = m_controller.data();
    WorkContext *frames = controller ? controller->workContext() : nullptr;
    // When the controller works in the source's own context, the destructor already holds this
    // mutex, so the render mutex has to allow locking again from the same thread.
    QMutexLocker lock(frames ? frames->renderMutex() : nullptr);
    disconnect(m_beforeRenderLink);
    disconnect(m_afterRenderLink);
    if (controller)
        controller->removeTickReceiver(this, "beginMasterRender()");
    m_controller = nullptr;
}

void AreaSource::requestFrame()
{
    if (sourcesHost().requestFrame)
        sourcesHost().requestFrame();
    else if (VSyncBasedClockController *controller = m_controller.data())
        controller->requestFrame();
}

SourcesFactory *AreaSource::factory() const
{
    return m_context ? m_context->sourcesFactory() : nullptr;
}

// The cast is allowed only because the type was checked first. The group pointer is atomic and is
// loaded once, so the check and the cast see the same object.
DeckSource *AreaSource::ownerDeck() const
{
    AreaSource *group = m_ownerGroup.load();
    if (!group || group->sourceType() != TypeDeck)
        return nullptr;
    return static_cast<DeckSource *>(group);
}

// A source whose name equals its id is written without a separator. Otherwise name "clip" and id
// "{42}" give "clip#{42}".
QString AreaSource::key() const
{
    return m_name == m_id ? m_name : m_name + QLatin1Char('#') + m_id;
}

// The split is at the last '#', so a name may contain one but an id may not: "a#b#{42}" gives the
// id "{42}" and the name "a#b". A key without '#' yields an empty id and is taken whole as the
// name.
QString AreaSource::sourceIdFromKey(const QString &key)
{
    const int at = key.lastIndexOf(QLatin1Char('#'));
    return at < 0 ? QString() : key.mid(at + 1);
}

QString AreaSource::sourceNameFromKey(const QString &key)
{
    const int at = key.lastIndexOf(QLatin1Char('#'));
    return at < 0 ? key : key.left(at);
}

QString AreaSource::fileBaseName(const QString &path)
{
    return QFileInfo(path).baseName();
}

void AreaSource::setId(const QString &id)
{
    SourcesFactory *f = factory();
    if (!f) {
        m_id = id;
        return;
    }
    // The source leaves the factory while it still has its old id and returns under the new one.
    // Signals are blocked only for the removal, and the earlier blocking state is put back before
    // the source is added.
    const bool blocked = f->blockSignals(true);
    f->removeSource(this);
    m_id = id;
    f->blockSignals(blocked);
    f->addSource(this);
}

// Builds a short address from the first and last four characters of the cleaned id:
// "{1A2B3C4D-0000-0000-0000-00000000EF56}" becomes "1a2bef56". Ids under eight characters overlap,
// so "abc" gives "abcabc", and different ids can share a result. An empty id falls back to the
// file name.
QString AreaSource::operationId() const
{
    QString stripped = m_id.toLower();
    for (QChar c : {QLatin1Char('-'), QLatin1Char('#'), QLatin1Char('{'), QLatin1Char('}'), QLatin1Char('=')})
        stripped.remove(c);
    if (m_id.isEmpty())
        return fileBaseName(m_name);
    return stripped.left(4) + stripped.right(4);
}

void AreaSource::addReference()
{
    if (m_references != kPinnedReferences)
        ++m_references;
}

void AreaSource::bindSlice(Area *slice)
{
    // A pinned count grows too: the slice gives its reference back when it
    // leaves, and the pin is what stays.
    ++m_references;
    m_ghost = false;
    m_slices.insert(slice);
}

// The counterpart of bindSlice(). With a pinned count P, binding makes P+1 and unbinding returns
// to P, where further calls change nothing. On an unpinned source this may drop the last reference
// and delete the object, so the caller must not use it afterwards.
void AreaSource::unbindSlice(Area *slice)
{
    m_slices.remove(slice);
    if (m_references != kPinnedReferences)
        release();
}

void AreaSource::connectSlice(Area *slice)
{
    connect(this, &AreaSource::selfRemove, slice, &Area::removeSource);
    connect(this, &AreaSource::needInvalidate, slice, &Area::invalidateAppearanceSlot);
}

void AreaSource::disconnectSlice(Area *slice) { disconnect(this, nullptr, slice, nullptr); }

void AreaSource::release()
{
    // A surplus release is ignored, so the count does not go negative and the teardown below does
    // not run twice.
    if (m_references < 1)
        return;
    --m_references;
    kMsg() << "AreaSource::release key:" << m_id << " refcount=" << m_references << " caption:"
           << displayName();
    if (m_references > 0)
        return;
    if (isPlaying())
        stop(ActionReason::Mixer);
    SourcesFactory *f = factory();
    // A ghost stays in memory with its count at zero, and bindSlice() or load() brings it back.
    // Its sync item is deleted, so a device has to be attached again.
    if (m_delayedRelease || (f && f->keepGhosts())) {
        m_ghost = true;
        {
            QMutexLocker lock(m_context ? m_context->renderMutex() : nullptr);
            m_ghostStamp = kovra::historyPosition();
            m_ghostSince = kovra::hostClockMs();
            deleteSyncItem();
        }
        kMsg() << "                                 and ghosted!";
        return;
    }
    kMsg() << "                                 and destroing...!";
    emit removing();
    unload();
    // The object deletes itself, so it must live on the heap and nothing may touch a member after
    // this line.
    delete this;
}

qint64 AreaSource::ghostAgeMs() const
{
    return m_ghostSince < 0 ? 0 : kovra::hostClockMs() - m_ghostSince;
}

void AreaSource::setOwnerGroup(AreaSource *deck)
{
    if (deck == m_ownerGroup)
        return;
    {
        QMutexLocker lock(m_context ? m_context->renderMutex() : nullptr);
        // The sync item does not survive a change of group; attachSyncDevice() has to be called
        // again afterwards.
        deleteSyncItem();
        m_ownerGroup = deck;
    }
    // The display path of the operation items contains the group's name, so they are rebuilt for a
    // new deck and removed when there is none. This runs after the render mutex has been let go.
    if (deck)
        buildOperationItems();
    else
        removeAllOperatedItems();
}

SyncItemBase *AreaSource::createSyncItem(SyncDeviceBase *device)
{
    return new DefaultSyncItem(device, this);
}

SyncItemBase *AreaSource::syncItem() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_syncItem;
}

int AreaSource::syncSubItem() const
{
    SyncItemBase *item = syncItem();
    return item ? item->subItem() : 0;
}

// Replaces any earlier item; a null device just removes it. The new item is created and connected
// first and becomes visible to the render thread only by the final assignment under the hand-off
// mutex.
SyncItemBase *AreaSource::attachSyncDevice(SyncDeviceBase *device)
{
    QMutexLocker lock(m_context ? m_context->renderMutex() : nullptr);
    deleteSyncItem();
    SyncItemBase *item = device ? createSyncItem(device) : nullptr;
    if (item)
        connect(item, &QObject::destroyed, this, &AreaSource::destroySyncItem);
    QMutexLocker handOff(&m_handOffMutex);
    m_syncItem = item;
    return item;
}

void AreaSource::deleteSyncItem()
{
    SyncItemBase *item;
    {
        // The pointer is cleared before the item is deleted, so a thread that takes the mutex
        // later finds null and not an object being destroyed.
        QMutexLocker handOff(&m_handOffMutex);
        item = m_syncItem;
        m_syncItem = nullptr;
    }
    if (!item)
        return;
    disconnect(item, &QObject::destroyed, this, &AreaSource::destroySyncItem);
    // Outside the hand-off mutex: the item's table rebuild takes the bus
    // lock, which the render thread takes while holding that mutex.
    delete item;
}

void AreaSource::forgetSyncItem(SyncItemBase *item)
{
    QMutexLocker handOff(&m_handOffMutex);
    if (m_syncItem == item)
        m_syncItem = nullptr;
}

void AreaSource::destroySyncItem()
{
    // The item has let go already (forgetSyncItem); a sender that is not
    // the current item changes nothing.
    if (sender() && sender() != static_cast<QObject *>(syncItem()))
        return;
    QMutexLocker handOff(&m_handOffMutex);
    m_syncItem = nullptr;
}

// Chooses the reason for a stop at the end of a clip. An enabled device that is not the master
// gives Mixer, with which stop() also sends a STOP command through the item; in the other cases
// Auto keeps the stop local.
ActionReason::Type AreaSource::followerReason() const
{
    SyncItemBase *item = syncItem();
    SyncDeviceBase *device = item ? item->device() : nullptr;
    return device && device->isEnabled() && !device->isMaster() ? ActionReason::Mixer : ActionReason::Auto;
}

Parameter *AreaSource::behaviorParameter() const
{
    return m_behavior;
}

QList<Parameter *> AreaSource::playbackParameters() const
{
    return {m_behavior, m_duration, m_crossfade, m_fadeIn, m_fadeOut};
}

void AreaSource::setDuration(double seconds)
{
    // The earlier blocking state is restored rather than simply switched off, so a caller that had
    // already blocked the parameter keeps it blocked.
    const bool blocked = m_duration->blockSignals(true);
    m_duration->setValueQuiet(seconds);
    m_duration->blockSignals(blocked);
}

double AreaSource::duration() const
{
    return m_duration->toDouble();
}

void AreaSource::setBehaviorAtEnd(int index)
{
    if (index == m_behavior->toInt())
        return;
    m_behavior->setValue(index);
    behaviorAtEndChanged();
}

int AreaSource::behaviorAtEnd() const
{
    return m_behavior->toInt();
}

double AreaSource::crossfadeDuration() const
{
    return m_crossfade->toDouble();
}

bool AreaSource::hasDuration() const
{
    return duration() > kMinSeconds;
}

void AreaSource::setFrameSize(const QSize &size)
{
    if (size == m_frameSize)
        return;
    m_frameSize = size;
    emit frameSizeChanged();
}

void AreaSource::load()
{
    m_ghost = false;
    emit stateChanged();
}

uint AreaSource::texture() const
{
    if (!kovra::showsTestPatterns())
        return currentTexture();
    // The default source exists from the factory's construction; it is never
    // made here, on the render thread.
    SourcesFactory *f = factory();
    AreaSource *fallback = f ? f->existingDefaultSource() : nullptr;
    if (fallback)
        fallback->pinReferenceCount();
    const auto &host = sourcesHost();
    if (!host.testPatternTexture)
        return 0;
    // The default source is drawn at the host's output size when the host can tell it; other
    // sources get a pattern of their own frame size.
    const bool isDefault = fallback == this;
    const QSize size = isDefault && host.outputSize ? host.outputSize() : frameSize();
    return host.testPatternTexture(size);
}

void AreaSource::drawTexture()
{
    const uint t = texture();
    if (!t || !sourcesHost().drawTexture)
        return;
    if (isVerticallyFlipped())
        sourcesHost().drawTexture(QRectF(0, 0, 1, -1), t);
    else
        sourcesHost().drawTexture(QRectF(QPointF(0, 1), QPointF(1, 0)), t);
}

bool AreaSource::isVerticallyFlipped() const
{
    return m_flipV && !kovra::showsTestPatterns();
}

void AreaSource::setFlip(bool vertical, bool horizontal)
{
    m_flipV = vertical;
    m_flipH = horizontal;
    // A clip inside a deck is also shown through the deck, so the deck's listeners must repaint as
    // well.
    if (AreaSource *group = m_ownerGroup.load())
        emit group->needInvalidate();
    emit needInvalidate();
}

void AreaSource::setPreview(const QImage &image)
{
    QPixmap pixmap(46, 46);
    pixmap.fill(Qt::black);
    {
        // The inner block ends the painter before the pixmap is copied into the member, since a
        // pixmap should not be copied while it is being painted on.
        QPainter painter(&pixmap);
        if (!previewBackground().isNull())
            painter.drawPixmap(0, 0, previewBackground());
        if (!image.isNull())
            painter.drawImage(QRect(0, 0, 46, 46),
                              image.scaled(46, 46, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    m_preview = pixmap;
    emit previewChanged();
}

// Copies the settings by writing them to memory and reading them back into a newly created source.
// Returns null without a factory or when creation fails. Both streams must be pinned to the same
// version, and the record is read as the current format.
AreaSource *AreaSource::clone()
{
    SourcesFactory *f = factory();
    if (!f)
        return nullptr;
    AreaSource *copy = f->createAndLoad(sourceType(), m_name, QString(), {});
    if (!copy)
        return nullptr;
    QByteArray record;
    {
        QDataStream out(&record, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        store(out);
    }
    QDataStream in(record);
    kovra::pinStreamVersion(in);
    copy->restore(in, int(kRecordVersion));
    return copy;
}

void AreaSource::detachFromSelectedAreas()
{
    stop(ActionReason::Mixer);
    if (sourcesHost().detachFromSelectedAreas)
        sourcesHost().detachFromSelectedAreas(this);
    if (SourcesFactory *f = factory())
        emit f->attachedChanged();
}

QString AreaSource::infoText() const
{
    if (hasDuration() || isSeekable()) {
        QString text = msecToTimeText(mediaDuration());
        if (mediaDuration() != playDuration())
            text += QLatin1Char('/') + msecToTimeText(playDuration());
        return text;
    }
    return QStringLiteral("No duration");
}

// Whole seconds only, the rest is cut off: 3725000 ms gives "01:02:05". Hours do not wrap, so 100
// hours show three digits.
QString AreaSource::msecToTimeText(qint64 ms)
{
    return QStringLiteral("%1:%2:%3")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

QString AreaSource::mediaFilterText()
{
    return QString::fromLatin1(kMediaFilter);
}

bool AreaSource::isMediaDrop(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    static const QStringList suffixes = [] {
        QStringList out;
        for (const QString &pattern : mediaFilterText().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            out << pattern.mid(2);
        return out;
    }();
    // One fitting local file is enough to accept the drop, whatever else is in it. The suffix is
    // the part after the last dot, so "a.final.MP4" is matched as "mp4".
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        if (suffixes.contains(QFileInfo(url.toLocalFile()).suffix().toLower()))
            return true;
    }
    return false;
}

// Returns a position from start up to but not including stop; an empty or reversed range gives
// start.
qint64 AreaSource::randomPosition(qint64 start, qint64 stop)
{
    if (stop <= start)
        return start;
    const qint64 range = stop - start;
    if (range <= std::numeric_limits<int>::max())
        return start + QRandomGenerator::global()->bounded(int(range));
    // Ranges above 2147483647 do not fit the integer generator and use the one for doubles. A
    // large range may be rounded up when converted, so the result is limited to range - 1 to stay
    // below stop.
    return start + qMin(range - 1, qint64(QRandomGenerator::global()->bounded(double(range))));
}

void AreaSource::start(ActionReason::Type reason)
{
    kMsg() << "AreaSource::start() - " << displayName();
    // Starting a source that already plays only rewinds it: no signal or sync command goes out and
    // the first start reason stays. The time line is stopped first because QTimeLine refuses to
    // start while running.
    if (m_timeLine->state() == QTimeLine::Running) {
        m_timeLine->stop();
        m_timeLine->setCurrentTime(0);
        m_timeLine->start();
        return;
    }
    m_timeLine->setCurrentTime(0);
    m_timeLine->start();
    m_startReason = reason;
    // An Auto start is not passed on to the sync item; other reasons are.
    if (SyncItemBase *item = syncItem(); item && reason != ActionReason::Auto)
        item->sendCommand(SyncPacket::START, item->subItem(), -1);
    emit started(reason);
    emit stateChanged();
}

void AreaSource::stop(ActionReason::Type reason)
{
    kMsg() << "AreaSource::stop() - " << displayName();
    // Stopping an idle source does nothing, so stopped() is emitted once for each run.
    if (m_timeLine->state() != QTimeLine::Running)
        return;
    m_timeLine->stop();
    if (SyncItemBase *item = syncItem(); item && reason != ActionReason::Auto)
        item->sendCommand(SyncPacket::STOP, item->subItem(), -1);
    emit stopped(reason);
    emit stateChanged();
    activityTimerAction();
}

void AreaSource::toStart(ActionReason::Type reason)
{
    Q_UNUSED(reason)
    m_timeLine->setCurrentTime(0);
    activityTimerAction();
}

bool AreaSource::isPlaying() const
{
    return m_timeLine->state() == QTimeLine::Running;
}

// A duration read from a file may be any finite number: kept inside what
// 64 bits hold before the cast.
qint64 AreaSource::playDuration() const
{
    return hasDuration() ? kovra::clampToInt<qint64>(duration() * 1000) : 0;
}

qint64 AreaSource::position() const
{
    return isPlaying() ? m_timeLine->currentTime() : 0;
}

// Multiplies the fade-in and fade-out parts, so they may overlap. With a duration of 3 s, fade in
// 2 s and fade out 4 s, position 1000 gives 0.5 * (2000 / 4000) = 0.25. Positions outside the clip
// give 0.
float AreaSource::fadeLevelAt(qint64 p) const
{
    const double fadeInMs = m_fadeIn->toDouble() * 1000;
    const double fadeOutMs = m_fadeOut->toDouble() * 1000;
    // Compared as doubles: a fade read from a file may not fit in 64 bits.
    const double fadeIn = double(p) < fadeInMs ? double(p) / fadeInMs : 1.0;
    if (hasDuration() || isSeekable()) {
        const qint64 d = playDuration();
        if (p < 0 || d < p)
            return 0.0f;
        if (double(d - p) < fadeOutMs)
            return float(double(d - p) / fadeOutMs * fadeIn);
        return float(fadeIn);
    }
    // Without a known end there is nothing to fade out towards, so only the fade-in counts.
    return m_fadeIn->toDouble() > kMinSeconds ? float(fadeIn) : 1.0f;
}

void AreaSource::activityTimerAction()
{
    // At the end the time line first starts again from zero, which is all that happens when the
    // clip repeats or has no deck. stop() works only on a running time line, so it comes after the
    // restart. It calls this method again, but that inner call skips this branch because playback
    // has ended.
    if (hasDuration() && isPlaying() && m_timeLine->currentTime() > playDuration()) {
        m_timeLine->stop();
        m_timeLine->setCurrentTime(0);
        m_timeLine->start();
        DeckSource *deck = ownerDeck();
        if (deck && (deck->willChangeClip() || behaviorAtEnd() == OnceStop))
            stop(followerReason());
    }
    if (m_fadeIn->toDouble() <= kMinSeconds && m_fadeOut->toDouble() <= kMinSeconds) {
        emit activityAction();
        return;
    }
    const float level = fadeLevelAt(playPosition());
    if (level != m_fadeLevel || std::isnan(level) || std::isnan(m_fadeLevel)) {
        m_fadeLevel = level;
        emit volumeChanged();
        if (m_context)
            m_context->updateCanvas();
    }
    emit activityAction();
}

void AreaSource::buildOperationItems()
{
    if (kovra::contextBusy() || !kovra::agentKey().isEmpty())
        return;
    const QString op = operationId();
    const QString root = QStringLiteral("/kovra/sources/");
    // The address uses only the short id, so it survives a new caption, while the display path
    // carries the readable names. For the id "1a2bef56" the address is "/kovra/sources/1a2bef56/".
    const QString address = root + op + QLatin1Char('/');
    QString display = root;
    if (AreaSource *group = m_ownerGroup.load())
        display += group->displayName() + QLatin1Char('/');
    display += displayName() + QStringLiteral(" [") + op + QStringLiteral("]/");
    removeAllOperatedItems();
    for (Parameter *p : parameters())
        addParameterItems(address, display, p);
}

void AreaSource::store(QDataStream &stream) const
{
    // The order of the fields is the file format and must match restore(). The zero holds the
    // place of the reserved number that is read there before the caption.
    kovra::StoreBlock block(&stream);
    m_duration->save(block);
    m_fadeIn->save(block);
    m_fadeOut->save(block);
    m_behavior->save(block);
    m_crossfade->save(block);
    block << quint32(0);
    block << m_caption;
}

void AreaSource::restore(QDataStream &stream, int version)
{
    // Records from 0x20300 on are read as a block, where the reserved number and the caption may
    // be absent. Versions 0x20004 to 0x202ff hold three bare values, so behavior and crossfade
    // keep what they had. Anything older reads nothing.
    if (version >= 0x20300) {
        kovra::StoreBlock block(&stream, unsigned(version));
        m_duration->load(block, version);
        m_fadeIn->load(block, version);
        m_fadeOut->load(block, version);
        m_behavior->load(block, version);
        m_crossfade->load(block, version);
        if (!block.atEnd()) {
            quint32 reserved = 0;
            block >> reserved;
        }
        if (!block.atEnd())
            block >> m_caption;
        // The block keeps the outer stream aligned, but a damaged record
        // still makes the whole file unreadable.
        if (block.status() != QDataStream::Ok)
            stream.setStatus(QDataStream::ReadCorruptData);
    } else if (version >= 0x20004) {
        m_duration->load(stream, version);
        m_fadeIn->load(stream, version);
        m_fadeOut->load(stream, version);
    }
}

// Hand-off.

void AreaSource::setupHandOff(uint t0, uint t1, uint t2)
{
    QMutexLocker lock(&m_handOffMutex);
    m_slots[0] = t0;
    m_slots[1] = t1;
    m_slots[2] = t2;
    // The three indices are always a permutation of 0, 1 and 2, and later steps only swap them.
    // The producer and the renderer therefore never own the same slot.
    m_write = 0;
    m_ready = 1;
    m_read = 2;
    m_currentTexture = t2;
    m_staticTexture = false;
    m_handOff = true;
}

void AreaSource::setStaticTexture(uint texture)
{
    QMutexLocker lock(&m_handOffMutex);
    m_currentTexture = texture;
    m_staticTexture = true;
    m_handOff = false;
    m_textureTarget = kTexture2D;
}

uint AreaSource::writeTexture() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_slots[m_write];
}

int AreaSource::writeIndex() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_write;
}

int AreaSource::readIndex() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_read;
}

// Gives -1 for a texture that is in none of the three slots.
qint64 AreaSource::frameTimeOf(uint texture) const
{
    QMutexLocker lock(&m_handOffMutex);
    for (int i = 0; i < 3; ++i)
        if (m_slots[i] == texture)
            return m_frameTimes[i];
    return -1;
}

bool AreaSource::isHandOffOn() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_handOff;
}

bool AreaSource::isFramePending() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_framePending;
}

uint AreaSource::currentTexture() const
{
    QMutexLocker lock(&m_handOffMutex);
    return m_currentTexture;
}

void AreaSource::awaitTake()
{
    QMutexLocker lock(&m_handOffMutex);
    if (m_framePending) {
        requestFrame();
        // The wait releases the mutex so that the renderer can take the frame. It is limited in
        // time and not repeated, so a stalled renderer delays the producer but does not block it;
        // the pending frame is then replaced by the next one.
        m_handOffWait.wait(&m_handOffMutex, kProducerWaitMs);
    }
}

// Call it with the producer's GL context current, after drawing into writeTexture(). From write 0,
// ready 1, read 2, publishing gives write 1, ready 0, and a take then gives ready 2, read 0.
// Publishing twice without a take makes slot 0 the write slot again, so the first frame is
// dropped.
void AreaSource::publishFrame(qint64 frameTime, bool waitForTake)
{
    if (waitForTake)
        awaitTake();
    QMutexLocker lock(&m_handOffMutex);
    m_frameTimes[m_write] = frameTime;
    std::swap(m_write, m_ready);
    m_framePending = true;
    if (m_syncItem)
        m_syncItem->reportValue(frameTime);
    // Only the newest frame can be taken, so the fence of a frame that nobody took is no longer
    // needed.
    if (m_fence)
        kovra::GLFence::destroy(m_fence);
    m_fence = kovra::GLFence::create();
    m_rateMeter.tick();
}

void AreaSource::takeNewFrame()
{
    {
        QMutexLocker lock(&m_handOffMutex);
        if (m_framePending) {
            if (m_fence) {
                // Makes the GPU finish the producer's drawing before the texture is sampled,
                // without holding up this thread.
                kovra::GLFence::waitOnGpu(m_fence);
                kovra::GLFence::destroy(m_fence);
                m_fence = nullptr;
            }
            // Swapped only when a frame is pending; otherwise the renderer would go back to an
            // older picture.
            std::swap(m_ready, m_read);
            if (!m_staticTexture)
                m_currentTexture = m_slots[m_read];
            m_framePending = false;
        }
    }
    m_handOffWait.wakeAll();
}

void AreaSource::beginMasterRender()
{
    {
        QMutexLocker lock(&m_handOffMutex);
        // Without a hand-off nothing is published, so the frame rate is counted here by ticks;
        // with one, publishFrame() counts it.
        if (!m_handOff) {
            m_rateMeter.tick();
            return;
        }
    }
    takeNewFrame();
}

void AreaSource::beginRender()
{
    // A master's pending frame waits, at most 16 ms, until every clip of
    // its group has published the same frame.
    QMutexLocker lock(&m_handOffMutex);
    if (!m_syncItem || !m_syncItem->device() || !m_syncItem->device()->isMaster())
        return;
    // The mutex stays locked during the sleeps, so deleteSyncItem() cannot free the item in the
    // middle of the loop. The number of checks is limited, so a clip that does not agree cannot
    // hold up rendering for good.
    for (int i = 0; i < kAgreementChecks && m_framePending && !m_syncItem->isAgreed(); ++i)
        QThread::msleep(kAgreementSleepMs);
}

void AreaSource::finishRender()
{
    {
        QMutexLocker lock(&m_handOffMutex);
        if (m_syncItem)
            m_syncItem->commitAgreement();
    }
    // Also wakes a producer in awaitTake(), which goes on whether or not its frame was taken.
    m_handOffWait.wakeAll();
}
