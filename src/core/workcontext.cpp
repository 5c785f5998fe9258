/*
 * Holds the editor-wide services that other objects reach through one context: stage timers, the
 * render mutex, element ids, change notices and a few windows built on first use. Calls to the
 * canvas, the tools controller and main-thread functions are queued by slot name, so they run
 * later in the receiver's own thread. Changed element ids are gathered and sent as one
 * elementsChanged when the deferred timer fires. Ids and lookups go through the registered
 * ElementDirectory, and the network calls do nothing until their hooks are set.
 */
#include "core/workcontext.h"

#include <QLabel>
#include <QMetaObject>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSettings>
#include <QTimer>
#include <climits>
#include <cmath>

#include "core/msglog.h"
#include "core/performancetimer.h"

using kovra::PerformanceTimer;

namespace {

// Indexed by TimerIndex, so the order must follow the enum. The names are also the keys that
// timer(name) searches for.
const char *const kTimerNames[WorkContext::TimerCount] = {
    "Canvas render", "Screen wait VSync", "Project render", "QML render", "QML prepare",
    "Deck 1 decode", "Deck 2 decode", "Deck 1 present", "Deck 2 present", "Finish render",
    "Base clock", "Screen render"};

constexpr int kDeferredChangeMs = 100;

QVariant readDefaultStore(const QString &key, const QVariant &fallback)
{
    QSettings settings;
    return settings.value(key, fallback);
}

} // namespace

WorkContext::WorkContext(SettingsReader settings)
    : QObject(nullptr)
{
    for (int i = 0; i < TimerCount; ++i) {
        auto timer = std::make_unique<PerformanceTimer>(QString::fromLatin1(kTimerNames[i]));
        // The first five only measure; the rest keep samples and budgets.
        timer->setEnabled(i >= Deck1Decode);
        // Rate tracking covers indexes 0 to 2: canvas render, screen wait and project render.
        timer->setTracksRate(i <= ProjectRender);
        m_timers.push_back(std::move(timer));
    }
    // Recursive, so a thread that already holds the mutex can lock it again without blocking
    // itself.
    m_renderMutex = new QMutex(QMutex::Recursive);
    // A queued call has to copy its argument into the event, which Qt can do only for a registered
    // type; without this callInMainThread would fail at run time.
    qRegisterMetaType<CallInMainFunc>("CallInMainFunc");

    if (!settings)
        settings = readDefaultStore;
    // The stored key says whether caching is on, the member whether it is off. With no stored
    // value, false becomes m_maskCachingOff = true.
    m_maskCachingOff = !settings(QStringLiteral("MASKCACHE"), false).toBool();
    m_gpuAcceleration = settings(QStringLiteral("GPUACCEL"), true).toBool();
    m_bezierQuality = settings(QStringLiteral("BEZIERQ"), 32).toInt();
    m_frameClockType = settings(QStringLiteral("FRAMECLOCKTYPE"), 1).toInt();

    m_deferredTimer = new QTimer(this);
    m_deferredTimer->setSingleShot(true);
    connect(m_deferredTimer, &QTimer::timeout, this, &WorkContext::doTimerElementChanged);
}

// destroying() goes out first, so directly connected receivers finish while the mutex still
// exists. The timers outlive this whole body, because m_timers is a member, and the deferred timer
// goes last as a child object.
WorkContext::~WorkContext()
{
    kMsg() << "Destroying work context...";
    // The render loop holds the mutex and times itself with the timers.
    emit destroying();
    delete m_renderMutex;
    m_renderMutex = nullptr;
    delete m_techInfo;
    m_techInfo = nullptr;
    // m_perfCharts points to the same window, so it is only cleared below; deleting both would
    // free the window twice.
    delete m_perfChartsWidget;
    m_perfChartsWidget = nullptr;
    m_perfCharts = nullptr;
    delete m_controlWindow;
    m_controlWindow = nullptr;
    delete m_networkSettings;
    m_networkSettings = nullptr;
}

PerformanceTimer *WorkContext::timer(TimerIndex index) const
{
    // TimerCount itself is refused too, so callers passing an unchecked index must handle null.
    if (index < 0 || index >= TimerCount)
        return nullptr;
    return m_timers[size_t(index)].get();
}

PerformanceTimer *WorkContext::timer(const QString &name) const
{
    for (const auto &t : m_timers)
        if (t->name() == name)
            return t.get();
    return nullptr;
}

int WorkContext::nextElementId()
{
    if (m_directory)
        return m_directory->takeElementId();
    return m_ownElementCounter++;
}

void WorkContext::raiseElementCounter(int adoptedId)
{
    if (m_directory) {
        m_directory->raiseElementCounter(adoptedId);
        return;
    }
    // Ids below the counter change nothing. With the counter at 5, adopting 9 moves it to 10,
    // while adopting 3 leaves it at 5. INT_MAX is left out because adding one to it would
    // overflow.
    if (adoptedId >= m_ownElementCounter && adoptedId < INT_MAX)
        m_ownElementCounter = adoptedId + 1;
}

Element *WorkContext::elementById(int id) const
{
    return m_directory ? m_directory->element(id) : nullptr;
}

void WorkContext::callInMainThread(CallInMainFunc func)
{
    // Queued even when the caller is already on the main thread, so func runs after control
    // returns to the event loop. The slot is found by its name: renaming it breaks this call
    // without a compile error.
    QMetaObject::invokeMethod(this, "callInMainThreadSlot", Qt::QueuedConnection,
                              Q_ARG(CallInMainFunc, std::move(func)));
}

void WorkContext::updateCanvas()
{
    if (m_canvas)
        QMetaObject::invokeMethod(m_canvas, "update", Qt::QueuedConnection);
}

void WorkContext::toolsFocusChanged()
{
    if (m_toolsController)
        QMetaObject::invokeMethod(m_toolsController, "focusChanged", Qt::QueuedConnection);
}

void WorkContext::updatePreview()
{
    emit refreshIcons();
}

void WorkContext::toCanvasGLContext()
{
    if (!m_canvasGLWidget)
        return;
    // Skips a needless context switch. The null test matters because currentContext() is also null
    // when no context is current, and two nulls would otherwise count as a match.
    if (m_sharedContext && QOpenGLContext::currentContext() == m_sharedContext)
        return;
    m_canvasGLWidget->makeCurrent();
}

void WorkContext::callInMainThreadSlot(CallInMainFunc func)
{
    // Debug builds stop on an empty function; release builds skip it.
    Q_ASSERT(func);
    if (func)
        func();
}

void WorkContext::doSuspendGUI()
{
    // The flag changes before the signal, so a directly connected slot that asks isGUISuspended()
    // sees the new state.
    m_guiSuspended = true;
    emit suspendGUI();
}

void WorkContext::doResumeGUI()
{
    m_guiSuspended = false;
    emit resumeGUI();
}

void WorkContext::doElementChanging(Element *area)
{
    emit elementsChanging(QVector<Element *>{area});
}

void WorkContext::doElementChanged(Element *area)
{
    emit elementsChanged(QVector<Element *>{area});
}

// Each new id restarts the 100 ms wait, while a repeated id does not. Id 5 at 0 ms and id 7 at 60
// ms go out together at about 160 ms, even if id 5 is reported again at 80 ms.
void WorkContext::doDeferredChanged(int id)
{
    if (m_pendingIds.contains(id))
        return;
    m_pendingIds.append(id);
    m_deferredTimer->start(kDeferredChangeMs);
}

void WorkContext::doTimerElementChanged()
{
    QVector<Element *> found;
    const QList<int> pending = m_pendingIds;
    // An element may have been removed during the wait; its id then resolves to null and is left
    // out of the notice.
    for (int id : pending)
        if (Element *e = elementById(id))
            found.append(e);
    if (found.isEmpty())
        return;
    m_pendingIds.clear();
    emit elementsChanged(found);
}

void WorkContext::showTechInfo()
{
    if (!m_techInfo) {
        m_techInfo = new QLabel;
        m_techInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                            | Qt::LinksAccessibleByMouse);
        m_techInfo->setWindowTitle(QStringLiteral("Performance statistics"));
        m_techInfo->setWindowFlags(Qt::WindowFlags(0x4000B));
        m_techInfo->setTextFormat(Qt::RichText);
        m_techInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_techInfo->setContentsMargins(8, 8, 8, 8);
        m_techInfo->setStyleSheet(
            QStringLiteral("QLabel { font-family: 'Lucida Console'; font-size: 14px; color: #DDDDDD;}"));
        connect(m_techInfo, &QLabel::linkActivated, this, &WorkContext::onTechInfoLink);
    }
    updateTechInfo();
    m_techInfo->show();
}

void WorkContext::showOSCHelpDump()
{
    if (!m_controlWindow) {
        if (!m_controlWindowMaker)
            return;
        m_controlWindow = m_controlWindowMaker(this);
        m_controlWindow->setWindowTitle(QStringLiteral("Control system"));
    }
    m_controlWindow->show();
    m_controlWindow->raise();
}

void WorkContext::showNetworkSettings()
{
    if (!m_networkSettings) {
        if (!m_networkSettingsMaker)
            return;
        m_networkSettings = m_networkSettingsMaker(this);
    }
    // show() alone would leave a minimised window minimised.
    if (m_networkSettings->isMinimized())
        m_networkSettings->showNormal();
    else
        m_networkSettings->show();
    m_networkSettings->raise();
}

void WorkContext::onTechInfoLink(const QString &link)
{
    if (link != QLatin1String("reset"))
        return;
    // Resets the stages shown in the statistics window plus ScreenRender; the deck, finish and
    // base clock timers keep their figures.
    for (TimerIndex i : {CanvasRender, ProjectRender, QmlRender, QmlPrepare, ScreenRender, ScreenWaitVSync})
        timer(i)->resetStatistics();
}

void WorkContext::updateProjectInNetwork()
{
    if (m_networkSyncHooks.sendProject)
        m_networkSyncHooks.sendProject();
}

void WorkContext::updateProjectForClient(const QUuid &client)
{
    if (m_networkSyncHooks.sendProjectData)
        m_networkSyncHooks.sendProjectData(client);
}

void WorkContext::updateTechInfo()
{
    if (!m_techInfo)
        return;
    // Without the sources the list is empty and the free memory is 0, which gpuInfoHtml treats as
    // no information.
    const QList<TechInfoGpu> gpus = m_gpuInfo ? m_gpuInfo() : QList<TechInfoGpu>();
    const qint64 freeKb = m_freeTextureMemory ? m_freeTextureMemory() : 0;
    m_techInfo->setText(timerInfoHtml(*this) + gpuInfoHtml(gpus, freeKb) + QStringLiteral("<br/>")
                        + QStringLiteral("<br/><a href='reset'>Reset</a>"));
}

namespace {

// Rich text collapses runs of ordinary spaces, so alignment needs non-breaking ones.
QString nbsp(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QStringLiteral("&nbsp;");
    return s;
}

// Converts microseconds to milliseconds: 16667 with two decimals gives 16.67.
QString ms(double micros, int decimals)
{
    return QStringLiteral("%1").arg(micros / 1000.0, 4, 'f', decimals);
}

// Maximum and minimum read as 0 before the first measurement (the minimum
// starts at the largest int).
double extreme(const PerformanceTimer *t, bool max, bool zeroWhenEmpty)
{
    if (zeroWhenEmpty && t->count() == 0)
        return 0;
    return double(max ? t->maximum() : t->minimum());
}

QString shortest(double v)
{
    return QString::number(v);
}

} // namespace

QString WorkContext::timerInfoHtml(const WorkContext &context)
{
    struct Block
    {
        const char *label;
        int pad;
        TimerIndex timer;
        int avgDecimals;
        bool zeroWhenEmpty;
        bool withExtremes;
    };
    // Each pad fills its label up to 20 columns, for example 13 + 7 for "Canvas render" and 19 + 1
    // for "QML sources prepare". This lines the averages up with the nbsp(20) indent of the
    // maximum and minimum lines, so a changed label needs a new pad.
    const Block blocks[] = {
        {"Canvas render", 7, CanvasRender, 2, false, true},
        {"Output render", 7, ProjectRender, 2, true, true},
        {"QML sources prepare", 1, QmlPrepare, 1, true, true},
        {"QML sources render", 2, QmlRender, 1, true, true},
        {"Wait vsync/flush", 4, ScreenWaitVSync, 2, false, false},
    };
    QString text;
    for (const Block &b : blocks) {
        const PerformanceTimer *t = context.timer(b.timer);
        text += QLatin1String(b.label) + nbsp(b.pad) + QStringLiteral("avr.time: <b>")
                + ms(t->average(), b.avgDecimals) + QStringLiteral("</b> msec<br/>");
        if (!b.withExtremes)
            continue;
        text += nbsp(20) + QStringLiteral("max time: <b>") + ms(extreme(t, true, b.zeroWhenEmpty), 2)
                + QStringLiteral("</b> msec<br/>");
        text += nbsp(20) + QStringLiteral("min time: <b>") + ms(extreme(t, false, b.zeroWhenEmpty), 2)
                + QStringLiteral("</b> msec<br/><br/>");
    }
    return text;
}

QString WorkContext::gpuInfoHtml(const QList<TechInfoGpu> &gpus, qint64 freeTextureKb)
{
    if (gpus.isEmpty())
        return QStringLiteral("<br/>GPU information: N/A<br/>");
    QString text = QStringLiteral("<br/>GPU information: <br/>");
    int i = 1;
    for (const TechInfoGpu &g : gpus) {
        const QString first = nbsp(4);
        const QString other = nbsp(8);
        // The adapter name is escaped because the label renders this text as HTML.
        text += first + QStringLiteral("%1) %2<br/>").arg(i++).arg(g.name.toHtmlEscaped());
        // The leading dots bring each label to 17 characters, the length of "Video engine load".
        text += other + QStringLiteral("......Temperature: %1 C<br/>").arg(shortest(g.temperature));
        const qint64 totalMb = qRound64(g.memoryTotalKb / 1024.0);
        if (g.fullFigures) {
            text += other + QStringLiteral(".....Memory usage: %1% of %2 MB<br/>")
                                .arg(g.memoryUsagePercent, 0, 'f', 2)
                                .arg(totalMb);
        } else if (freeTextureKb > 0 && g.memoryTotalKb > 0) {
            // Derives the use from the free memory: 8000000 KB in total with 2000000 KB free gives
            // 75.00%. The condition above rules out a division by zero, and without usable figures
            // the memory line is left out.
            const double used = double(g.memoryTotalKb - freeTextureKb) / g.memoryTotalKb * 100.0;
            text += other + QStringLiteral(".....Memory usage: %1% of %2 MB<br/>").arg(used, 0, 'f', 2).arg(totalMb);
        }
        text += other + QStringLiteral("........Core load: %1%<br/>").arg(shortest(g.coreLoad));
        if (g.fullFigures) {
            text += other + QStringLiteral("..........FB load: %1%<br/>").arg(shortest(g.fbLoad));
            text += other + QStringLiteral("Video engine load: %1%<br/>").arg(shortest(g.videoLoad));
            text += other + QStringLiteral(".........Bus load: %1%<br/>").arg(shortest(g.busLoad));
        }
    }
    return text;
}

void WorkContext::selectNetworkBindForSource(const QString &source)
{
    if (m_networkSyncHooks.selectNetworkBind)
        m_networkSyncHooks.selectNetworkBind(source);
}

void WorkContext::updateCursorInNetwork()
{
    if (m_networkSyncHooks.sendCursor)
        m_networkSyncHooks.sendCursor();
}
