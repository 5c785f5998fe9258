/*
 * Turns the depth sensor's frames into a mask texture and a render record. A sensor frame or a
 * mode change leads to setMaskFrameData, which copies the chosen plane into a pixel buffer;
 * swapFrame, driven by the output clock or called directly for an agent editor, creates the GL
 * objects when needed and moves that buffer into the texture. Parameter edits go another way,
 * through updateRenderOptions into a record that render copies and hands to the renderer. The
 * device's frame mutex guards the sensor planes and the work context's render mutex guards the
 * record. GL work needs the canvas context current first.
 */
#include "geometry/kinectmask.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "core/msglog.h"
#include "core/storeblock.h"
#include "geometry/arearenderstate.h"
#include "geometry/groupprimitives.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "geometry/maskrenderer.h"
#include "geometry/outputtick.h"
#include "core/workcontext.h"

namespace {

// Gives null when no context is current or when the 2.1 functions cannot be had from it. Every
// caller tests for that, so GL work is skipped rather than run without a context.
QOpenGLFunctions_2_1 *currentFunctions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    auto *f = context->versionFunctions<QOpenGLFunctions_2_1>();
    return f && f->initializeOpenGLFunctions() ? f : nullptr;
}

// The editor says once that Kinect masks have nothing to show.
std::atomic<bool> s_toldNoSensor{false};

} // namespace

KinectMask::KinectMask(WorkContext *context) : MaskBase(context), m_lease(KinectDeviceLease::DepthAndBody)
{
    // Without a sensor the frame size keeps its default of 1 by 1, so later size calculations
    // still give a small positive buffer. The exchange on the flag lets only the first such mask
    // in the process log the warning.
    m_kind = KinectKind;
    m_liveDrawing = true;
    if (KinectDeviceBase *device = m_lease.device())
        m_frameSize = device->depthFrameSize();
    else if (!s_toldNoSensor.exchange(true))
        kWarn() << "No Kinect sensor: Kinect masks draw nothing";

    // Makes one slider from 0 to 1. Its handler refreshes the render record before it emits
    // changed, so a listener that redraws at once already finds the new value there.
    auto real = [this](const char *name, double value) {
        auto *p = new Parameter(QString::fromLatin1(name), Parameter::TYPE_REAL, true, value, [this](const QVariant &) {
            updateRenderOptions();
            emit changed();
        });
        p->setMinimum(0.0);
        p->setMaximum(1.0);
        return p;
    };
    m_near = real("Near", 0.0);
    m_far = real("Far", 1.0);
    m_opacity = real("Opacity", 1.0);
    m_blur = real("Blur", 0.0);
    m_median = new Parameter(QStringLiteral("Median filter"), Parameter::TYPE_BOOL, true, false,
                             [this](const QVariant &) {
                                 updateRenderOptions();
                                 emit changed();
                             });
    m_temporal = new Parameter(QStringLiteral("Temporal smoothing"), Parameter::TYPE_BOOL, true, false,
                               [this](const QVariant &value) {
                                   // The flag is the sensor's: it applies to every user.
                                   if (KinectDeviceBase *device = m_lease.device()) {
                                       if (value.toBool())
                                           device->filterFlags |= KinectDeviceBase::kTemporalFilter;
                                       else
                                           device->filterFlags &= ~KinectDeviceBase::kTemporalFilter;
                                   }
                                   // The render record has no field for this setting, which acts
                                   // on the sensor's own filtering, so updateRenderOptions is not
                                   // needed here.
                                   emit changed();
                               });
    m_mode = new SelectorParameter(QStringLiteral("Mask mode"), true, NoMask,
                                   {QStringLiteral("No mask"), QStringLiteral("Use a depth mask"),
                                    QStringLiteral("Use a player 1 mask"), QStringLiteral("Use a player 2 mask")},
                                   [this](const QVariant &) { modeChanged(); });
    m_mode->setGroupStart(true);
    m_mode->setGroupTitle(QStringLiteral("Kinect mask"));
    for (Parameter *hidden : {lockAspect(), contrast(), offset(), threshold()})
        hidden->setVisible(false);
    // Matches the starting mode NoMask; modeChanged sets these states again on each later change.
    m_near->setReadOnly(true);
    m_far->setReadOnly(true);
    m_opacity->setReadOnly(true);

    connectClock();
    // The queued connection runs the slot from this object's own event loop instead of inside the
    // sensor's emit. The pixels are fetched only then, so they may belong to a newer frame than
    // the one that raised the signal.
    if (KinectDeviceBase *device = m_lease.device())
        connect(device, &KinectDeviceBase::updatedData, this, &KinectMask::setMaskFrameData, Qt::QueuedConnection);
    updateRenderOptions();
    m_active = false;
    emit changed();
}

KinectMask::~KinectMask()
{
    // GL objects go first, while the work context and the other members are still intact. The
    // device is cut off before the parameters are deleted, because setMaskFrameData reads m_mode.
    deleteGL();
    if (KinectDeviceBase *device = m_lease.device())
        disconnect(device, nullptr, this, nullptr);
    delete m_near;
    delete m_far;
    delete m_opacity;
    delete m_blur;
    delete m_median;
    delete m_temporal;
    delete m_mode;
}

// Can be called again and again: the flag stops a second connection, and a failed attempt leaves
// it clear. setMaskFrameData retries on each frame, so a clock that appears after the mask was
// made is still picked up.
void KinectMask::connectClock()
{
    if (m_clockConnected)
        return;
    if (kovra::connectOutputTick(this, [this] { swapFrame(); }))
        m_clockConnected = true;
}

void KinectMask::deleteGL()
{
    if (!m_texture && !m_buffers[0] && !m_buffers[1])
        return;
    // Once the main window is closing the canvas context is left alone.
    if (m_workContext && m_workContext->isMainWindowClosing())
        return;
    if (m_workContext)
        m_workContext->toCanvasGLContext();
    QOpenGLFunctions_2_1 *f = currentFunctions();
    if (!f)
        return;
    // QMutexLocker accepts a null mutex and then does nothing, so a mask without a work context
    // takes the same path.
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    if (m_texture)
        f->glDeleteTextures(1, &m_texture);
    // glDeleteBuffers ignores zero names, so one missing buffer needs no test of its own.
    f->glDeleteBuffers(2, m_buffers);
    m_texture = 0;
    m_buffers[0] = m_buffers[1] = 0;
    m_glReady = false;
}

// The pixels are copied unflipped; the renderer learns of the flip only through the flag in the
// record.
void KinectMask::setFlip(bool on)
{
    m_flip = on;
    updateRenderOptions();
}

QList<Parameter *> KinectMask::parameters() const
{
    return {m_mode, m_near, m_opacity, m_far, m_blur, m_median, m_temporal, invert()};
}

void KinectMask::modeChanged()
{
    const int mode = m_mode->toInt();
    m_near->setReadOnly(mode != DepthMask);
    m_far->setReadOnly(mode != DepthMask);
    m_opacity->setReadOnly(mode == NoMask);
    m_near->syncWidgetStates();
    m_far->syncWidgetStates();
    m_opacity->syncWidgetStates();
    // Player planes are used over their full range. The quiet setters run no handler, so the
    // record takes up 0 and 1 only through the updateRenderOptions call below.
    if (mode == Player1Mask || mode == Player2Mask) {
        m_near->setValueQuiet(0.0);
        m_far->setValueQuiet(1.0);
    }
    updateRenderOptions();
    // Fetches the sensor's present frame at once, so the new mode need not wait for the next one.
    // For NoMask the same call clears m_active, and render stops drawing.
    setMaskFrameData();
    emit changed();
    if (m_workContext)
        m_workContext->toolsFocusChanged();
}

// Takes one sensor frame as far as the pixel buffer. With an output clock, the next tick moves it
// into the texture; an agent editor does both steps here.
void KinectMask::setMaskFrameData()
{
    connectClock();
    KinectDeviceBase *device = m_lease.device();
    if (!device)
        return;
    const int mode = m_mode->toInt();
    if (mode == NoMask) {
        m_active = false;
        return;
    }
    // Set before the GL check on purpose: when the GL objects do not exist yet, swapFrame sees the
    // flag later and fetches the held frame itself.
    m_active = true;
    const bool closing = m_workContext && m_workContext->isMainWindowClosing();
    // An agent editor has no output clock: its canvas draws, and the frames
    // are taken here.
    const bool agent = !m_clockConnected && m_workContext && !m_workContext->agentKey().isEmpty();
    if (agent && !m_glReady)
        swapFrame();
    // The order of the tests matters: an upload is tried only once the buffers exist and the
    // window is not closing.
    if (!m_glReady || closing || !uploadDeviceFrame(device)) {
        qDebug() << "no data";
        return;
    }
    if (agent)
        swapFrame();
    if (m_workContext)
        m_workContext->updateCanvas();
}

// The frame mutex stays held until both copies are done, so the sensor cannot replace the plane
// halfway. Both callers come here only after initGL, which sets the buffer size and fills the
// blank frame.
bool KinectMask::uploadDeviceFrame(KinectDeviceBase *device)
{
    const int mode = m_mode->toInt();
    QMutexLocker frame(&device->frameMutex);
    const uchar *source = nullptr;
    if (mode == DepthMask) {
        source = device->depthPlane;
    } else {
        // Player 1 is index 0 and player 2 is index 1. A negative body means that player is not
        // tracked, and the blank frame of 255s is shown instead of the last silhouette.
        const int body = device->bodyIndexOfPlayer(mode == Player1Mask ? 0 : 1);
        source = body >= 0 ? device->playerPlanes[body] : reinterpret_cast<const uchar *>(m_blankFrame.constData());
    }
    QOpenGLFunctions_2_1 *f = nullptr;
    // With no source, f stays null and the check below returns false without a context switch.
    if (source) {
        if (m_workContext)
            m_workContext->toCanvasGLContext();
        f = currentFunctions();
    }
    if (!f || m_bufferSize <= 0)
        return false;
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_buffers[m_bufferIndex]);
    // A fresh store, so that the driver need not wait for a pending read.
    f->glBufferData(GL_PIXEL_UNPACK_BUFFER, m_bufferSize, nullptr, GL_STREAM_DRAW);
    if (void *out = f->glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY)) {
        std::memcpy(out, source, size_t(m_bufferSize));
        f->glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    }
    f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // The plug-in agent is sent the frame the texture shows.
    if (m_frameBytes.size() == m_bufferSize)
        std::memcpy(m_frameBytes.data(), source, size_t(m_bufferSize));
    frame.unlock();
    // Two flags with different ends: swapFrame clears m_frameInBuffer once the texture has the
    // frame, and render clears m_framePending once it has been drawn.
    m_framePending = true;
    m_frameInBuffer = true;
    return true;
}

QByteArray KinectMask::cacheData() const
{
    // The record always names a whole frame: until the first one, the blank
    // frame the texture starts with.
    const int bytes = m_frameSize.width() * m_frameSize.height() * m_bytesPerPixel;
    if (m_frameBytes.size() == bytes)
        return m_frameBytes;
    // With the default 1 by 1 size this is a single byte of 255.
    return QByteArray(qMax(0, bytes), char(255));
}

// Needs the canvas context current. Old objects are deleted first, so it can run again, but it
// sets neither m_glReady nor the buffer index; swapFrame does the rest.
void KinectMask::initGL()
{
    QOpenGLFunctions_2_1 *f = currentFunctions();
    if (!f)
        return;
    if (m_texture)
        f->glDeleteTextures(1, &m_texture);
    if (m_buffers[0] || m_buffers[1])
        f->glDeleteBuffers(2, m_buffers);
    qDebug() << "Kinect mask init/reinit GL resources";
    const int w = m_frameSize.width(), h = m_frameSize.height();
    f->glGenTextures(1, &m_texture);
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A null pointer reserves storage with undefined contents, which is why swapFrame copies the
    // blank buffers in before anything may be drawn.
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // One byte per pixel: a 640 by 480 frame would take 307200 bytes. The upload copies exactly
    // this many from the sensor plane.
    m_bufferSize = w * h * m_bytesPerPixel;
    m_frameBytes = QByteArray(m_bufferSize, char(255));
    m_blankFrame = QByteArray(m_bufferSize, char(255));
    f->glGenBuffers(2, m_buffers);
    for (quint32 buffer : m_buffers) {
        f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        f->glBufferData(GL_PIXEL_UNPACK_BUFFER, m_bufferSize, m_blankFrame.constData(), GL_STREAM_DRAW);
    }
    f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Moves the buffer at the index into the texture and then turns the index, so the next upload goes
// to the other one. An upload into buffer 0 is read from buffer 0 here, and the following upload
// fills buffer 1.
void KinectMask::swapOnce()
{
    QOpenGLFunctions_2_1 *f = currentFunctions();
    if (!f || !m_texture)
        return;
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_buffers[m_bufferIndex]);
    m_bufferIndex = 1 - m_bufferIndex;
    // Rows are tightly packed. Under the default alignment of 4, a row of 10 pixels would be read
    // as 12 bytes and the picture would slant.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With an unpack buffer bound, the null pointer is an offset of zero into that buffer.
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_frameSize.width(), m_frameSize.height(), GL_RED, GL_UNSIGNED_BYTE,
                       nullptr);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    notePictureChanged();
    // The owner's cached mask picture for this side was made from the previous frame, so it has to
    // be composed again.
    if (m_owner) {
        if (m_inputSide)
            m_owner->setInputMaskBufferValid(false);
        else
            m_owner->setOutputMaskBufferValid(false);
    }
}

// Runs on each clock tick. The first call that finds a context builds the GL objects; later calls
// do nothing unless an upload is waiting.
void KinectMask::swapFrame()
{
    const bool closing = m_workContext && m_workContext->isMainWindowClosing();
    if (!m_glReady && !closing) {
        if (m_workContext)
            m_workContext->toCanvasGLContext();
        if (!currentFunctions())
            return;
        initGL();
        // Both buffers' blank frames reach the texture; the index is back at its start.
        swapOnce();
        swapOnce();
        m_glReady = true;
        updateRenderOptions();
        // A mask made while no new frames come (a still or paused sensor, an
        // ended recording: after an undo, a load) starts from the frame the
        // sensor holds, not from the blank one.
        KinectDeviceBase *device = m_lease.device();
        if (m_active && device && device->hasDepthFrame() && m_mode->toInt() != NoMask &&
            uploadDeviceFrame(device) && m_workContext)
            m_workContext->updateCanvas();
    }
    // Each uploaded frame reaches the texture once: a second swap before the
    // draw would show the other buffer, an older frame or the blank one.
    if (m_frameInBuffer && !closing) {
        if (m_workContext)
            m_workContext->toCanvasGLContext();
        swapOnce();
        m_frameInBuffer = false;
    }
}

// Draws nothing while the mode is NoMask, before the GL objects exist, or for a primitive that
// opts out of group masks.
void KinectMask::render(MaskRenderer *renderer, MapPrimitive *primitive)
{
    if (!renderer || !m_active || !m_glReady)
        return;
    if (primitive && primitive->skipsGroupMasks())
        return;
    KinectMaskRenderOptions record;
    {
        // Copied under the lock and used after it, so a parameter edit on another thread cannot
        // mix old and new values in one draw.
        QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
        record = m_kinectRecord;
    }
    auto *group = dynamic_cast<GroupPrimitives *>(m_owner);
    // The output side of a group is drawn through the group's own mesh. Input masks, and owners
    // that are not groups, pass no mesh.
    if (group && !m_inputSide) {
        AreaRenderState mesh;
        const MeshRenderInfo &info = group->meshRecord();
        mesh.indexCount = info.indexCount;
        mesh.indexBuffer = info.indexBuffer;
        mesh.vertexBuffer = info.vertexBuffer;
        renderer->renderKinectMask(true, false, record, &mesh);
    } else {
        renderer->renderKinectMask(false, false, record, nullptr);
    }
    m_framePending = false;
}

// The base class fills m_record first; that is copied and extended here. Size and kind must be
// written after the copy, or the renderer would see the base record's values.
void KinectMask::updateRenderOptions()
{
    MaskBase::updateRenderOptions();
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    m_kinectRecord.base = m_record;
    m_kinectRecord.base.size = KinectMaskRenderOptions::kSize;
    m_kinectRecord.base.kind = KinectMaskRenderOptions::kKind;
    quint32 flags = m_kinectRecord.base.flags;
    if (m_median && m_median->toBool())
        flags |= KinectMaskRenderOptions::kMedianFlag;
    if (m_flip)
        flags |= KinectMaskRenderOptions::kFlipFlag;
    if (invert()->toBool())
        flags |= KinectMaskRenderOptions::kInvertFlag;
    m_kinectRecord.base.flags = flags;
    // The null tests let this run while the constructor has not made all parameters yet.
    m_kinectRecord.levelNear = m_near ? float(m_near->toDouble()) : 0.0f;
    m_kinectRecord.levelFar = m_far ? float(m_far->toDouble()) : 1.0f;
    m_kinectRecord.opacity = m_opacity ? float(m_opacity->toDouble()) : 1.0f;
    // The pass count is always even: 0.5 gives 10 and then 20, the maximum of 1.0 gives 40, and
    // anything below 0.05 truncates to no blur.
    m_kinectRecord.blurPasses = m_blur ? qint32(m_blur->toDouble() * 20) * 2 : 0;
}

// The parameters carry no index here, so restore has to load them in this same order: mode, near,
// opacity, far, blur, median, temporal.
void KinectMask::save(QDataStream &stream) const
{
    MaskBase::save(stream);
    kovra::StoreBlock block(&stream);
    for (const Parameter *p : {static_cast<Parameter *>(m_mode), m_near, m_opacity, m_far, m_blur, m_median, m_temporal})
        p->save(block);
}

void KinectMask::restore(QDataStream &stream, int version)
{
    MaskBase::restore(stream, version);
    // A failed base record leaves the stream position unknown, so the parameters keep their
    // present values.
    if (stream.status() != QDataStream::Ok)
        return;
    kovra::StoreBlock block(&stream, unsigned(version));
    if (stream.status() != QDataStream::Ok)
        return;
    for (Parameter *p : {static_cast<Parameter *>(m_mode), m_near, m_opacity, m_far, m_blur, m_median, m_temporal})
        p->load(block, version);
    updateRenderOptions();
}
