/*
 * Publishes the program's activity and frame rate to a watchdog process through shared memory, and
 * nudges rendering when it stalls. The timer calls activityTick, which updates the counter and
 * rate, has writeImage encode them into the private m_image, and copies that image into the
 * segment under its lock. When the copy fails, createObserverIpc builds the segment again, so a
 * lost block is restored by the timer itself. The file name source and the slave flag decide the
 * segment's name, and a change to either reaches the segment at the next createObserverIpc.
 */
#include "mainwindow/observerlink.h"

#include "observer/statusblock.h"

#include "app/startupvalues.h"
#include "core/msglog.h"
#include "core/performancetimer.h"
#include "render/areadestination.h"
#include "params/widgets/buttonwidget.h"
#include "platform/keepawake.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSharedMemory>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace kovra {

namespace {

// The layout the watchdog reads.
using statusblock::kActivityOffset;
using statusblock::kFpsOffset;
using statusblock::kPathOffset;
using statusblock::kTagOffset;
// Ties the constants repeated in the class to the shared layout, so changing one side alone stops
// the build instead of shifting fields for the reader.
static_assert(ObserverLink::kBlockSize == statusblock::kSize && ObserverLink::kTag == statusblock::kTag
                  && ObserverLink::kPathUnits == statusblock::kPathUnits,
              "block layout");

constexpr double kNoRate = 1e-12;
// Two stages: past the first limit drawing is requested again, past the second the measured rate
// is dropped as well. At 500000 only the wake happens; at 1200000 both do.
constexpr qint64 kStallWakeMicros = 333000;
constexpr qint64 kStallResetMicros = 1000000;
constexpr float kFreshFps = 20.0f;

// Filters out NaN, infinity and values that are practically zero: 59.94 passes, 0.0 does not.
bool isRate(double x)
{
    return std::isfinite(x) && std::fabs(x) > kNoRate;
}

} // namespace

// Sets up the defaults but does not start the timer or create the block. Both default functions
// look up their target at call time, so a project or clock controller that appears later is still
// found.
ObserverLink::ObserverLink(WorkContext *context, QObject *parent, std::shared_ptr<platform::KeepAwake> keepAwake)
    : QObject(parent)
    , m_context(context)
    , m_keepAwake(std::move(keepAwake))
    , m_shm(new QSharedMemory(this))
    , m_timer(new QTimer(this))
{
    if (!m_keepAwake)
        m_keepAwake = platform::createSystemKeepAwake(QCoreApplication::applicationName());
    m_fileSource = [this] {
        Project *project = m_context ? m_context->project() : nullptr;
        return project ? project->loadedFileName() : QString();
    };
    m_frameRequester = [] {
        if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
            clock->requestFrame();
    };
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(false);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &ObserverLink::activityTick);
}

// The segment object and the timer are children of this object, so Qt deletes them; QSharedMemory
// detaches in its own destructor.
ObserverLink::~ObserverLink() = default;

// An empty function is allowed and counts as an empty file name. blockName() follows the new
// source at once, while the attached segment keeps its old key until it is recreated.
void ObserverLink::setProjectFileSource(FileNameSource source)
{
    m_fileSource = std::move(source);
}

void ObserverLink::setNetworkSlave(bool slave)
{
    m_networkSlave = slave;
}

// An empty function switches the render wake off, as activityTick checks it first.
void ObserverLink::setFrameRequester(FrameRequester requester)
{
    m_frameRequester = std::move(requester);
}

void ObserverLink::startActivityTimer()
{
    m_timer->start();
}

void ObserverLink::stopActivityTimer()
{
    m_timer->stop();
}

// baseName drops the folder and cuts at the first dot, so "/a/show.v2.ext" gives "show".
QString ObserverLink::nameSuffix(const QString &fileName) const
{
    // The watchdog derives the same name from its own settings.
    return m_networkSlave ? QStringLiteral("slave") : QFileInfo(fileName).baseName();
}

QString ObserverLink::blockName() const
{
    return QStringLiteral("KOVRA_OBSERVER_") + nameSuffix(m_fileSource ? m_fileSource() : QString());
}

// Changes only the local image, leaving the path untouched; the callers copy it to shared memory.
// The float goes through memcpy to get its bits without a numeric conversion, and the fields are
// stored little-endian on every host.
void ObserverLink::writeImage()
{
    quint32 fpsBits;
    std::memcpy(&fpsBits, &m_fps, sizeof fpsBits);
    qToLittleEndian<quint32>(kTag, m_image + kTagOffset);
    qToLittleEndian<quint32>(fpsBits, m_image + kFpsOffset);
    qToLittleEndian<qint64>(m_activity, m_image + kActivityOffset);
}

void ObserverLink::createObserverIpc()
{
    const QString fileName = m_fileSource ? m_fileSource() : QString();
    // The path with its terminator, at most 1023 units: the last unit stays 0.
    const int units = qMin(fileName.size() + 1, kPathUnits - 1);
    // For "ab" this writes 'a', 'b', 0. Units after the terminator keep what a longer earlier path
    // left there, so a reader has to stop at the first 0.
    for (int i = 0; i < units; ++i) {
        const quint16 unit = i < fileName.size() ? fileName.at(i).unicode() : 0;
        qToLittleEndian<quint16>(unit, m_image + kPathOffset + 2 * i);
    }
    // A new block restarts the count at 0 and shows a placeholder rate of 20 until the next tick
    // writes a measured one.
    m_activity = 0;
    m_fps = kFreshFps;
    writeImage();

    const QString suffix = nameSuffix(fileName);
    kMsg().noquote() << QStringLiteral("Create IPC for observer: ") + suffix;
    m_shm->setKey(QStringLiteral("KOVRA_OBSERVER_") + suffix);
    // Qt keeps a mapping whose key did not change: drop it so a lost or
    // stale segment is really made anew.
    if (m_shm->isAttached())
        m_shm->detach();
    // Creation fails if the segment already exists, in which case attaching to it is enough.
    if (!m_shm->create(kBlockSize, QSharedMemory::ReadWrite)) {
        kWarn() << "Create a shared memory object for the observer is failed. Already created? try to attach...";
        if (!m_shm->attach(QSharedMemory::ReadWrite))
            return;
    }
    // Giving up here or above is not final: the next tick finds no usable block and calls this
    // function again.
    if (!m_shm->lock())
        return;
    // A foreign segment of that name may be smaller than the block.
    if (m_shm->data() && m_shm->size() >= kBlockSize)
        std::memcpy(m_shm->data(), m_image, kBlockSize);
    else
        kWarn() << "Shared memory for Observer is too small:" << m_shm->size();
    m_shm->unlock();
}

void ObserverLink::activityTick()
{
    // 1. Keep awake: the request comes on the 602nd tick, then every 602.
    if (m_keepAwakeCountdown <= kKeepAwakeTicks) {
        // 602 ticks of 500 ms make one request about every 301 seconds.
        ++m_keepAwakeCountdown;
    } else {
        m_keepAwake->requestKeepAwake();
        m_keepAwakeCountdown = 0;
    }

    // 2. The hang watch's heartbeat.
    ++heartbeatCounter;

    PerformanceTimer *canvas = m_context->timer(WorkContext::CanvasRender);
    PerformanceTimer *vsync = m_context->timer(WorkContext::ScreenWaitVSync);
    PerformanceTimer *render = m_context->timer(WorkContext::ProjectRender);

    // 3. Presented frames while an output shows them, else rendered ones.
    double x = render->rate();
    // For example, with 60 rendered and 59.9 presented an active output gives 59.9; with 0
    // presented the value stays 60.
    AreaDestination *destination = m_context->currentDestination();
    if (destination && destination->isActive()) {
        const double presented = vsync->rate();
        if (isRate(presented))
            x = presented;
    }

    // 4. The status bar caption.
    if (auto *button = qobject_cast<ButtonWidget *>(m_context->frameRateButton()))
        button->setText(isRate(x) ? QStringLiteral("FPS: %1").arg(x, 2, 'f', 2, QLatin1Char(' '))
                                  : QStringLiteral("FPS: --"));

    // 5.
    if (QLabel *info = m_context->techInfoWindow(); info && info->isVisible())
        m_context->updateTechInfo();

    // 6. The block, copied whole under the lock so the reader never sees
    // half a counter.
    ++m_activity;
    m_fps = float(x);
    writeImage();
    // Stays false if the lock fails, nothing is mapped or the segment is too small, so one check
    // below covers all three.
    bool written = false;
    if (m_shm->lock()) {
        if (m_shm->data() && m_shm->size() >= kBlockSize) {
            std::memcpy(m_shm->data(), m_image, kBlockSize);
            written = true;
        }
        // Released before any recreation, since createObserverIpc detaches and takes the lock
        // itself.
        m_shm->unlock();
    }
    if (!written) {
        kWarn() << "Shared memory for Observer is disapear, try to recreate...";
        createObserverIpc();
    }

    // 7.-10. Wake what stopped drawing, forget rates that stopped.
    if (canvas->sinceLastRateTick() > kStallWakeMicros)
        m_context->updateCanvas();
    // Asks for a frame before the reset below, and repeats on each tick while the stall lasts.
    if (render->sinceLastRateTick() > kStallWakeMicros && m_frameRequester)
        m_frameRequester();
    if (render->sinceLastRateTick() > kStallResetMicros)
        render->resetRate();
    if (vsync->sinceLastRateTick() > kStallResetMicros)
        vsync->resetRate();
}

// The program runs detached, so it survives this one's exit. `word` is passed as a single
// argument, and a failed start is only logged.
void ObserverLink::launchObserver(const QString &word)
{
    // A configured directory wins over the executable's own; it also becomes the working directory
    // of the new process.
    const QString dir = applicationDirectory.isEmpty()
                            ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath())
                            : applicationDirectory;
    const QString program = dir + QDir::separator() + QStringLiteral("KovraObserver");
    // Started directly, never through a shell.
    if (!QProcess::startDetached(program, {word}, dir))
        kWarn().noquote() << "Can not start KovraObserver:" << QLatin1Char('"') + program + QLatin1Char('"');
}

} // namespace kovra
