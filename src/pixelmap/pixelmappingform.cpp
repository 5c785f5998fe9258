/*
 * Runs the pixel-mapping window and the flow from rendered frame to hardware. processFrame samples
 * a frame into the view states under the views mutex, and sendFrame then asks the sender thread
 * for a pass, which writes the pixels out. The rest edits the bindings, stores them in the project
 * and rebuilds the views when sensors change. Code that needs both mutexes takes the sender's
 * first and the views' second. While m_reloading is set, frames are not sampled and nothing is
 * saved.
 */
#include "pixelmap/pixelmappingform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QMenu>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <algorithm>

#include "app/style/theme.h"
#include "core/datastream.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "pixelmap/pixeldevicecontroller.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/automapscreen.h"
#include "pixelmap/autopixelmappingprocess.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingconfig.h"
#include "pixelmap/pixelmappingelementform.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmap/pixelmatrix.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelsenderthread.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/precisetimer.h"
#include "core/workcontext.h"
#include "outputs/pixeldestination.h"

namespace {

// The position matters: load uses limits 1 to 3 directly as the index of a fraction, while
// setFpsLimit reads the number from the text.
const char *const kFpsItems[] = {"FPS unlimited", "1/2", "1/3", "1/4", "5", "10", "15", "20", "25", "30"};
// The whole time the destructor gives the sender, shared by its two waits.
constexpr int kSenderStopMs = 2000;
// Keys of the project's properties; a changed name would leave the settings of existing projects
// unread.
const QString kConfKey = QStringLiteral("PIXMAP_CONF");
const QString kVisibleKey = QStringLiteral("PIXMAP_VISIBLE");
const QString kFpsKey = QStringLiteral("PIXMAP_FPS_LIMIT");
const QString kHighlightKey = QStringLiteral("PIXMAP_FPS_HIGHLIGHT");

} // namespace

PixelMappingForm::PixelMappingForm(WorkContext *context, QWidget *parent)
    : QWidget(parent), OperateModule(context), m_workContext(context), m_rate(kovra::preciseTimeMicroseconds)
{
    kovra::registerPixelMappingElement();
    // Runs only for fixed rates of 5 and above; below that each sampled frame sends directly.
    m_fpsTimer = new QTimer(this);
    m_fpsTimer->setTimerType(Qt::PreciseTimer);
    connect(m_fpsTimer, &QTimer::timeout, this, &PixelMappingForm::sendFrame);
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(6000);
    // A message holds the info line for six seconds, then the flag is cleared and the normal text
    // returns.
    connect(&m_messageTimer, &QTimer::timeout, this, [this] {
        m_messageShown = false;
        refreshInfoLine();
    });
    buildWindow();
    connectProject();
    // Each start begins the half second anew, so a burst of project changes leads to one reload.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(500);
    connect(&m_reloadTimer, &QTimer::timeout, this, &PixelMappingForm::reloadFromProject);
    // Needs the devices panel, so it comes after buildWindow.
    m_sender = new PixelSenderThread(m_views, m_devices->controllers());
}

PixelMappingForm::~PixelMappingForm()
{
    m_reloadTimer.stop();
    {
        // The render thread samples under the views mutex.
        QMutexLocker lock(&m_viewsMutex);
        m_samplingBatch.reset();
    }
    // A scan uses the controllers and its screen: it ends first.
    if (m_scan) {
        m_scan->stop();
        m_scan->screen()->stopCamera();
        m_scan->wait();
    }
    // One clock covers both waits: if requestStop takes 1500 ms, 500 ms remain for the thread to
    // end. The lower limit of 0 matters because a negative number would turn into a huge unsigned
    // wait.
    QElapsedTimer waited;
    waited.start();
    const bool locked = m_sender->requestStop(kSenderStopMs);
    // Under the mutex, or while a pass that already copied the list runs.
    const QList<PixelDeviceController *> controllers = m_devices->takeControllers();
    // The mutex is held only if requestStop got it, so it is released only then.
    if (locked)
        m_sender->senderMutex.unlock();
    if (m_sender->wait(qMax<qint64>(0, kSenderStopMs - waited.elapsed()))) {
        // The thread has ended, so all can go at once. The views go before the controllers because
        // their elements point to them.
        delete m_sender;
        clearPixelMapping();
        qDeleteAll(controllers);
        return;
    }
    // A pass still runs inside a controller: what it works on stays until
    // it has finished.
    kWarn() << "The pixel sender did not finish within" << kSenderStopMs << "ms; it is left to end";
    // The states leave m_views, so that no later clearing in this object deletes what the running
    // pass still reads.
    QList<PixelMappingViewState *> states;
    {
        QMutexLocker lock(&m_viewsMutex);
        states = m_views.values();
        m_views.clear();
    }
    PixelSenderThread *sender = m_sender;
    // The sender is the context object and this form is not captured, since the form will be gone
    // when the thread finishes.
    connect(sender, &QThread::finished, sender, [sender, states, controllers] {
        qDeleteAll(states);
        qDeleteAll(controllers);
        sender->deleteLater();
    });
    if (sender->isFinished()) {
        qDeleteAll(states);
        qDeleteAll(controllers);
        sender->deleteLater();
    }
}

void PixelMappingForm::buildWindow()
{
    setObjectName(QStringLiteral("PixelMappingForm"));
    resize(855, 566);
    setWindowTitle(QStringLiteral("Pixel mapping"));
    auto *main = new QVBoxLayout(this);
    main->setSpacing(8);
    main->setContentsMargins(8, 8, 8, 8);
    auto *top = new QWidget(this);
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    top->setMinimumSize(0, 46);
    top->setMaximumSize(16777215, 46);
    top->setAutoFillBackground(true);
    auto *topLayout = new QHBoxLayout(top);
    topLayout->setSpacing(8);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setSpacing(0);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_viewsArea = new QScrollArea(body);
    m_viewsArea->setFrameShape(QFrame::NoFrame);
    m_viewsArea->setLineWidth(0);
    m_viewsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_viewsArea->setWidgetResizable(true);
    m_viewsArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *viewsContent = new QWidget(m_viewsArea);
    viewsContent->setGeometry(0, 0, 839, 496);
    m_viewsLayout = new QVBoxLayout(viewsContent);
    m_viewsLayout->setSpacing(8);
    m_viewsLayout->setContentsMargins(0, 0, 0, 0);
    m_viewsArea->setWidget(viewsContent);
    main->addWidget(top);
    main->addWidget(body);
    bodyLayout->addWidget(m_viewsArea);

    auto *info = new QWidget(top);
    info->setAutoFillBackground(true);
    info->setBackgroundRole(QPalette::Shadow);
    auto *infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(0, 0, 8, 0);
    m_infoLabel = new QLabel(QStringLiteral("Add sensors to start using the pixel mapping."), info);
    m_infoLabel->setContentsMargins(8, 2, 8, 0);
    m_infoLabel->setWordWrap(true);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    m_infoLabel->setFont(font);
    m_infoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_infoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Rich text, because the info line and the hover messages break lines with br tags.
    m_infoLabel->setTextFormat(Qt::RichText);
    m_infoLabel->setForegroundRole(QPalette::WindowText);
    m_highlight = new QCheckBox(QStringLiteral("Highlighting"), info);
    m_highlight->setStatusTip(QStringLiteral("Enable LED highlighting by mouse hover on points or fixtures/strips"));
    m_highlight->setChecked(true);
    m_highlight->setFont(kovra::theme::resizedFont(m_highlight->font(), -2));
    m_fpsSelector = new QComboBox(info);
    m_fpsSelector->setFixedSize(130, 30);
    for (const char *item : kFpsItems)
        m_fpsSelector->addItem(QString::fromLatin1(item));
    infoLayout->addWidget(m_infoLabel);
    infoLayout->addWidget(m_highlight);
    infoLayout->addWidget(m_fpsSelector);
    // This stretch stays the last item and pushes the views up; createView inserts in front of it.
    m_viewsLayout->addStretch(100);

    const auto makeButton = [this](const char *text) {
        auto *b = new ButtonWidget(QString::fromLatin1(text), this);
        b->checkable = true;
        b->setSmallFont(true);
        // The design's width, or the caption's in the editor's font.
        b->setFixedWidth(std::max(100, b->minimumSizeHint().width()));
        return b;
    };
    m_pixelPusherButton = makeButton("PixelPusher");
    m_dmxButton = makeButton("DMX");
    m_serialButton = makeButton("Serial");
    topLayout->addWidget(info);
    topLayout->addWidget(m_dmxButton);
    topLayout->addWidget(m_pixelPusherButton);
    topLayout->addWidget(m_serialButton);

    m_devices = new PixelDevicesView(m_workContext, body);
    // Stays hidden until there is a controller to show.
    m_devices->hide();
    bodyLayout->setStretch(0, 1000);
    bodyLayout->addWidget(m_devices, 0, Qt::AlignRight | Qt::AlignTop);
    bodyLayout->setSpacing(8);

    // The clicked signal comes from the user and not from setChecked, so load can set the box
    // without writing the option back.
    connect(m_highlight, &QCheckBox::clicked, this, &PixelMappingForm::storeHighlightOption);
    // This also fires when load selects an entry, which is how a stored limit takes effect.
    connect(m_fpsSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PixelMappingForm::setFpsLimit);
    const int kinds[] = {PixelDeviceController::PixelPusher, PixelDeviceController::Dmx,
                         PixelDeviceController::Serial};
    for (int kind : kinds)
        connect(featureButton(kind), &ButtonWidget::toggled, this, [this, kind](bool on) { onFeatureToggled(kind, on); });
    connect(m_devices, &PixelDevicesView::createdController, this, &PixelMappingForm::createdController);
    connect(m_devices, &PixelDevicesView::removingElement, this, &PixelMappingForm::removingElementSlot);
    connect(m_devices, &PixelDevicesView::choicedDevice, this, &PixelMappingForm::onChoiceCurrentDevice);
    connect(m_devices, &PixelDevicesView::changedIdOfDevice, this, &PixelMappingForm::changedIdOfDevice);
}

void PixelMappingForm::connectProject()
{
    if (m_workContext) {
        // A suspended GUI drops a pending reload; resuming starts one whether or not one was
        // pending.
        connect(m_workContext, &WorkContext::suspendGUI, this, [this] { m_reloadTimer.stop(); });
        connect(m_workContext, &WorkContext::resumeGUI, this, [this] { m_reloadTimer.start(); });
    }
    Project *p = project();
    if (!p)
        return;
    // Direct, so m_reloading is set before the emitter goes on. It stays set until the delayed
    // reload has finished, which keeps frames and saves away from the half-loaded project.
    connect(
        p, &Project::newProjectLoaded, this,
        [this] {
            m_projectJustLoaded = true;
            m_reloading = true;
            checkVisibilityOnLoad();
            m_reloadTimer.start();
        },
        Qt::DirectConnection);
    // The sender mutex waits for a running pass to end before the states it reads are deleted.
    connect(
        p, &Project::startedLoadingNewProject, this,
        [this] {
            m_totalPixels = 0;
            QMutexLocker lock(&m_sender->senderMutex);
            clearPixelMapping();
        },
        Qt::DirectConnection);
    connect(p, &Project::projectChanged, this, &PixelMappingForm::checkSensorsChanged);
    // Direct, so the configuration is in the project's properties before the emitter goes on.
    connect(p, &Project::projectStartSave, this, &PixelMappingForm::save, Qt::DirectConnection);
    connect(p, &Project::projectClear, this, &PixelMappingForm::clearProjectSlot, Qt::DirectConnection);
    // Direct, so the sensor's view is gone before the emitter goes on with the deletion.
    connect(p, &Project::deletingElement, this, &PixelMappingForm::removingSensor, Qt::DirectConnection);
}

Project *PixelMappingForm::project() const { return m_workContext ? m_workContext->project() : nullptr; }

ButtonWidget *PixelMappingForm::featureButton(int kind) const
{
    switch (kind) {
    case PixelDeviceController::PixelPusher: return m_pixelPusherButton;
    case PixelDeviceController::Dmx: return m_dmxButton;
    case PixelDeviceController::Serial: return m_serialButton;
    default: return nullptr;
    }
}

// Frames are counted in sendFrame, which may run on the render thread, while the GUI reads the
// rate; hence its own mutex.
double PixelMappingForm::outputRate() const
{
    QMutexLocker lock(&m_rateMutex);
    return m_rate.rate();
}

// The lock covers the lookup, not the later use of the state. An unknown id gives null.
PixelMappingViewState *PixelMappingForm::viewState(int sensorId) const
{
    QMutexLocker lock(&m_viewsMutex);
    return m_views.value(sensorId);
}

QList<int> PixelMappingForm::viewIds() const
{
    QMutexLocker lock(&m_viewsMutex);
    return m_views.keys();
}

// Frame pump -------------------------------------------------------------------

void PixelMappingForm::processFrame(QOpenGLFramebufferObject *frame)
{
    Project *p = project();
    if (!frame || !p || p->isLoading() || m_reloading)
        return;
    // Read once, because the selector can change it while the frame is being handled.
    const int limit = m_fpsLimit;
    // The limit is the number of frames to leave out: for 1/3 it is 2, so two frames raise the
    // counter and return, and the third is sampled and resets it.
    if (limit >= 1 && limit <= 4) {
        if (m_skipCounter < limit) {
            ++m_skipCounter;
            return;
        }
        m_skipCounter = 0;
    }
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *f = context->functions();
    // Sampling may change the framebuffer binding and the viewport, and the caller goes on
    // rendering, so both are put back below.
    GLint previous = 0;
    GLint viewport[4] = {};
    f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    const SamplingInput input{frame->texture(), GLenum(frame->format().textureTarget()), frame->size()};
    // Placed here because a GL context is current at this point.
    PixelMappingViewState::releasePendingGL();
    {
        // Held during the sampling, so the GUI cannot delete a state that is being evaluated.
        QMutexLocker lock(&m_viewsMutex);
        if (!m_samplingBatch)
            m_samplingBatch = std::make_unique<SensorSamplingBatch>();
        const QList<PixelMappingViewState *> states = m_views.values();
        m_samplingBatch->evaluate(p, input, states);
        // The views are widgets and may be touched on the GUI thread only, so the preview is
        // queued to them.
        for (PixelMappingViewState *state : states)
            if (QObject *view = state->view())
                QMetaObject::invokeMethod(view, "previewPixels", Qt::QueuedConnection);
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // With a fixed rate, frames are still sampled here but the timer decides when to send. The
    // views mutex is already released.
    if (limit < 5)
        sendFrame();
}

void PixelMappingForm::sendFrame()
{
    // May be called from the timer while a reload is still due, so the check is needed here as
    // well as in processFrame.
    if (m_reloading)
        return;
    // This only asks for a pass; the hardware is written on the sender thread.
    m_sender->requestPass();
    {
        QMutexLocker lock(&m_rateMutex);
        m_rate.tick();
    }
    // Queued, since the label belongs to the GUI thread and this may run on the render thread.
    QMetaObject::invokeMethod(this, "refreshInfoLine", Qt::QueuedConnection);
}

void PixelMappingForm::setFpsLimit()
{
    // Unlimited becomes -1, a fraction its divisor less one, so 1/4 gives 3, and a plain number
    // stays itself. For 25 the timer fires every 1000 / 25 = 40 ms; for 30 the division rounds
    // down to 33 ms.
    const QString item = m_fpsSelector->currentText();
    if (m_fpsSelector->currentIndex() == 0) {
        m_fpsLimit = -1;
        m_fpsTimer->stop();
    } else if (item.contains(QLatin1String("1/"))) {
        m_fpsLimit = item.mid(item.indexOf(QLatin1String("1/")) + 2).toInt() - 1;
        m_fpsTimer->stop();
    } else if (const int n = item.toInt(); n >= 5) {
        m_fpsLimit = n;
        m_fpsTimer->start(1000 / n);
    }
    qDebug() << "set fpslimit=" << int(m_fpsLimit);
}

void PixelMappingForm::refreshInfoLine()
{
    // A hidden window is not updated, so showEvent catches up when it appears. A message on
    // display is left alone until its timer ends.
    if (!isVisible() || m_messageShown)
        return;
    int views = 0;
    {
        QMutexLocker lock(&m_viewsMutex);
        views = m_views.size();
    }
    if (views > 0)
        m_infoLabel->setText(QStringLiteral("The total number of pixels: %1<br/>FPS output: %2")
                                 .arg(m_totalPixels)
                                 .arg(outputRate(), 5, 'f', 1));
    else
        m_infoLabel->setText(QStringLiteral("Add the sensor into project to start using the pixel mapping."));
}

void PixelMappingForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshInfoLine();
}

void PixelMappingForm::mhide()
{
    hide();
    m_devices->hideControllerWidgets();
}

void PixelMappingForm::showInfoMessage(const QString &text)
{
    // Sets the flag that keeps the frame-by-frame refresh from overwriting the text, and restarts
    // the six seconds for each new message.
    m_infoLabel->setText(QStringLiteral("<p style=\"line-height:%1%\">%2<p>").arg(80).arg(text));
    m_messageShown = true;
    m_infoLabel->repaint();
    m_messageTimer.start();
}

bool PixelMappingForm::event(QEvent *event)
{
    // Status tips of the child widgets are shown in the info line and go no further up. Leaving a
    // widget sends an empty tip, which is swallowed so that the last text stays for its full time.
    if (event->type() == QEvent::StatusTip) {
        event->accept();
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        if (!tip.isEmpty())
            showInfoMessage(tip);
        return true;
    }
    return QWidget::event(event);
}

PixelMappingView *PixelMappingForm::view(int sensorId) const
{
    PixelMappingViewState *state = viewState(sensorId);
    return state ? qobject_cast<PixelMappingView *>(state->view()) : nullptr;
}

void PixelMappingForm::ensureViewVisible(int id)
{
    PixelMappingView *v = view(id);
    if (!v)
        return;
    // Expanded first, so the scrolling works with an open box. The horizontal position is put back
    // because ensureWidgetVisible may scroll in both directions.
    v->box()->expand();
    const int horizontal = m_viewsArea->horizontalScrollBar()->value();
    m_viewsArea->ensureWidgetVisible(v, 50, 50);
    m_viewsArea->horizontalScrollBar()->setValue(horizontal);
    if (v->matrix())
        v->matrix()->update();
}

void PixelMappingForm::checkVisibilityOnLoad()
{
    Project *p = project();
    const auto &values = p ? p->properties().current()->values : QHash<QString, QVariant>();
    // Only a stored false hides the window; a project without the key leaves it as it is. The
    // answer is used at the end of the next reload.
    m_hideAfterLoad = values.contains(kVisibleKey) && !values.value(kVisibleKey).toBool();
    if (m_hideAfterLoad)
        qDebug() << "Hide pixel mapping window";
}

void PixelMappingForm::storeHighlightOption()
{
    if (Project *p = project())
        p->properties().current()->values.insert(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), m_highlight->isChecked());
}

// Views and the project --------------------------------------------------------

QList<Sensor *> PixelMappingForm::collectSensors(Project *project)
{
    // Keeps the project's order, in which the views are stacked and the records are saved. A null
    // project gives an empty list.
    QList<Sensor *> out;
    if (!project)
        return out;
    for (Element *e : project->orderedElements(false))
        if (e->isKind(KindSensor))
            if (auto *s = qobject_cast<Sensor *>(e))
                out.append(s);
    return out;
}

namespace {

// An automatic sensor lays its points out from its found points when its
// geometry is next asked for, which may come after the views are built.
int sampleCount(const Sensor *sensor)
{
    const auto *automatic = qobject_cast<const AutoMapSensor *>(sensor);
    return automatic && automatic->isGeometryDirty() ? automatic->foundPoints().size() : sensor->nodeCount();
}

} // namespace

void PixelMappingForm::destroyView(PixelMappingViewState *state)
{
    // Fetched before the state is deleted, and guarded because the widget may already have gone
    // with its parent. Callers hold the views mutex and take the state out of m_views, or clear
    // the map right after.
    QPointer<QObject> view = state->view();
    delete state;
    if (auto *v = qobject_cast<PixelMappingView *>(view.data())) {
        // A scan reads its screen's frames: it ends before the screen goes.
        if (m_scan && v->automapScreen() && m_scan->screen() == v->automapScreen()) {
            m_scan->stop();
            v->automapScreen()->stopCamera();
            m_scan->wait();
        }
        m_viewsLayout->removeWidget(v);
        v->hide();
        delete v;
    }
}

void PixelMappingForm::clearPixelMapping()
{
    qDebug() << "clearPixelMapping";
    QMutexLocker lock(&m_viewsMutex);
    // The map holds dead pointers until it is cleared, which the lock hides from the render
    // thread.
    for (PixelMappingViewState *state : qAsConst(m_views))
        destroyView(state);
    m_views.clear();
}

// Under the views mutex.
void PixelMappingForm::createView(Sensor *s)
{
    auto *v = new PixelMappingView(this, m_workContext, s->id());
    auto *state = new PixelMappingViewState(s->id(), v, m_devices);
    v->setViewState(state);
    connect(v, &PixelMappingView::viewStateChanged, this, &PixelMappingForm::save);
    if (PixelMatrix *m = v->matrix()) {
        connect(m, &PixelMatrix::hover, this, [this, v](int c, int r) { hoverOnView(v, c, r); });
        connect(m, &PixelMatrix::startPlacing, this,
                [this, v](int c, int r, int d, int l) { placeOnView(v, c, r, d, l); });
        connect(m, &PixelMatrix::changeDisabledPixels, this, [this, v] { relayoutView(v); });
        // The elements are looked up when the click arrives, so the menu shows the bindings of
        // that moment.
        const auto menu = [this, v](int c, int r) {
            showElementMenu(v, PixelDevicesView::elementsAtPixel(v->viewState(), c, r, v->matrix()->columns()));
        };
        connect(m, &PixelMatrix::doubleclick, this, menu);
        connect(m, &PixelMatrix::rclick, this, menu);
        connect(m, &PixelMatrix::click, this, [this, v](int c, int r) { clickOnView(v, c, r); });
        connect(m, &PixelMatrix::focusChanged, this, &PixelMappingForm::save);
    }
    if (AutomapScreen *screen = v->automapScreen()) {
        // The handlers that need the view check this pointer, since a signal may arrive after the
        // view has gone.
        QPointer<PixelMappingView> guard(v);
        connect(screen, &AutomapScreen::startScanning, this, [this, screen] { startScanning(screen); });
        connect(screen, &AutomapScreen::stopScanning, this, [this, screen] { stopScanning(screen); });
        // A scan works on a frame slot of the camera's buffer: it ends before the buffer goes.
        connect(screen, &AutomapScreen::framesClosing, this, [this, screen] {
            if (m_scan && m_scan->screen() == screen) {
                m_scan->stop();
                m_scan->wait();
            }
        }, Qt::DirectConnection);
        connect(screen, &AutomapScreen::saveMapping, this, [this, guard] {
            if (guard)
                mappingSaved(guard);
        });
        connect(screen, &AutomapScreen::hoverOnSensor, this, [this, guard](int index) {
            if (guard)
                hoverOnAutomap(guard, index);
        });
        connect(screen, &AutomapScreen::clickOnSensor, this, [this, guard](int index) {
            if (!guard)
                return;
            const PixelMappingElement e = automapElement(guard, index);
            if (e.controller)
                m_devices->bringElementIntoView(e);
        });
        connect(screen, &AutomapScreen::rclickOnSensor, this, [this, guard](int index) {
            if (!guard)
                return;
            const PixelMappingElement e = automapElement(guard, index);
            if (e.controller)
                showElementMenu(guard, {e});
        });
    }
    // A state already stored under this id is replaced; deleting the null that take returns for a
    // new id does nothing.
    delete m_views.take(s->id());
    m_views.insert(s->id(), state);
    // Goes in front of the trailing stretch: with only the stretch there, count is 1 and the view
    // gets index 0.
    m_viewsLayout->insertWidget(m_viewsLayout->count() - 1, v);
}

void PixelMappingForm::startScanning(AutomapScreen *screen)
{
    // At most one scan is current. An earlier one is only asked to stop here and is cleaned up by
    // its own completion handler.
    stopScanning(nullptr);
    m_scan = new AutoPixelMappingProcess(screen, m_devices->controllers(), this);
    AutoPixelMappingProcess *scan = m_scan;
    QPointer<AutomapScreen> target(screen);
    // The handler uses its own scan pointer, because m_scan may already name a newer scan. Waiting
    // before deleteLater makes sure the thread has left its run function when the object is
    // destroyed.
    connect(scan, &AutoPixelMappingProcess::complete, this, [this, scan, target] {
        if (target)
            target->setResults(scan->results());
        if (m_scan == scan)
            m_scan = nullptr;
        scan->wait();
        scan->deleteLater();
    }, Qt::QueuedConnection);
    // A screen that goes while its scan runs (the window's views torn down
    // before this form) waits for the scan, which reads its frames.
    connect(screen, &AutomapScreen::closing, this, [this, scan, screen] {
        // A screen can see several scans, and the connections of earlier ones remain; they must
        // not act on the current scan.
        if (m_scan != scan)
            return;
        scan->stop();
        screen->stopCamera();
        scan->wait();
        m_scan = nullptr;
    }, Qt::DirectConnection);
    scan->start();
}

AutoPixelMappingProcess *PixelMappingForm::scanProcess() const { return m_scan; }

void PixelMappingForm::stopScanning(AutomapScreen *)
{
    // Only a request: m_scan stays set until the scan reports that it is complete.
    if (m_scan)
        m_scan->stop();
}

PixelMappingElement PixelMappingForm::automapElement(PixelMappingView *v, int index) const
{
    auto *automatic = qobject_cast<AutoMapSensor *>(v->sensor());
    // An index outside the found points gives a default element, whose null controller is what the
    // callers test for.
    if (!automatic || !v->viewState() || index < 0 || index >= automatic->foundPoints().size())
        return {};
    return v->viewState()->elementByKey(uint(automatic->foundPoints().at(index).elementKey));
}

void PixelMappingForm::mappingSaved(PixelMappingView *v)
{
    PixelMappingViewState *state = v->viewState();
    AutomapScreen *screen = v->automapScreen();
    Sensor *s = v->sensor();
    if (!state || !screen || !s)
        return;
    // Pixels are added to the total only if the view had no elements, so saving a mapping again
    // does not count them twice.
    const bool hadNone = state->elementCount() == 0;
    const QList<PixelMappingElement> mapped = screen->mappedElements().values();
    state->replaceElements(mapped);
    if (hadNone)
        for (const PixelMappingElement &e : mapped)
            m_totalPixels += e.sampleIndexes.size();
    emit s->objectNameChanged();
    refreshInfoLine();
    save();
}

void PixelMappingForm::rebuildViews()
{
    // The total is built up again from the sensors. The caller holds the sender mutex, because
    // every state is deleted here.
    m_totalPixels = 0;
    clearPixelMapping();
    {
        QMutexLocker lock(&m_viewsMutex);
        for (Sensor *s : collectSensors(project())) {
            if (!m_views.contains(s->id())) {
                // Changes to these sensors restart the reload timer. The unique connection keeps
                // repeated rebuilds of the same sensor from adding further connections.
                if (s->objectType() != ObjectTypeAutoMappingSensor)
                    connect(s, &Sensor::sensorChanged, &m_reloadTimer, QOverload<>::of(&QTimer::start),
                            Qt::UniqueConnection);
                createView(s);
            }
            m_totalPixels += sampleCount(s);
        }
    }
    refreshInfoLine();
}

void PixelMappingForm::reloadFromProject()
{
    {
        // Held over rebuilding and loading, so the sender does not see views without their
        // bindings. The views come first because loading looks them up by sensor id.
        QMutexLocker lock(&m_sender->senderMutex);
        m_reloading = true;
        rebuildViews();
        load();
    }
    // Done only for the first reload after a project was opened, so later sensor changes do not
    // hide a window the user has opened.
    if (m_projectJustLoaded) {
        if (m_hideAfterLoad)
            hide();
        m_projectJustLoaded = false;
        m_hideAfterLoad = false;
    }
    // Cleared last: a save before this point would replace the stored configuration by a
    // half-loaded one.
    m_reloading = false;
}

void PixelMappingForm::checkSensorsChanged()
{
    const QList<Sensor *> sensors = collectSensors(project());
    // The count catches most changes cheaply and is remembered, so the same change does not start
    // a second reload.
    if (sensors.size() != m_knownSensorCount) {
        m_knownSensorCount = sensors.size();
        m_reloadTimer.start();
        return;
    }
    QMutexLocker lock(&m_viewsMutex);
    // Equal counts can hide an exchange: one sensor removed and another added leaves the number
    // the same, but the new id has no view.
    for (Sensor *s : sensors)
        if (!m_views.contains(s->id())) {
            m_reloadTimer.start();
            return;
        }
}

void PixelMappingForm::clearProjectSlot()
{
    QMutexLocker lock(&m_sender->senderMutex);
    clearPixelMapping();
}

void PixelMappingForm::removingSensor(int id)
{
    // Both mutexes are needed, as the sender and the render thread each use the state; this is the
    // order that reloadFromProject follows too.
    QMutexLocker sender(&m_sender->senderMutex);
    QMutexLocker views(&m_viewsMutex);
    if (PixelMappingViewState *state = m_views.take(id))
        destroyView(state);
}

void PixelMappingForm::removingElementSlot(const PixelMappingElement &element)
{
    {
        // The lock ends before save, which takes the same mutex itself.
        QMutexLocker lock(&m_viewsMutex);
        for (PixelMappingViewState *state : qAsConst(m_views))
            state->removeElement(element);
    }
    save();
}

// Features ---------------------------------------------------------------------

void PixelMappingForm::onFeatureToggled(int kind, bool on)
{
    ButtonWidget *button = featureButton(kind);
    if (!button)
        return;
    if (!on) {
        const char *what = kind == PixelDeviceController::Dmx      ? "DMX"
                           : kind == PixelDeviceController::Serial ? "serial"
                                                                   : "PixelPusher";
        // Asked before the sender mutex is taken, so output goes on while the question is open.
        const auto answer = QMessageBox::warning(
            this, QStringLiteral("Warning"),
            QStringLiteral("Do you really want to disable the %1 feature? All mapping elements will be lost.")
                .arg(QLatin1String(what)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        // The button is already up, so it is pushed again and its signal repeated. That calls this
        // method with on set, where setKindEnabled finds the controller and makes no second one.
        if (answer != QMessageBox::Yes) {
            button->setPushed(true);
            emit button->toggled(true);
            button->update();
            return;
        }
    }
    // The controller list must not change while the sender is in a pass.
    QMutexLocker lock(&m_sender->senderMutex);
    m_devices->setKindEnabled(kind, on);
}

void PixelMappingForm::createdController(PixelDeviceController *device)
{
    // A device that took another id keeps its bindings: the views' elements
    // of that controller move with it.
    if (device)
        connect(device, &PixelDeviceController::changedIdOfDevice, this, [this, device](int oldId, int newId) {
            QMutexLocker views(&m_viewsMutex);
            for (PixelMappingViewState *state : qAsConst(m_views)) {
                // replaceElements exchanges the whole list, so the elements of other controllers
                // are set aside and added back unchanged.
                QList<PixelMappingElement> own, others;
                for (const PixelMappingElement &e : state->elementList())
                    (e.controller == device ? own : others) << e;
                if (!own.isEmpty())
                    state->replaceElements(others + device->replaceElementIds(own, oldId, newId));
            }
        });
    // Shows the feature as switched on even when loading a project, and not a click, made the
    // controller.
    if (ButtonWidget *button = device ? featureButton(device->controllerType()) : nullptr) {
        button->setPushed(true);
        button->update();
    }
}

void PixelMappingForm::changedIdOfDevice(PixelDeviceController *controller, int oldId, int newId)
{
    QMutexLocker lock(&m_viewsMutex);
    for (PixelMappingViewState *state : qAsConst(m_views))
        state->replaceElements(controller->replaceElementIds(state->elementList(), oldId, newId));
}

// Current element and binding ------------------------------------------------

void PixelMappingForm::onChoiceCurrentDevice()
{
    if (m_reloading)
        return;
    // The paths are redrawn for the new selection even if no element is chosen.
    changeCurrentDevice();
    const PixelMappingElement current = m_devices->currentElement();
    if (!current.controller)
        return;
    // 0 means that no view has the element. With several matches the first sensor in project order
    // is shown.
    int found = 0;
    for (Sensor *s : collectSensors(project())) {
        PixelMappingViewState *state = viewState(s->id());
        if (!state)
            continue;
        for (const PixelMappingElement &e : state->elementList())
            if (e.sameElement(current)) {
                found = s->id();
                break;
            }
        if (found)
            break;
    }
    if (found > 0)
        ensureViewVisible(found);
}

void PixelMappingForm::changeCurrentDevice()
{
    qDebug() << "PixelMappingForm::changeCurrentDevice()";
    const PixelMappingElement current = m_devices->currentElement();
    QMutexLocker lock(&m_viewsMutex);
    for (PixelMappingViewState *state : qAsConst(m_views)) {
        auto *v = qobject_cast<PixelMappingView *>(state->view());
        PixelMatrix *m = v ? v->matrix() : nullptr;
        if (!m)
            continue;
        // The matrix keeps no link from a path to its element, so all paths are placed anew and
        // the index returned for the current element is the one to select. If it is not on this
        // matrix, -1 leaves nothing selected.
        m->clearPlacements();
        int selected = -1;
        for (const PixelMappingElement &e : state->elementList()) {
            if (!e.isPlaced())
                continue;
            const int index = m->placeElement(QPoint(e.startColumn(), e.startRow()), e.pixelCount, e.runDirection(),
                                              e.lineDirection());
            if (current.controller && e.sameElement(current))
                selected = index;
        }
        m->setSelectedPath(selected);
    }
}

void PixelMappingForm::placeOnView(PixelMappingView *v, int column, int row, int direction, int lineDirection)
{
    PixelMatrix *m = v->matrix();
    PixelMappingViewState *state = v->viewState();
    // A copy: the current element in the panel keeps its old placement and indexes, and the view's
    // state receives the new ones.
    PixelMappingElement e = m_devices->currentElement();
    if (m && state && e.controller) {
        const int index = m->placeElement(QPoint(column, row), e.pixelCount, direction, lineDirection);
        // A run that could not be placed has no path, and then the bindings stay as they are.
        if (index >= 0 && index < m->placedPaths().size()) {
            m->setSelectedPath(index);
            PixelDevicesView::fillElementFromRun(m->columns(), m->placedPaths().at(index), e);
            e.placement = packPlacement(direction, lineDirection, column, row);
            state->addElement(e);
            save();
        }
    }
    // Also runs after a failed attempt, so the matrix shows the stored placements again.
    changeCurrentDevice();
    save();
}

void PixelMappingForm::relayoutView(PixelMappingView *v)
{
    if (!v->matrix() || !v->viewState())
        return;
    // Paths depend on which cells are disabled, so after such a change the sample lists are worked
    // out again before saving.
    m_devices->relayoutElements(v->viewState(), v->matrix(), v->matrix()->columns());
    save();
}

void PixelMappingForm::clickOnView(PixelMappingView *v, int column, int row)
{
    if (!v->matrix())
        return;
    const QList<PixelMappingElement> list =
        PixelDevicesView::elementsAtPixel(v->viewState(), column, row, v->matrix()->columns());
    // Where elements overlap, the first in the state's order is shown.
    if (!list.isEmpty())
        m_devices->bringElementIntoView(list.first());
}

void PixelMappingForm::hoverOnView(PixelMappingView *v, int column, int row)
{
    PixelMatrix *m = v->matrix();
    PixelMappingViewState *state = v->viewState();
    if (!m || !state)
        return;
    const int sample = column + row * m->columns();
    // Columns and rows are shown from 1, and rows from the bottom: with 8 rows, the top left cell
    // reads [1:8].
    QString text = QStringLiteral("Pixel [%1:%2]<br/>").arg(column + 1).arg(m->rows() - row);
    // For this sensor a matrix row stands for one figure, so the text names the figure in place of
    // the row.
    if (auto *vector = qobject_cast<CustomVectorSensor *>(v->sensor())) {
        const QList<SensorFigure *> &figures = vector->figures();
        const QString name = row >= 0 && row < figures.size() ? figures.at(row)->name : QString();
        text = QStringLiteral("Pixel %2 in %1<br/>").arg(name).arg(column + 1);
    }
    const QList<PixelMappingElement> bound = state->elementList();
    if (m_highlight->isChecked()) {
        for (const PixelMappingElement &e : bound) {
            if (!e.controller || !e.controller->isElementAvailable(e))
                continue;
            // The position in the sample list is the pixel within the element: for {35, 36, 37}
            // sample 36 is found at 1, which lights pixel 1 and is shown as number 2. Elements not
            // under the mouse are cleared.
            const int at = e.sampleIndexes.indexOf(sample);
            if (at >= 0)
                e.controller->highlightElement(e, at);
            else
                e.controller->clearHighlight(e);
        }
    }
    QStringList lines;
    for (const PixelMappingElement &e : PixelDevicesView::elementsAtPixel(state, column, row, m->columns()))
        if (e.controller)
            lines << e.controller->elementInfo(e) +
                         QStringLiteral(" (pixel № %1)").arg(e.sampleIndexes.indexOf(sample) + 1);
    showInfoMessage(text + lines.join(QStringLiteral("<br/>")));
}

QMenu *PixelMappingForm::buildElementMenu(PixelMappingView *v, const QList<PixelMappingElement> &elements)
{
    auto *menu = new QMenu(this);
    // The actions keep copies of the elements and a guarded view, as either may change while the
    // menu is open.
    QPointer<PixelMappingView> guard(v);
    for (const PixelMappingElement &e : elements) {
        const QString title = e.controller ? e.controller->elementInfo(e).replace(QStringLiteral("<br/>"),
                                                                                  QStringLiteral(" "))
                                           : QStringLiteral("The device isn't found");
        QMenu *sub = menu->addMenu(title);
        connect(sub->addAction(QStringLiteral("Change...")), &QAction::triggered, this, [this, guard, e] {
            if (guard)
                changeElement(guard, e);
        });
        connect(sub->addAction(QStringLiteral("Unbind")), &QAction::triggered, this, [this, guard, e] {
            if (guard)
                unbindElements(guard, {e});
        });
    }
    menu->addSeparator();
    // Covers the elements listed in this menu, not the whole view.
    connect(menu->addAction(QStringLiteral("Unbind all")), &QAction::triggered, this, [this, guard, elements] {
        if (guard)
            unbindElements(guard, elements);
    });
    return menu;
}

void PixelMappingForm::showElementMenu(PixelMappingView *v, const QList<PixelMappingElement> &elements)
{
    QMenu *menu = buildElementMenu(v, elements);
    // Deleted later and not at once, because the menu is still inside exec when it hides.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->exec(QCursor::pos());
}

void PixelMappingForm::unbindElements(PixelMappingView *v, const QList<PixelMappingElement> &elements)
{
    if (PixelMappingViewState *state = v->viewState())
        for (const PixelMappingElement &e : elements)
            state->removeElement(e);
    // Follows the removal, since the screen's map is rebuilt from what is left in the state.
    syncAutomap(v);
    changeCurrentDevice();
    save();
}

void PixelMappingForm::syncAutomap(PixelMappingView *v)
{
    AutomapScreen *screen = v ? v->automapScreen() : nullptr;
    if (!screen || !v->viewState())
        return;
    QHash<uint, PixelMappingElement> mapped;
    // Keyed by the hash because found points name their element by that value; of two elements
    // with the same key the later one stays.
    for (const PixelMappingElement &e : v->viewState()->elementList())
        mapped.insert(qHash(e), e);
    screen->setMappedElements(mapped);
}

void PixelMappingForm::hoverOnAutomap(PixelMappingView *v, int index)
{
    auto *automatic = qobject_cast<AutoMapSensor *>(v->sensor());
    PixelMappingViewState *state = v->viewState();
    if (!automatic || !state)
        return;
    // An index outside the points shows no message but still reaches the highlighting below, where
    // it clears the available elements.
    if (index >= 0 && index < automatic->foundPoints().size()) {
        const SensorNode &point = automatic->foundPoints().at(index);
        const PixelMappingElement e = state->elementByKey(uint(point.elementKey));
        if (e.controller)
            showInfoMessage(e.controller->elementInfo(e) + QStringLiteral(" / Pixel № %1").arg(point.index + 1));
    }
    if (!m_highlight->isChecked())
        return;
    for (const PixelMappingElement &e : state->elementList()) {
        if (!e.controller || !e.controller->isElementAvailable(e))
            continue;
        if (index >= 0 && index < e.pixelIndexes.size())
            e.controller->highlightElement(e, e.pixelIndexes.at(index));
        else
            e.controller->clearHighlight(e);
    }
}

bool PixelMappingForm::changeElement(PixelMappingView *v, const PixelMappingElement &element)
{
    // The original is kept beside the edited copy: it is needed to remove the old binding and to
    // work out the old key.
    PixelMappingElement edited = element;
    PixelMappingElementForm dialog(this, edited, m_devices->controllers());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QPointer<PixelMappingView> guard(v);
    PixelMappingViewState *state = guard ? guard->viewState() : nullptr;
    if (!state)
        return false;
    // Removed under the old identity first, since the edit may have changed the fields by which an
    // element is found.
    state->removeElement(element);
    // The new target may have another pixel count, so its path is walked again. An element without
    // a placement is added with the indexes it has.
    if (PixelMatrix *m = v->matrix())
        PixelDevicesView::layOutElement(m, m->columns(), edited);
    state->addElement(edited);
    if (auto *automatic = qobject_cast<AutoMapSensor *>(v->sensor())) {
        // The found points refer to the element by key, so the points of the old target have to
        // follow to the new one.
        automatic->replaceElementKey(qint32(qHash(element)), qint32(qHash(edited)));
        syncAutomap(v);
    }
    changeCurrentDevice();
    save();
    return true;
}

// Configuration ----------------------------------------------------------------

void PixelMappingForm::save()
{
    Project *p = project();
    // During a reload the views are incomplete, and saving them would lose bindings.
    if (m_reloading || !p)
        return;
    QByteArray conf;
    QDataStream out(&conf, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    out << kovra::pixelmap::kConfigVersion;
    // Collected first, because the number of records is written ahead of them and a sensor without
    // a view is left out.
    QList<QPair<Sensor *, PixelMappingViewState *>> stored;
    {
        QMutexLocker lock(&m_viewsMutex);
        for (Sensor *s : collectSensors(p))
            if (PixelMappingViewState *state = m_views.value(s->id()))
                stored.append({s, state});
    }
    out << qint32(stored.size());
    for (const auto &entry : qAsConst(stored)) {
        Sensor *s = entry.first;
        PixelMappingViewState *state = entry.second;
        auto *automatic = qobject_cast<AutoMapSensor *>(s);
        auto *v = qobject_cast<PixelMappingView *>(state->view());
        // Sensor id, record and expanded flag, in the order in which loadConfiguration reads them.
        out << qint32(s->id());
        kovra::pixelmap::writeSensorRecord(out, state->elementList(), automatic ? automatic->foundPoints() : s->nodes(),
                                           automatic != nullptr);
        out << bool(v && v->box()->isExpanded());
        if (PixelMatrix *m = v ? v->matrix() : nullptr) {
            for (int i = 0; i < m->columns(); ++i)
                for (int j = 0; j < m->rows(); ++j) {
                    // Disabled cells are handed to the sensor's nodes. A cell with no node gives
                    // an index out of range and is skipped; a negative cell state means disabled.
                    const int n = v->nodeOfCell(i, j);
                    if (n >= 0 && n < s->nodeCount()) {
                        const MatrixCell *cell = m->cell(i, j);
                        s->setNodeDisabled(n, cell && cell->state < 0);
                    }
                }
        }
    }
    const QList<PixelDeviceController *> controllers = m_devices->controllers();
    out << qint32(controllers.size());
    for (PixelDeviceController *c : controllers) {
        // The type comes before the settings, so that loading knows which controller has to read
        // them.
        out << qint32(c->controllerType());
        c->save(out);
    }
    // Stored in one step after everything is written, so the properties do not hold a partial
    // configuration.
    PropertyGroup *group = p->properties().current();
    group->datas.insert(kConfKey, conf);
    group->values.insert(kVisibleKey, isVisible());
    group->values.insert(kFpsKey, int(m_fpsLimit));
    group->values.insert(kHighlightKey, m_highlight->isChecked());
}

void PixelMappingForm::load()
{
    Project *p = project();
    // A project without a stored configuration keeps the current options.
    if (!p || !p->properties().current()->datas.contains(kConfKey))
        return;
    const ProjectProperties &props = p->properties();
    m_highlight->setChecked(props.boolValue(kHighlightKey, true));
    const int limit = props.intValue(kFpsKey, -1);
    // Limits 1 to 3 are positions in the selector, and others are looked up by text, such as 25. A
    // number that is not offered gives -1 and leaves the selection alone.
    if (limit != m_fpsLimit) {
        int index = -1;
        if (limit == -1)
            index = 0;
        else if (limit >= 1 && limit <= 3)
            index = limit;
        else
            index = m_fpsSelector->findText(QString::number(limit));
        if (index >= 0)
            m_fpsSelector->setCurrentIndex(index);
    }
    loadConfiguration(props.current()->datas.value(kConfKey));
    if (!m_devices->controllers().isEmpty())
        m_devices->show();
    // Draws the loaded placements with the current selection.
    changeCurrentDevice();
}

void PixelMappingForm::loadConfiguration(const QByteArray &conf)
{
    using namespace kovra::pixelmap;
    QDataStream in(conf);
    kovra::pinStreamVersion(in);
    qint32 version = 0;
    in >> version;
    // Decides the layout of each record: newer ones end with the expanded flag, older ones with a
    // list of disabled pixels.
    const bool blocked = version >= kBlockedSince;
    quint32 records = 0;
    // id, block marker and length, expanded; or id, element and disabled counts.
    if (!kovra::readCount(in, records, blocked ? 13 : 12)) {
        kWarn() << "The pixel-mapping configuration is damaged: no sensor records read";
        return;
    }
    for (quint32 i = 0; i < records; ++i) {
        qint32 id = 0;
        in >> id;
        SensorRecord record;
        bool expanded = true;
        QVector<qint32> disabled;
        // Read in full before the sensor is looked up, so a record whose sensor has no view is
        // still passed and the next one starts at the right byte.
        bool ok = readSensorRecord(in, version, record);
        if (ok && blocked)
            in >> expanded;
        if (ok && !blocked) {
            quint32 count = 0;
            ok = kovra::readCount(in, count, 4);
            disabled.resize(int(ok ? count : 0));
            for (qint32 &d : disabled)
                in >> d;
        }
        // After damage the start of the next record is unknown, so reading ends here. Records
        // applied before it stay in effect.
        if (!ok || in.status() != QDataStream::Ok) {
            kWarn() << "The pixel-mapping configuration is damaged at sensor record" << i << "; the rest is not read";
            return;
        }
        PixelMappingViewState *state = viewState(id);
        auto *v = state ? qobject_cast<PixelMappingView *>(state->view()) : nullptr;
        Sensor *s = v ? v->sensor() : nullptr;
        if (!s)
            continue;
        applySensorRecord(record, state, m_devices, s, blocked);
        if (blocked) {
            if (expanded)
                v->box()->expand();
            else
                v->box()->collapse();
        }
        // The cells' disabled state is set before the layout, so the paths are walked on the
        // matrix as it was stored.
        if (PixelMatrix *m = v->matrix()) {
            if (blocked)
                v->syncMatrixCells();
            else
                v->applyDisabledPixels(disabled);
            m_devices->relayoutElements(state, m, m->columns());
        }
        syncAutomap(v);
    }
    // The settings follow the bindings; a controller that a record has already called for is found
    // again and not made twice.
    quint32 controllers = 0;
    if (!kovra::readCount(in, controllers, 4)) {
        kWarn() << "The pixel-mapping configuration is damaged: no controllers read";
        return;
    }
    for (quint32 i = 0; i < controllers; ++i) {
        qint32 type = 0;
        in >> type;
        PixelDeviceController *c = in.status() == QDataStream::Ok ? m_devices->controllerOfKind(type) : nullptr;
        if (!c) {
            // The settings of an unknown kind cannot be skipped.
            kWarn() << "The pixel-mapping configuration names a controller kind that is not available:" << type;
            return;
        }
        // Has to read exactly what save wrote for this kind, because the next controller's type
        // follows directly.
        c->restore(in, version);
        if (in.status() != QDataStream::Ok) {
            kWarn() << "The pixel-mapping configuration is damaged in the settings of controller" << type;
            return;
        }
    }
}

bool PixelMappingForm::savePreset(PixelMappingView *v, const QString &path, const QString &type)
{
    PixelMappingViewState *state = v ? v->viewState() : nullptr;
    Sensor *s = v ? v->sensor() : nullptr;
    if (!state || !s)
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure leaves
    // an existing preset as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        kWarn() << "Can't write the pixel-mapping preset" << path << file.errorString();
        return false;
    }
    QDataStream out(&file);
    kovra::pinStreamVersion(out);
    auto *automatic = qobject_cast<AutoMapSensor *>(s);
    // A preset starts with version and type and holds a single record, without a sensor id, so it
    // can be loaded into another sensor.
    out << kovra::pixelmap::kConfigVersion << type;
    kovra::pixelmap::writeSensorRecord(out, state->elementList(), automatic ? automatic->foundPoints() : s->nodes(),
                                       automatic != nullptr);
    if (!file.commit()) {
        kWarn() << "Can't write the pixel-mapping preset" << path << file.errorString();
        return false;
    }
    // Added after the commit, so the recent list does not gain a file that was not written.
    kovra::pixelmap::addRecentPreset(type, path);
    return true;
}

bool PixelMappingForm::loadPreset(PixelMappingView *v, const QString &path, const QString &expectedType)
{
    using namespace kovra::pixelmap;
    PixelMappingViewState *state = v ? v->viewState() : nullptr;
    Sensor *s = v ? v->sensor() : nullptr;
    if (!state || !s)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        kWarn() << "Can't open the pixel-mapping preset" << path << file.errorString();
        return false;
    }
    QDataStream in(&file);
    kovra::pinStreamVersion(in);
    qint32 version = 0;
    QString type;
    in >> version >> type;
    // The type is checked before any record is read, so a preset of the other sensor type is
    // refused.
    if (in.status() != QDataStream::Ok || type != expectedType) {
        kWarn() << "Can't load pixel mapping presset. Wrong type:" << type << " instead:" << expectedType;
        return false;
    }
    SensorRecord record;
    // The record is parsed completely before it is applied, so a damaged preset leaves the view's
    // bindings unchanged.
    if (!readSensorRecord(in, version, record)) {
        kWarn() << "The pixel-mapping preset is damaged:" << path;
        return false;
    }
    applySensorRecord(record, state, m_devices, s, version >= kBlockedSince);
    if (qobject_cast<AutoMapSensor *>(s)) {
        // The found points have just been replaced, so those who follow the sensor are told.
        s->notifyChanged(false);
        // The title shows the new point count.
        v->box()->header->setText(PixelMappingView::titleFor(s));
    }
    if (PixelMatrix *m = v->matrix()) {
        // The cells are matched to the sensor before the paths are laid out on them.
        v->syncMatrixCells();
        m_devices->relayoutElements(state, m, m->columns());
    }
    addRecentPreset(expectedType, path);
    changeCurrentDevice();
    save();
    return true;
}

PixelMappingForm *PixelDestination::form() const
{
    // Gives null when there is no form or when it is of another class.
    return dynamic_cast<PixelMappingForm *>(m_form);
}
