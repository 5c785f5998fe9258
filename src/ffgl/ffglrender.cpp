/*
 * Draws a scene's areas into the host's frame buffer. For each area, renderFrame first builds its
 * output and input masks in off-screen textures, writes the texture names and picture size into
 * the area's record, and then has renderArea draw from that record. setSize and setViewport create
 * the off-screen buffers and must run first, since a side without a buffer is drawn with no mask
 * texture. The scene's mutex is held for as long as pointers into its records are in use. With the
 * input shown, the host's picture is drawn instead of the areas.
 */
#include "ffgl/ffglrender.h"

#include "ffgl/renderdata.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>
#include <cmath>

// Records are written through QByteArray::data(); GCC cannot see that
// they are never the shared empty array and warns on every field.
#pragma GCC diagnostic ignored "-Wstringop-overflow"

using namespace scene;

namespace plugin {

namespace {

// GL keeps an error until it is read, so the step named may only be the first check after the call
// that failed.
void checkError(const char *step)
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        qDebug().nospace() << step << ":" << error;
}

// The scene comes in the editor's map coordinates: the output is the unit
// square with y up, as GL's viewport has it.
void unitSquare()
{
    // The last call applies to a point first: (0, 0) moves to (-0.5, -0.5) and scales to (-1, -1),
    // while (1, 1) stays at (1, 1). The caller must have selected the modelview matrix.
    glLoadIdentity();
    glScalef(2.0f, 2.0f, 1.0f);
    glTranslatef(-0.5f, -0.5f, 0.0f);
}

} // namespace

FFGLRender::FFGLRender(QObject *parent) : BaseRender(parent) {}

FFGLRender::~FFGLRender() = default;

// Emptying the stored sizes matters: with the old values kept, the next setSize or setViewport
// would return early and never rebuild the buffers.
void FFGLRender::releaseGL()
{
    deleteBuffer(m_outputFbo, m_outputTexture);
    deleteBuffer(m_inputFbo, m_inputTexture);
    m_viewport = QRect();
    m_size = QSize();
    BaseRender::releaseGL();
}

// Zeroes both names through the references, so a second call does nothing and renderFrame sees
// that the buffer is gone.
void FFGLRender::deleteBuffer(GLuint &fbo, GLuint &texture)
{
    const GLEntryPoints *gl = functions();
    if (fbo && gl->glDeleteFramebuffersEXT)
        gl->glDeleteFramebuffersEXT(1, &fbo);
    if (texture)
        glDeleteTextures(1, &texture);
    fbo = texture = 0;
}

// Replaces the old pair. With an empty size or no frame buffer support both names stay 0, which
// renderFrame takes as no mask for that side.
void FFGLRender::initBuffer(GLuint &fbo, GLuint &texture, const QSize &size, const char *what)
{
    const GLEntryPoints *gl = functions();
    deleteBuffer(fbo, texture);
    if (!gl->glGenFramebuffersEXT || size.isEmpty())
        return;
    // The host may be drawing into a frame buffer of its own, so its binding is put back at the
    // end instead of 0.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
    gl->glGenFramebuffersEXT(1, &fbo);
    gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // One 8-bit red channel is enough for a mask. At factor 2 a size of 960 by 540 gives a texture
    // of 1920 by 1080.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, int(size.width() * m_factor), int(size.height() * m_factor), 0, GL_RED,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
    checkError(what);
}

// The MSAA setting is read only when the size changes, so an edited setting takes effect at the
// next new size.
void FFGLRender::setSize(const QSize &size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_inputSize = size;
    const int msaa = QSettings(QStringLiteral("TALVENIR"), m_settingsApplication).value(QStringLiteral("MSAA"), 0).toInt();
    // 0 chooses by size: 1280 by 720 is drawn at double size, 1920 by 1080 is not, because its
    // longer side reaches 1909. 1 forces doubling and other values turn it off.
    const bool supersample = msaa == 0 ? std::max(size.width(), size.height()) < 1909 : msaa == 1;
    m_smoothing = supersample;
    const float factor = supersample ? 2.0f : 1.0f;
    // The output buffer is sized by the factor too, so it follows a change.
    const bool factorChanged = factor != m_factor;
    // initBuffer reads m_factor, so it must be stored before either buffer is built.
    m_factor = factor;
    initBuffer(m_inputFbo, m_inputTexture, m_size, "initInputBuffer");
    if (factorChanged && m_outputFbo) {
        glEnable(GL_TEXTURE_2D);
        initBuffer(m_outputFbo, m_outputTexture, m_viewport.size(), "initOutputBuffers");
    }
}

// Builds with the factor in force; if a later setSize changes that factor, the output buffer is
// built again there.
void FFGLRender::setViewport(const QRect &viewport)
{
    if (viewport == m_viewport)
        return;
    m_viewport = viewport;
    glEnable(GL_TEXTURE_2D);
    initBuffer(m_outputFbo, m_outputTexture, m_viewport.size(), "initOutputBuffers");
}

// Multiplies each mask into what the buffer already holds, so 0.5 over 0.5 leaves 0.25 and a black
// spot stays black. Blending must already be enabled. Kinds other than 1 and 2 are skipped.
void FFGLRender::renderMaskBlocks(const char *const *masks, int count)
{
    const GLEntryPoints *gl = functions();
    for (int j = 0; j < count; ++j) {
        if (gl->glBlendFuncSeparate)
            gl->glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
        if (get<std::int32_t>(masks[j], MaskKind) == 1)
            renderImageMask(masks[j]);
        else if (get<std::int32_t>(masks[j], MaskKind) == 2)
            renderKinectMask(masks[j]);
    }
}

void FFGLRender::renderFrame(const FrameInput &frame)
{
    const GLEntryPoints *gl = functions();
    if (!frame.scene || !gl->glBindFramebufferEXT)
        return;
    RenderData &scene = *frame.scene;
    // Held until the overlay is drawn, because the loop writes into the scene's records and keeps
    // raw pointers to them.
    QMutexLocker lock(&scene.mutex());
    QVector<DecodedArea> &areas = scene.readAreas();
    const QByteArray header = scene.readHeader();
    // An editing state left behind by an editor that is gone does not count.
    const bool editing = scene.editing() && frame.editorAlive;

    // The host may leave any of this state set, so the fixed-function state is brought to known
    // values first.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glMatrixMode(GL_MODELVIEW);

    if (frame.showInput) {
        unitSquare();
        glDisable(GL_BLEND);
        gl->glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
        // The far corner of the used part of the texture: a scaleX of 0.5 shows its left half
        // across the full width.
        const float s = float(frame.scaleX), t = float(frame.scaleY);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(s, 0);
        glVertex2f(1, 0);
        glTexCoord2f(s, t);
        glVertex2f(1, 1);
        glTexCoord2f(0, t);
        glVertex2f(0, 1);
        glEnd();
        glBindTexture(GL_TEXTURE_2D, 0);
        const char *edited = nullptr;
        for (const DecodedArea &a : areas)
            if (get<std::int32_t>(a.record, RecEdited) & 1)
                edited = a.record.constData();
        if (frame.editorAlive)
            drawEditOverlay(header, edited, scene.highlightStyle());
        glDisable(GL_BLEND);
        return;
    }

    unitSquare();
    checkError("atBegin1");
    glEnable(GL_BLEND);
    glViewport(m_viewport.x(), m_viewport.y(), m_viewport.width(), m_viewport.height());
    // Green is the backdrop for the shape being edited. Otherwise the background is black, with
    // alpha 0 unless a black background is asked for. The clear acts on the frame buffer bound on
    // entry.
    if (editing)
        glClearColor(0, 1, 0, 1);
    else
        glClearColor(0, 0, 0, frame.blackBackground ? 1.0f : 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    bool drawn = false;
    const char *edited = nullptr;
    for (DecodedArea &area : areas) {
        // data() gives the scene's own bytes, so values put below stay in the record after this
        // frame.
        char *rec = area.record.data();
        const std::int32_t filter = get<std::int32_t>(rec, RecAgentFilter);
        const bool isEdited = (get<std::int32_t>(rec, RecEdited) & 1) != 0;
        // Filter 0 admits every agent: with agent 2, filters 0 and 2 pass and 3 is skipped. During
        // editing, only areas with the edited bit remain.
        if ((filter != 0 && filter != frame.agentId) || (editing && !isEdited))
            continue;
        drawn = true;
        if (isEdited)
            edited = rec;
        QVector<const char *> outMasks, inMasks;
        for (const QByteArray &m : area.masks)
            (get<std::uint32_t>(m, MaskFlags) & kMaskInputSide ? inMasks : outMasks) << m.constData();

        if (area.outputSide && m_outputFbo) {
            gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_outputFbo);
            checkError("glBindFramebuffer");
            glViewport(0, 0, int(m_viewport.width() * m_factor), int(m_viewport.height() * m_factor));
            checkError("glViewport");
            // Red is the only channel the texture stores. It starts at 1 because the masks
            // multiply; from 0 they could never give anything but 0.
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            checkError("glClear");
            renderOutline(rec, true);
            checkError("renderOutline");
            renderMaskBlocks(outMasks.constData(), outMasks.size());
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            put(rec, RecOutMaskTexture, m_outputTexture);
            glViewport(m_viewport.x(), m_viewport.y(), m_viewport.width(), m_viewport.height());
        } else {
            // Clears a texture name left by an earlier frame.
            put(rec, RecOutMaskTexture, std::uint32_t(0));
        }
        if (area.inputSide && m_inputFbo) {
            gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_inputFbo);
            // Scaled like the picture's used part, so mask and picture share texture coordinates:
            // width 1920, scaleX 0.5 and factor 2 give 1920 pixels.
            glViewport(0, 0, int(m_size.width() * frame.scaleX * m_factor), int(m_size.height() * frame.scaleY * m_factor));
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            if (get<std::int32_t>(rec, RecBlendBytes) > 0) {
                renderBlend(rec);
                checkError("renderBlendTexture");
            }
            renderMaskBlocks(inMasks.constData(), inMasks.size());
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            put(rec, RecInMaskTexture, m_inputTexture);
            glViewport(m_viewport.x(), m_viewport.y(), m_viewport.width(), m_viewport.height());
        } else {
            put(rec, RecInMaskTexture, std::uint32_t(0));
        }

        // The mask passes leave their own buffers bound, so the host's must be bound before the
        // area is drawn.
        gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frame.hostFramebuffer);
        put(rec, RecInputs + 0, std::uint32_t(frame.inputTexture));
        put(rec, RecInputs + 4, std::int32_t(GL_TEXTURE_2D));
        put(rec, RecInputs + 8, std::int32_t(m_size.width()));
        put(rec, RecInputs + 12, std::int32_t(m_size.height()));
        // A host texture has its bottom row first, as the mesh's texture
        // coordinates (y up) expect: drawn unflipped.
        put(rec, RecInputs + 28, std::uint8_t(get<std::uint8_t>(rec, RecInputs + 28) & ~1));
        put(rec, RecRealWidth, frame.scaleX);
        put(rec, RecRealHeight, frame.scaleY);
        put(rec, RecInputCount, std::int32_t(1));
        glEnable(GL_BLEND);
        // Expects colours already multiplied by alpha: the source is added in full and the
        // destination is reduced by the source's alpha.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        if (editing) {
            // No inputs, a white fill and no overlays: the edited shape shows flat white on green.
            put(rec, RecInputCount, std::int32_t(0));
            put(rec, RecFillColour, std::uint32_t(0xFFFFFFFF));
            put(rec, RecOutOverlay, std::uint32_t(0));
            put(rec, RecInOverlay, std::uint32_t(0));
        } else if (!frame.editorAlive) {
            put(rec, RecInOverlay, std::uint32_t(0));
        }
        renderArea(rec);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        checkError("renderAreaWithShader");
    }
    // Needed again for the case where every area was skipped and the loop bound nothing.
    gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frame.hostFramebuffer);
    if (frame.editorAlive && edited)
        drawEditOverlay(header, edited, scene.highlightStyle());
    lock.unlock();
    // An instance with no edited area to show replaces the green backdrop with a transparent one.
    if (!drawn && editing) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
}

// Draws in the unit-square coordinates set by unitSquare(). `edited` may be null, which only drops
// the wireframe; it points into a record, so the caller must still hold the scene's lock.
void FFGLRender::drawEditOverlay(const QByteArray &header, const char *edited, bool highlightStyle)
{
    const std::int32_t flags = get<std::int32_t>(header, HeadFlags);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (flags & ViewCrossHair) {
        glDisable(GL_TEXTURE_2D);
        const float x = get<float>(header, HeadCrossX), y = get<float>(header, HeadCrossY);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0)
                glColor4f(0, 0, 0, 1);
            else
                glColor4f(1.0f, 0.29803923f, 0.20392157f, 1.0f);
            glLineWidth(pass == 0 ? 3.0f : 1.0f);
            glBegin(GL_LINES);
            glVertex2f(0, y);
            glVertex2f(1, y);
            glVertex2f(x, 0);
            glVertex2f(x, 1);
            glEnd();
        }
        glLineWidth(1.0f);
        glColor4f(1, 1, 1, 1);
    }
    // Handles and mesh are hidden while the editing flag is set; the cross-hair is not.
    if ((flags & ViewHandles) && !(flags & ViewEditing)) {
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_LINE_SMOOTH);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        if (highlightStyle)
            glColor4f(0.2f, 0.4f, 1.0f, 1.0f);
        else
            glColor4f(1, 1, 1, 1);
        glLineWidth(1.5f);
        double px[4], py[4];
        for (int k = 0; k < 4; ++k) {
            // Each handle is two doubles, 16 bytes: for k = 2, x is at offset 32 and y at 40.
            px[k] = get<double>(header, HeadHandles + 16 * k);
            py[k] = get<double>(header, HeadHandles + 16 * k + 8);
        }
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 4; ++k)
            glVertex2d(px[k], py[k]);
        glEnd();
        // At least 1, so the division below is defined for an empty header value.
        const int outputWidth = std::max(1, get<std::int32_t>(header, HeadOutputWidth));
        // Pixels turned into a fraction of the output width: 1920 gives 25/1920, about 0.013, and
        // 800 gives 12/800, or 0.015.
        const double radius = (outputWidth > 1024 ? 25.0 : 12.0) / outputWidth;
        for (int k = 0; k < 4; ++k) {
            glBegin(GL_LINE_LOOP);
            for (int a = 0; a < 180; ++a) {
                const double angle = a * 2.0 * M_PI / 180.0;
                glVertex2d(px[k] + radius * std::cos(angle), py[k] + radius * std::sin(angle));
            }
            glEnd();
        }
        glLineWidth(1.0f);
        glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
        glDisable(GL_LINE_SMOOTH);
        glColor4f(1, 1, 1, 1);
    }
    if ((flags & ViewMesh) && !(flags & ViewEditing) && edited)
        renderWireframe(edited);
}

} // namespace plugin
