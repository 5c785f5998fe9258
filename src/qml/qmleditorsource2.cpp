/*
 * Runs a source whose picture comes from a QML scene: it finds the scene file, holds the
 * QMLInstance that renders it and looks after its parameters, presets and saved record. setupGL,
 * start and updateQmlRequest arm a single-shot timer that leads to updateQml, which has the render
 * thread polish the scene. reload stores the state in memory, and qmlLoadedSlot restores it once
 * the scene has loaded again. Scene values live both in the live parameters and, by name, in
 * m_sceneValues, so they outlast a scene that does not declare them.
 */
#include "qml/qmleditorsource2.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include "app/startupvalues.h"
#include "core/datastream.h"
#include "core/msglog.h"
#include "core/storeblock.h"
#include "core/streamcount.h"
#include "params/parameter.h"
#include "project/project.h"
#include "qml/qmleditorwindow.h"
#include "qml/qmlinstance.h"
#include "qml/qmlparameters.h"
#include "qml/qmlrenderthread.h"
#include "platform/glcontext/glcontextwithsurface.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"

namespace {

// A preset file starts with this QString, then the version as a qint32, then the value table.
// savePreset and loadPreset must agree on order and types.
const QString kPresetMagic = QStringLiteral("KQP");
constexpr qint32 kPresetVersion = 1;

// Shared by all sources. While it is null, the preset dialog opens without a parent.
QWidget *g_dialogParent = nullptr;

} // namespace

namespace {

} // namespace

// The id is passed on as it is, and the constructor turns an empty one into a new UUID. This kind
// does not use the options.
void QMLEditorSource2::registerKind()
{
    SourcesFactory::registerKind(kSourceType, [](WorkContext *c, const QString &name, const QString &id,
                                                 const SourcesFactory::Options &) -> AreaSource * {
        return new QMLEditorSource2(c, name, id);
    });
}

QMLEditorSource2::QMLEditorSource2(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id.isEmpty() ? QUuid::createUuid().toString() : id)
{
    setDelayedRelease(false);
    // Sets m_loadFailed as a side effect when no file is found; load, setupGL, start and reload
    // then return early.
    m_scenePath = resolveScenePath(name);
    // Sources read into a scratch context (file checks, snapshots, the
    // clipboard) only carry their record: they get no live scene.
    if (QMLRenderThread *thread = QMLRenderThread::ensure(context))
        m_instance = thread->addQMLInstance(this);
    // Being single-shot, the timer gives one updateQml per start and must be armed again for the
    // next.
    m_updateTimer = new QTimer(this);
    m_updateTimer->setSingleShot(true);
    m_updateTimer->setTimerType(Qt::PreciseTimer);

    // An empty path stands for the default entry, which resets the scene parameters instead of
    // reading a file.
    m_presets = new PresetSelectorParameter(QStringLiteral("Presets selector"), true, [this](const QString &path) {
        if (path.isEmpty())
            loadDefaultPreset();
        else
            loadPreset(path);
    });
    m_presets->refreshPresets(fileBaseName(this->name()));
    m_presetCommands = new Parameter(QString(), Parameter::TYPE_PANEL, true,
                                     QStringList{QStringLiteral("Save"), QStringLiteral("Save as"), QStringLiteral("Remove")},
                                     [this](const QVariant &v) { presetCommand(v.toInt()); });
    m_uiShow = new Parameter(QStringLiteral("UI window/Editor"), Parameter::TYPE_TRIGGER, true, false,
                             [this](const QVariant &) { openEditorWindow(); });
    m_uiShow->setOscName(QStringLiteral("uishow"));

    const QList<ResolutionEntry> entries = standardResolutions();
    QSize target;
    if (context && context->project())
        target = context->project()->targetSize();
    // Stays -1 when the project's size is not in the table. The parameter then begins at
    // kFallbackIndex, and a usable target size is applied as a custom one further down. Without a
    // project the size is invalid and the fallback stands.
    int index = -1;
    for (int i = 0; i < entries.size(); ++i)
        if (entries.at(i).size == target)
            index = i;
    m_resolution = new ResSelectorParameter(QStringLiteral("Rendering resolution"), true,
                                            index >= 0 ? index : ResSelectorParameter::kFallbackIndex, entries,
                                            [this](const QSize &size) {
                                                if (m_instance)
                                                    m_instance->requestResize(size.width(), size.height());
                                            });
    m_resolution->setOscName(QStringLiteral("resolution"));
    if (index < 0 && target.isValid() && !target.isEmpty())
        m_resolution->ApplyCustom(target);
    // The callback copies the value into an atomic, so transparentBackground() can be read on
    // another thread without touching the Parameter.
    m_transparent = new Parameter(QStringLiteral("Transparent BG"), Parameter::TYPE_BOOL, true, false,
                                  [this](const QVariant &v) { m_transparentFlag = v.toBool(); });
    // Acts only on a visible window. For a hidden one the value is read later, by
    // openEditorWindow.
    m_fullscreen = new Parameter(QStringLiteral("Fullscreen UI"), Parameter::TYPE_BOOL, true, false,
                                 [this](const QVariant &v) {
                                     if (m_editorWindow && m_editorWindow->isVisible())
                                         v.toBool() ? m_editorWindow->toFullScreen() : m_editorWindow->toNormal();
                                 });
    m_fullscreen->setOscName(QStringLiteral("fullscreen"));
    m_showOnStart = new Parameter(QStringLiteral("Show UI on Start"), Parameter::TYPE_BOOL, true, false, nullptr);
    m_reload = new Parameter(QStringLiteral("Reload"), Parameter::TYPE_TRIGGER, true, false,
                             [this](const QVariant &) { reload(); });
    // A group start depends on the order in parameters(): m_uiShow must come first of its group
    // and m_presets directly after the last member.
    m_uiShow->setGroupStart(true);
    m_uiShow->setGroupTitle(QStringLiteral("QML source"));
    m_uiShow->setGroupCollapsed(true);
    m_presets->setGroupStart(true);
    m_presets->setGroupTitle(QStringLiteral("QML presets"));
    m_presets->setGroupCollapsed(true);

    if (m_instance) {
        connect(m_instance, &QMLInstance::renderSizeChanged, this, &QMLEditorSource2::renderSizeChangedSlot);
        connect(m_instance, &QMLInstance::initCompleted, this, &QMLEditorSource2::threadInitCompleted);
        connect(m_instance, &QMLInstance::qmlLoaded, this, &QMLEditorSource2::qmlLoadedSlot);
    }
    if (context) {
        // Resuming uses m_lastInterval, so code that starts the timer must set that field to the
        // same interval.
        connect(context, &WorkContext::suspendGUI, m_updateTimer, &QTimer::stop);
        connect(context, &WorkContext::resumeGUI, this, [this] { m_updateTimer->start(m_lastInterval); });
    }
    connect(m_updateTimer, &QTimer::timeout, this, &QMLEditorSource2::updateQml, Qt::QueuedConnection);
    connect(this, &QMLEditorSource2::frameUpdated, this, &QMLEditorSource2::frameCounter);
    connect(this, &QMLEditorSource2::fisrtFrameReady, this, &QMLEditorSource2::firstFramesReady);
}

// unload() returns at once if load() never ran, so the instance and the window are released here
// again for that case. After a full unload both pointers are already null and these steps do
// nothing.
QMLEditorSource2::~QMLEditorSource2()
{
    qDebug() << "~QMLEditorSource";
    unload();
    // A never-loaded source still hands its instance back.
    if (m_instance && QMLRenderThread::instance()) {
        QMLRenderThread::instance()->delQMLInstance(m_instance);
        m_instance = nullptr;
    }
    if (m_editorWindow) {
        delete m_editorWindow;
        m_editorWindow = nullptr;
    }
    // Only the list is emptied. The scene parameters are not deleted here, unlike the eight fixed
    // ones below, which the constructor created.
    m_sceneParameters.clear();
    delete m_presets;
    delete m_presetCommands;
    delete m_uiShow;
    delete m_resolution;
    delete m_transparent;
    delete m_fullscreen;
    delete m_showOnStart;
    delete m_reload;
}

// Tries the name as given, then, if relative, under the application folder and then under the
// sketches folder; the first existing file wins. A leading "../QML-sketches/a.qml" is first cut to
// "QML-sketches/a.qml".
QString QMLEditorSource2::resolveScenePath(const QString &sourceName)
{
    QString name = sourceName;
    if (name.startsWith(QLatin1String("../QML-sketches/")))
        name.remove(0, 3);
    if (!name.isEmpty() && QFileInfo::exists(name))
        return name;
    QString last = name;
    if (QFileInfo(name).isRelative() && !name.isEmpty()) {
        const QStringList folders{QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath(),
                                  QFileInfo(qmlSketchesFolder()).canonicalFilePath()};
        for (const QString &folder : folders) {
            // canonicalFilePath() is empty for a folder that does not exist. Without the skip,
            // "a.qml" would be looked up as "/a.qml" in the file system root.
            if (folder.isEmpty())
                continue;
            last = folder + QDir::separator() + name;
            if (QFileInfo::exists(last))
                return last;
        }
    }
    // Nothing was found, or the name was empty. The caller gets the bare file name, which is no
    // usable path, so the flag has to be checked.
    m_loadFailed = true;
    return QFileInfo(last).fileName();
}

QString QMLEditorSource2::displayName() const
{
    return QStringLiteral("QML: ") + fileBaseName(name());
}

// Reads the file on each call. An empty result means either an empty scene or a file that could
// not be opened.
QString QMLEditorSource2::sceneText() const
{
    QFile file(m_scenePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QTextStream(&file).readAll();
}

bool QMLEditorSource2::transparentBackground() const
{
    return m_transparentFlag;
}

// Returns the first match, so a fixed parameter hides a scene parameter of the same name, because
// parameters() lists the scene's last. The cast is needed because parameters() is not const.
Parameter *QMLEditorSource2::parameterByName(const QString &name) const
{
    for (Parameter *p : const_cast<QMLEditorSource2 *>(this)->parameters())
        if (p->name() == name)
            return p;
    return nullptr;
}

QList<Parameter *> QMLEditorSource2::parameters()
{
    QList<Parameter *> list = playbackParameters();
    list << m_uiShow << m_resolution << m_transparent << m_fullscreen << m_showOnStart << m_reload << m_presets
         << m_presetCommands;
    // Scene parameters come and go, so the group header is put on whichever is first at the time
    // of the call.
    if (!m_sceneParameters.isEmpty()) {
        Parameter *first = m_sceneParameters.first();
        first->setGroupStart(true);
        first->setGroupTitle(QStringLiteral("QML parameters"));
        first->setGroupCollapsed(true);
    }
    return list + m_sceneParameters;
}

void QMLEditorSource2::setupGL(QOpenGLContext *context)
{
    Q_UNUSED(context)
    if (m_loadFailed || !m_instance)
        return;
    setTextureTarget(kTexture2D);
    // A provisional size, replaced when createRenderTargets() publishes the real buffers.
    setFrameSize(QSize(640, 480));
    // The render thread's context is created on demand and must exist before the instance sets up
    // its own.
    QMLRenderThread *thread = QMLRenderThread::instance();
    if (thread && !thread->glContext())
        thread->createGLContext();
    m_instance->initGLContext();
    setGLReady(true);
    setPreview(QImage(QStringLiteral(":/img/images/qmlSource.png")));
    m_lastInterval = 1;
    m_updateTimer->start(1);
    m_instance->resumeRendering();
}

void QMLEditorSource2::load()
{
    if (m_loadFailed || !m_instance)
        return;
    AreaSource::load();
    // unload() does its work only when this is set.
    m_loaded = true;
    m_instance->resumeRendering();
}

bool QMLEditorSource2::isPlaying() const
{
    return m_instance && m_instance->isReady() && !m_instance->isSuspended();
}

void QMLEditorSource2::start(ActionReason::Type reason)
{
    qDebug() << "QMLEditorSource2::start";
    // Cleared before the early return, so a start that comes while the source is still loading
    // also cancels the pause. Without any start, the source suspends itself after kFirstFrames
    // frames.
    m_pauseAfterFirstFrames = false;
    if (m_loadFailed || isLoading() || !m_instance)
        return;
    m_lastInterval = 5;
    m_updateTimer->start(5);
    m_instance->resumeRendering();
    if (m_showOnStart->toBool())
        openEditorWindow();
    if (m_editorWindow && m_editorWindow->isVisible())
        m_editorWindow->raise();
    AreaSource::start(reason);
}

void QMLEditorSource2::stop(ActionReason::Type reason)
{
    qDebug() << "QMLEditorSource::stop";
    if (m_loadFailed)
        return;
    m_updateTimer->stop();
    if (m_instance)
        m_instance->suspendRendering();
    AreaSource::stop(reason);
}

void QMLEditorSource2::unload()
{
    if (!m_loaded)
        return;
    // Cleared first, so a second call, such as the one from the destructor, returns at once.
    m_loaded = false;
    qDebug() << "unload QML Source";
    stop(ActionReason::Mixer);
    setGLReady(false);
    if (m_editorWindow) {
        delete m_editorWindow;
        m_editorWindow = nullptr;
    }
    if (m_instance) {
        m_instance->suspendRendering();
        m_instance->resetQML();
        if (QMLRenderThread *thread = QMLRenderThread::instance())
            thread->delQMLInstance(m_instance);
        // No other method here assigns the instance again, so load, setupGL and start do nothing
        // after an unload.
        m_instance = nullptr;
    }
    qDebug() << "unload QML Source finish";
}

// Starting a running timer restarts it, so requests that come within the same millisecond end in
// one update.
void QMLEditorSource2::updateQmlRequest()
{
    m_lastInterval = 1;
    m_updateTimer->start(1);
}

// Checks the suspension again because the timeout is delivered through the event queue and can
// arrive after suspendGUI has stopped the timer.
void QMLEditorSource2::updateQml()
{
    if (!m_instance || (m_context && m_context->isGUISuspended()))
        return;
    if (QMLRenderThread *thread = QMLRenderThread::instance())
        thread->polishQuick(m_instance);
}

// The state is captured before the queued loadQml call runs, while the present scene parameters
// still hold their values. A second reload before the scene is ready replaces the first snapshot.
// The slot is looked up by name at run time, so a rename in QMLInstance would not show up when
// compiling.
void QMLEditorSource2::reload()
{
    if (m_loadFailed || !m_instance)
        return;
    m_pendingState.clear();
    QDataStream out(&m_pendingState, QIODevice::WriteOnly);
    store(out);
    QMetaObject::invokeMethod(m_instance, "loadQml", Qt::QueuedConnection);
}

void QMLEditorSource2::qmlLoadedSlot()
{
    if (!m_pendingState.isEmpty()) {
        QDataStream in(m_pendingState);
        // The version must be at least 0x20300, so that restore() reads the layout store() has
        // just written. On a first load there is no snapshot and this is skipped.
        restore(in, 0x20301);
        m_pendingState.clear();
    }
    reapplyResolution();
    emit parametersChanged();
    if (m_context)
        m_context->toolsFocusChanged();
    ensureEditorWindow();
    emit stateChanged();
    emit qmlLoaded();
}

void QMLEditorSource2::reapplyResolution()
{
    m_resolution->onChangeParameter();
}

void QMLEditorSource2::ensureEditorWindow()
{
    if (!m_editorWindow && !m_loadFailed)
        m_editorWindow = new QMLEditorWindow(this);
}

void QMLEditorSource2::openEditorWindow()
{
    if (m_loadFailed || !m_instance)
        return;
    ensureEditorWindow();
    if (!m_editorWindow)
        return;
    // The full-screen choice is applied half a second after show() and is read at that time, not
    // now. The window is tested again because unload() may have deleted it meanwhile; passing this
    // as context drops the call if the source itself is gone.
    QTimer::singleShot(500, this, [this] {
        if (m_editorWindow)
            m_fullscreen->toBool() ? m_editorWindow->toFullScreen() : m_editorWindow->toNormal();
    });
    m_editorWindow->show();
    m_editorWindow->raise();
}

void QMLEditorSource2::screenChanged(QScreen *screen)
{
    Q_UNUSED(screen)
    reapplyResolution();
    if (m_editorWindow)
        m_editorWindow->update();
}

void QMLEditorSource2::renderSizeChangedSlot()
{
    emit renderSizeChanged();
}

void QMLEditorSource2::frameCounter()
{
    qDebug() << "QMLEditorSource2::frameUpdated!!!!!!!!!!!!!!!!!!";
    // The comparison is true once, at the fourth frame. The disconnect then removes only this
    // object's own handlers of frameUpdated, so m_renderedFrames is no running total while other
    // listeners keep theirs.
    if (++m_renderedFrames == kFirstFrames) {
        emit fisrtFrameReady();
        disconnect(this, &QMLEditorSource2::frameUpdated, this, nullptr);
    }
}

void QMLEditorSource2::firstFramesReady()
{
    if (!m_pauseAfterFirstFrames)
        return;
    m_pauseAfterFirstFrames = false;
    if (m_instance)
        m_instance->suspendRendering();
}

// Only the buffer in the write slot is tested, but a mismatch rebuilds all three: if it is 640x480
// and 1280x720 is asked for, every slot is replaced. Pointers and texture ids taken earlier are
// then no longer valid.
QOpenGLFramebufferObject *QMLEditorSource2::renderTarget(QOpenGLFramebufferObject **buffers, const QSize &size,
                                                         bool keepHandOff)
{
    QOpenGLFramebufferObject *current = buffers[writeIndex()];
    if (current && current->size() == size && current->isValid())
        return current;
    createRenderTargets(buffers, size, keepHandOff);
    return buffers[writeIndex()];
}

// Needs a current OpenGL context, whose functions are used without a null check.
void QMLEditorSource2::createRenderTargets(QOpenGLFramebufferObject **buffers, const QSize &size, bool keepHandOff)
{
    qDebug() << "Create FBO QML:" << size;
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    {
        // Held while the old buffers are deleted and the new ones made, and released before the
        // hand-off is set up.
        QMutexLocker lock(glResourceLock());
        for (int i = 0; i < 3; ++i) {
            delete buffers[i];
            buffers[i] = new QOpenGLFramebufferObject(size, QOpenGLFramebufferObject::CombinedDepthStencil,
                                                    kTexture2D);
            gl->glBindTexture(GL_TEXTURE_2D, buffers[i]->texture());
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl->glBindTexture(GL_TEXTURE_2D, 0);
            buffers[i]->bind();
            gl->glViewport(0, 0, size.width(), size.height());
            // The content of a new texture is undefined, so each buffer starts fully transparent
            // in case it is shown before the scene has drawn into it.
            gl->glClearColor(0, 0, 0, 0);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            buffers[i]->release();
        }
    }
    // With keepHandOff the buffers are replaced, but neither the frame size nor the published
    // textures change.
    if (keepHandOff)
        return;
    setFrameSize(size);
    setupHandOff(buffers[0]->texture(), buffers[1]->texture(), buffers[2]->texture());
}

uint QMLEditorSource2::uiTexture() const
{
    return m_instance ? m_instance->sceneTexture(readIndex()) : texture();
}

void QMLEditorSource2::saveSceneText(const QString &text)
{
    if (m_instance)
        m_instance->saveQMLSource(text);
}

void QMLEditorSource2::saveSceneAs(const QString &path, const QString &text)
{
    // Name and path are switched before the text is saved and the scene reloaded, so both steps
    // see the new path.
    setName(path);
    m_scenePath = path;
    saveSceneText(text);
    reload();
}

// A value kept under the same name replaces the one the parameter arrives with. If a record
// restored "speed" as 3 before the scene declared it, the parameter is set to 3 here.
void QMLEditorSource2::addSceneParameter(Parameter *p)
{
    m_sceneParameters.append(p);
    const auto it = m_sceneValues.constFind(p->name());
    if (it != m_sceneValues.constEnd())
        p->setValue(it.value());
}

void QMLEditorSource2::removeSceneParameter(Parameter *p)
{
    // What the scene had is kept for a scene that declares it again.
    m_sceneValues.insert(p->name(), p->value());
    m_sceneParameters.removeAll(p);
}

// Live values win over kept ones: with a=1 and b=2 kept and a live parameter a=5, the result is
// a=5 and b=2.
QHash<QString, QVariant> QMLEditorSource2::currentSceneValues() const
{
    // Values restored for parameters the scene has not declared (yet) stay.
    QHash<QString, QVariant> values = m_sceneValues;
    for (const Parameter *p : m_sceneParameters)
        values.insert(p->name(), p->value());
    return values;
}

// Writes a quint32 count, then name and value pairs. Hash order is not fixed, so equal tables may
// give different bytes.
void QMLEditorSource2::writeSceneValues(QDataStream &stream, const QHash<QString, QVariant> &values)
{
    stream << quint32(values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        stream << it.key() << it.value();
}

// Reads into a local table, so on failure the caller's table is empty, not half filled.
bool QMLEditorSource2::readSceneValues(QDataStream &stream, QHash<QString, QVariant> *values)
{
    values->clear();
    QHash<QString, QVariant> read;
    if (!kovra::readVariantHash(stream, &read))
        return false;
    *values = read;
    return true;
}

// On a bad table m_sceneValues ends up empty while the live parameters keep their values. Names
// without a live parameter are kept for addSceneParameter, and live parameters missing from the
// table are left alone.
bool QMLEditorSource2::applySceneValues(QDataStream &stream)
{
    QHash<QString, QVariant> values;
    const bool ok = readSceneValues(stream, &values);
    m_sceneValues = values;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        Parameter *target = nullptr;
        for (Parameter *p : m_sceneParameters)
            if (p->name() == it.key())
                target = p;
        if (target)
            target->setValue(it.value());
    }
    return ok;
}

// The order of these writes is the record format, and restore() must read in the same order. The
// base class part stands ahead of the block.
void QMLEditorSource2::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    kovra::StoreBlock block(&stream);
    m_resolution->save(block);
    m_transparent->save(block);
    writeSceneValues(block, currentSceneValues());
    m_fullscreen->save(block);
    m_showOnStart->save(block);
    block << m_uiScreenName;
}

// Reads current and older records. Version 0x20203 takes all the branches for old layouts, 0x20204
// skips the index shift, and 0x20301, used by reload, takes none.
void QMLEditorSource2::restore(QDataStream &stream, int version)
{
    qDebug() << "QML restore:" << displayName();
    if (version >= 0x20300)
        AreaSource::restore(stream, version);
    kovra::StoreBlock block(&stream, unsigned(version));
    // These records have no base class part; duration and fades stand at the head of the block
    // instead.
    if (version < 0x20300) {
        durationParameter()->load(block, version);
        fadeInParameter()->load(block, version);
        fadeOutParameter()->load(block, version);
    }
    m_resolution->load(block, version);
    // Older indexes are two lower than in the present table, so a stored 3 becomes 5. Signals are
    // blocked during the shift, and their former blocking state is put back afterwards.
    if (version < 0x20204) {
        const bool blocked = m_resolution->blockSignals(true);
        m_resolution->setValue(m_resolution->toInt() + 2);
        m_resolution->blockSignals(blocked);
        // The record written next keeps the shifted entry's size.
        m_resolution->adoptCurrentIndex();
    }
    m_transparent->load(block, version);
    applySceneValues(block);
    // An older record can have one more value here. It is read and thrown away so that the fields
    // after it line up.
    if (version < 0x20300 && !block.atEnd() && kovra::variantFits(block)) {
        QVariant dropped;
        block >> dropped;
    }
    // The remaining fields are optional: a record that ends here leaves them at their present
    // values.
    if (!block.atEnd() && block.status() == QDataStream::Ok) {
        m_fullscreen->load(block, version);
        m_showOnStart->load(block, version);
    }
    if (!block.atEnd() && block.status() == QDataStream::Ok)
        block >> m_uiScreenName;
}

// Presets.

void QMLEditorSource2::setDialogParent(QWidget *parent)
{
    g_dialogParent = parent;
}

void QMLEditorSource2::loadDefaultPreset()
{
    qDebug() << "QML load default preset:" << displayName();
    for (Parameter *p : m_sceneParameters)
        p->reset();
}

bool QMLEditorSource2::loadPreset(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    QString magic;
    qint32 version = 0;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != kPresetMagic)
        return false;
    // A truncated table changes nothing.
    QHash<QString, QVariant> values;
    // The table is read twice, first as a check and then, from the same position, to apply it. The
    // check is needed because applySceneValues() clears the kept values on a bad table.
    const qint64 start = file.pos();
    if (!readSceneValues(in, &values))
        return false;
    file.seek(start);
    in.resetStatus();
    return applySceneValues(in);
}

bool QMLEditorSource2::savePreset(const QString &path)
{
    // QSaveFile replaces the target only on commit(), so a failed write leaves an existing preset
    // as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out << kPresetMagic << kPresetVersion;
    writeSceneValues(out, currentSceneValues());
    return out.status() == QDataStream::Ok && file.commit();
}

void QMLEditorSource2::savePresetAs(const QString &startPath)
{
    // The start path may be a folder or an existing preset file. One that does not exist is taken
    // for a folder and created.
    if (!QFileInfo(startPath).isDir() && !QFileInfo(startPath).exists())
        QDir().mkpath(startPath);
    QFileDialog dialog(g_dialogParent, QStringLiteral("QML preset save as..."), startPath,
                       QStringLiteral("QML sketch preset (*.qps)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("qps"));
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first();
    savePreset(file);
    m_presets->refreshPresets(m_presets->sceneName());
    // The list is searched by name without the last suffix, so "my.warm.qps" is looked up as
    // "my.warm". If it is not listed, the selection stays.
    const int index = m_presets->caseList().indexOf(QFileInfo(file).completeBaseName());
    if (index >= 0)
        m_presets->setValue(index);
}

void QMLEditorSource2::removePreset(const QString &path)
{
    QFile::remove(path);
    m_presets->refreshPresets(m_presets->sceneName());
}

// The button number is the position in the list given to m_presetCommands: 0 Save, 1 Save as, 2
// Remove. With no preset file selected, Save asks for a name and Remove does nothing.
void QMLEditorSource2::presetCommand(int button)
{
    const QString current = m_presets->currentPresetPath();
    switch (button) {
    case 0:
        if (!current.isEmpty())
            savePreset(current);
        else
            savePresetAs(m_presets->presetsFolder());
        break;
    case 1:
        savePresetAs(current.isEmpty() ? m_presets->presetsFolder() : current);
        break;
    case 2:
        if (!current.isEmpty())
            removePreset(current);
        break;
    default:
        break;
    }
}
