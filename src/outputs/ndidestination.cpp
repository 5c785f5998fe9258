/*
 * Sends the displayed picture to NDI receivers. activate() starts the runtime and creates the
 * sender; sendFrame() then reads the framebuffer through two pixel buffers in turn, so the picture
 * sent is the one read a call earlier. Memory and buffers are made by the first sendFrame() that
 * has a receiver and a GL context, and are given up by deactivate(). A new project size goes
 * through reinit(), which does both steps again.
 */
#include "outputs/ndidestination.h"

#include "core/msglog.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/ndidiscovery.h"

#include <QHostInfo>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_1>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using kovra::platform::ndiRuntime;

NDIDestination::NDIDestination(WorkContext *context, ScreenWindow2 *window)
    : AreaDestination(context, TypeNDI)
    , m_window(window)
{
}

// The function takes precedence over any window in sendFrame, so frames can come from a
// framebuffer without an output window.
NDIDestination::NDIDestination(WorkContext *context, std::function<QOpenGLFramebufferObject *()> displayed)
    : AreaDestination(context, TypeNDI)
    , m_window(nullptr)
    , m_displayed(std::move(displayed))
{
}

NDIDestination::~NDIDestination()
{
    if (m_active)
        deactivate();
}

// A second call while active does nothing. If the runtime or the sender fails to start, m_active
// stays false and a later call tries again.
void NDIDestination::activate()
{
    if (m_active || !kovra::ndi::startRuntimeOnce())
        return;
    m_sender = ndiRuntime()->sendCreate(QByteArrayLiteral("KOVRA 2 OUTPUT"), QByteArray(), true, false);
    if (!m_sender)
        return;
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    const QString session = QHostInfo::localHostName() + QStringLiteral(" - ") + (project ? project->caption() : QString());
    // The session text sits inside a quoted XML attribute, so it is escaped: a caption A&B becomes
    // A&amp;B and a quote cannot end the attribute.
    m_metadata = QStringLiteral("<ndi_product long_name=\"TALVENIR KOVRA 2 Dravo (64 bits)\" "
                                "short_name=\"KOVRA 2 Dravo (64 bits)\" manufacturer=\"TALVENIR\" "
                                "version=\"2.3.1.2849\" session=\"%1\" model_name=\"\"/>")
                     .arg(session.toHtmlEscaped())
                     .toLocal8Bit();
    kovra::platform::NdiMetadataFrame metadata;
    metadata.length = m_metadata.size();
    metadata.timecode = 0;
    // The frame points into m_metadata, which is a member so that the text outlives this function.
    metadata.data = m_metadata.data();
    ndiRuntime()->sendAddConnectionMetadata(m_sender, metadata);
    if (project)
        m_sizeConnection = connect(project, &Project::targetSizeChanged, this, &NDIDestination::reinit);
    m_active = true;
}

void NDIDestination::deactivate()
{
    disconnect(m_sizeConnection);
    QMutex *mutex = m_workContext ? m_workContext->renderMutex() : nullptr;
    if (mutex)
        mutex->lock();
    // The sender goes before the pixel memory, because an asynchronous send may still be reading
    // m_pixels until the sender is destroyed.
    if (m_sender)
        ndiRuntime()->sendDestroy(m_sender);
    m_sender = nullptr;
    freeResources();
    m_active = false;
    if (mutex)
        mutex->unlock();
}

void NDIDestination::freeResources()
{
    for (int i = 0; i < 2; ++i) {
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // capacity.
        std::vector<uchar>().swap(m_pixels[i]);
        m_frames[i] = kovra::platform::NdiVideoFrame{};
        // Deleting a GL buffer needs a current context, which may be missing here. The names are
        // queued for initResources, and the zero left behind tells sendFrame to build new ones.
        if (m_readBuffers[i])
            m_staleBuffers.push_back(m_readBuffers[i]);
        m_readBuffers[i] = 0;
    }
}

void NDIDestination::reinit()
{
    kInfo() << "NDIDestination::reinit";
    deactivate();
    activate();
}

void NDIDestination::initResources()
{
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    // The size is fixed here until the next reinit(), and the vectors, frames and pixel buffers
    // all depend on it.
    m_size = project ? project->targetSize() : QSize(1, 1);
    kInfo() << "Create NDI frame:" << m_size;
    const int width = m_size.width(), height = m_size.height();
    // Four bytes per pixel, computed as size_t to avoid int overflow: 1920 x 1080 takes 8294400
    // bytes.
    const size_t bytes = size_t(width) * height * 4;
    for (int i = 0; i < 2; ++i) {
        m_pixels[i].assign(bytes, 0);
        kovra::platform::NdiVideoFrame &f = m_frames[i];
        f = kovra::platform::NdiVideoFrame{};
        f.xres = width;
        f.yres = height;
        f.fourcc = kovra::platform::kNdiFourCCBGRA;
        // 60000 / 1001 is about 59.94 frames a second. This is the declared rate; the real pace is
        // that of the sendFrame calls.
        f.frameRateN = 60000;
        f.frameRateD = 1001;
        f.aspect = float(width) / float(height);
        f.frameFormat = kovra::platform::kNdiFrameFormatProgressive;
        f.timecode = kovra::platform::kNdiTimecodeSynthesize;
        // The frame borrows the vector's memory, so the vector must not be resized while the frame
        // is in use.
        f.data = m_pixels[i].data();
        f.lineStride = width * 4;
        f.metadata = nullptr;
        f.timestamp = 0;
    }
    m_current = 0;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    auto *gl = context ? context->versionFunctions<QOpenGLFunctions_2_1>() : nullptr;
    if (!gl)
        return;
    if (!m_staleBuffers.empty())
        gl->glDeleteBuffers(GLsizei(m_staleBuffers.size()), m_staleBuffers.data());
    m_staleBuffers.clear();
    gl->glGenBuffers(2, m_readBuffers);
    for (unsigned buffer : m_readBuffers) {
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        gl->glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
    }
    // With a pack buffer left bound, a later glReadPixels would take its pointer argument for an
    // offset into that buffer.
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// OpenGL delivers the bottom row first and the frame needs the top row first. With a height of 3,
// source row 0 goes to target row 2. Both sides are tightly packed and must not overlap.
void NDIDestination::copyRowsFlipped(const uchar *source, uchar *target, int rowBytes, int height)
{
#ifdef __SSE2__
    // Non-temporal stores keep the picture out of the cache: the runtime
    // reads it later, on another thread.
    const bool streamed = rowBytes % 16 == 0 && size_t(rowBytes) / 4 * size_t(height) >= 320 * 240
                          && reinterpret_cast<uintptr_t>(target) % 16 == 0;
    // The streaming stores fault on an address that is not a multiple of 16. An aligned start and
    // a row length divisible by 16 keep every target row aligned; the source is read with
    // unaligned loads.
    if (streamed) {
        for (int i = 0; i < height; ++i) {
            const auto *from = reinterpret_cast<const __m128i *>(source + size_t(i) * rowBytes);
            auto *to = reinterpret_cast<__m128i *>(target + size_t(height - 1 - i) * rowBytes);
            const int blocks = rowBytes / 16;
            int b = 0;
            // A row of 1284 pixels has 5136 bytes or 321 blocks: 40 rounds of eight here, and one
            // block for the loop below.
            for (; b + 8 <= blocks; b += 8) {
                const __m128i r0 = _mm_loadu_si128(from + b), r1 = _mm_loadu_si128(from + b + 1);
                const __m128i r2 = _mm_loadu_si128(from + b + 2), r3 = _mm_loadu_si128(from + b + 3);
                const __m128i r4 = _mm_loadu_si128(from + b + 4), r5 = _mm_loadu_si128(from + b + 5);
                const __m128i r6 = _mm_loadu_si128(from + b + 6), r7 = _mm_loadu_si128(from + b + 7);
                _mm_stream_si128(to + b, r0);
                _mm_stream_si128(to + b + 1, r1);
                _mm_stream_si128(to + b + 2, r2);
                _mm_stream_si128(to + b + 3, r3);
                _mm_stream_si128(to + b + 4, r4);
                _mm_stream_si128(to + b + 5, r5);
                _mm_stream_si128(to + b + 6, r6);
                _mm_stream_si128(to + b + 7, r7);
            }
            for (; b < blocks; ++b)
                _mm_stream_si128(to + b, _mm_loadu_si128(from + b));
        }
        // Streaming stores are weakly ordered, so the fence makes them visible before the frame is
        // handed to another thread.
        _mm_sfence();
        return;
    }
#endif
    for (int i = 0; i < height; ++i)
        std::memcpy(target + size_t(height - 1 - i) * rowBytes, source + size_t(i) * rowBytes, size_t(rowBytes));
}

void NDIDestination::sendFrame()
{
    // With no receiver connected the costly readback is skipped.
    if (!m_active || !m_sender || ndiRuntime()->sendGetNoConnections(m_sender, 0) < 1)
        return;
    ScreenWindow2 *window = m_window ? m_window : kovra::outputWindow();
    QOpenGLFramebufferObject *displayed = m_displayed ? m_displayed() : window ? window->displayedBuffer() : nullptr;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    auto *gl = context ? context->versionFunctions<QOpenGLFunctions_2_1>() : nullptr;
    if (!displayed || !gl)
        return;
    if (!m_readBuffers[0])
        initResources();
    if (!m_readBuffers[0])
        return;
    const int width = m_size.width(), height = m_size.height();
    displayed->bind();
    // Reading into one buffer while mapping the other avoids waiting for the GPU. On the second
    // call m_current is 1, so buffer 0 is filled and buffer 1, filled by the first call, is sent.
    const int next = (m_current + 1) % 2;
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, m_readBuffers[next]);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer.
    gl->glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, m_readBuffers[m_current]);
    if (const void *mapped = gl->glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        copyRowsFlipped(static_cast<const uchar *>(mapped), m_pixels[m_current].data(), width * 4, height);
        gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        ndiRuntime()->sendGetTally(m_sender, 0);
        // The runtime may read these pixels after the call returns. The next frame is therefore
        // written to the other m_pixels entry, and the next asynchronous send releases this one.
        ndiRuntime()->sendVideoAsyncV2(m_sender, m_frames[m_current]);
    } else {
        kWarn() << "Cannot map buffer for NDI";
        gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    // The buffers change places even if mapping failed, so one lost frame does not stop the
    // alternation.
    m_current = next;
    displayed->release();
}
