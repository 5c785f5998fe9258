/*
 * Draws the parts of a scene with OpenGL from packed records whose fields are read by byte offset:
 * textured meshes, outlines, blend quads, picture and depth masks, and wireframes. initShaders()
 * must run first with a context current. It loads the entry points and builds the shader programs
 * and grid index buffers once for all BaseRender objects, then gives the calling object its own
 * pair of depth framebuffers. The shader-based methods draw nothing when their program did not
 * link. releaseGL() frees the per-object part and leaves the shared one.
 */
#include "ffgl/baserender.h"

#include "ffgl/scenecodec.h"

#include <QDebug>
#include <QFile>
#include <QVector>
#include <algorithm>
#include <memory>

using namespace scene;

namespace plugin {

namespace {

// Uniform locations of the area program. Index k of texture goes with texture unit k, and index k
// of maskTexture and maskFlag with unit 4 + k, in the order out mask, in mask, out overlay, in
// overlay.
struct AreaUniforms
{
    GLint texture[4], opacity[4], mix12, mix23, mix34, use, invert, fill;
    GLint maskTexture[4], maskFlag[4], outMaskChannel;
    GLint widthInput, heightInput, realWidth, realHeight, gammaR, gammaG, gammaB;
    GLint contrast, bright, blackL, whiteL, saturation, opacity1;
};

// GL state shared by the BaseRender objects. gl must stay declared before the programs: members
// are destroyed in reverse order, and ~GLProgram still reads the entry points through its pointer.
// Locations start at -1, which OpenGL ignores in glUniform calls.
struct Programs
{
    GLEntryPoints gl;
    std::unique_ptr<GLProgram> area, imageMask, mask, blend, depth;
    AreaUniforms a{};
    GLint imgTransform = -1, imgTexture = -1, imgContrast = -1, imgThreshold = -1, imgBright = -1;
    GLint maskSmooth = -1, maskAlpha = -1;
    GLint blendGamma = -1, blendCorr = -1, blendCurvature = -1;
    GLint depTransform = -1, depTexture = -1, depNear = -1, depFar = -1, depFlip = -1, depCentre = -1, depMode = -1,
          depIteration = -1;
    GLuint grid[3] = {0, 0, 0};
    int gridCount[3] = {0, 0, 0};
    bool made = false;
};

Programs &programs()
{
    static Programs p;
    return p;
}

// Corners of the unit square, usable as positions or texture coordinates. kQuadB is kQuadA with y
// mirrored: (1,1) becomes (1,0). Using one array for both roles maps a picture straight; positions
// from kQuadA with coordinates from kQuadB turn it upside down.
constexpr GLfloat kQuadA[] = {1, 1, 1, 0, 0, 0, 0, 1};
constexpr GLfloat kQuadB[] = {1, 0, 1, 1, 0, 1, 0, 0};
constexpr int kDepthWidth = 640, kDepthHeight = 480;

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Returns an object even when the build failed, so callers test isLinked() and not the pointer.
std::unique_ptr<GLProgram> makeProgram(const char *name, const char *failure)
{
    auto p = std::make_unique<GLProgram>(&programs().gl);
    p->load(QStringLiteral(":/GLSL/%1.vert").arg(QLatin1String(name)), QStringLiteral(":/GLSL/%1.frag").arg(QLatin1String(name)));
    if (!p->build())
        qDebug().noquote() << failure << p->log();
    return p;
}

// Sets the blend function to source times destination: a stored 0.8 under a drawn 0.5 becomes 0.4.
// Both branches treat alpha alike, since GL_DST_COLOR stands for the destination alpha in the
// alpha channel. GL_BLEND itself is not switched on here.
void multiplyBlend(const GLEntryPoints &gl)
{
    if (gl.glBlendFuncSeparate)
        gl.glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
    else
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
}

} // namespace

// Needs the context current if anything was built. Shaders still attached are only marked by
// glDeleteShader and go away with the program.
GLProgram::~GLProgram()
{
    if (!m_gl->glDeleteProgram || !m_program)
        return;
    m_gl->glDeleteShader(m_vertex);
    m_gl->glDeleteShader(m_fragment);
    m_gl->glDeleteProgram(m_program);
}

// Tries both files even if the first is missing, so both failures are logged. A source that could
// not be read keeps its former content; if that is empty, build() fails on it.
bool GLProgram::load(const QString &vertexFile, const QString &fragmentFile)
{
    bool ok = true;
    for (auto [file, target] : {std::pair{vertexFile, &m_vertexSource}, std::pair{fragmentFile, &m_fragmentSource}}) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            qDebug() << "Can't open file:" << file;
            ok = false;
            continue;
        }
        *target = f.readAll();
    }
    return ok;
}

bool GLProgram::build()
{
    const GLEntryPoints &gl = *m_gl;
    if (!gl.glCreateProgram)
        return false;
    // The GL objects are made on the first call and reused by a later one.
    if (!m_program) {
        m_program = gl.glCreateProgram();
        m_vertex = gl.glCreateShader(GL_VERTEX_SHADER);
        m_fragment = gl.glCreateShader(GL_FRAGMENT_SHADER);
    }
    bool compiled = true;
    // Both shaders are compiled even when the first fails, so that the log holds the errors of
    // both. Linking is reached only if neither failed.
    for (auto [shader, source] : {std::pair{m_vertex, &m_vertexSource}, std::pair{m_fragment, &m_fragmentSource}}) {
        if (source->isEmpty()) {
            compiled = false;
            continue;
        }
        const GLchar *text = source->constData();
        const GLint length = source->size();
        gl.glShaderSource(shader, 1, &text, &length);
        gl.glCompileShader(shader);
        GLint status = 0;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status) {
            gl.glAttachShader(m_program, shader);
            continue;
        }
        compiled = false;
        QByteArray info(65536, '\0');
        GLsizei n = 0;
        gl.glGetShaderInfoLog(shader, info.size(), &n, info.data());
        m_log += QString::fromLocal8Bit(info.left(n)) + QLatin1Char('\n');
    }
    if (!compiled)
        return false;
    gl.glLinkProgram(m_program);
    GLint status = 0;
    gl.glGetProgramiv(m_program, GL_LINK_STATUS, &status);
    // The link log is read on success too, so log() can hold text although the program linked.
    QByteArray info(65536, '\0');
    GLsizei n = 0;
    gl.glGetProgramInfoLog(m_program, info.size(), &n, info.data());
    if (n > 0)
        m_log += QString::fromLocal8Bit(info.left(n)) + QLatin1Char('\n');
    m_linked = status != 0;
    return m_linked;
}

// Gives -1 for an unlinked program, so the result can be stored and passed to glUniform without a
// check.
GLint GLProgram::uniform(const char *name) const
{
    return m_linked ? m_gl->glGetUniformLocation(m_program, name) : -1;
}

void GLProgram::use() const
{
    if (m_program && m_linked)
        m_gl->glUseProgram(m_program);
}

// Calls the entry point unconditionally, so it may be used only once glUseProgram has been loaded.
// The render methods get here after finding their program linked.
void GLProgram::release() const { m_gl->glUseProgram(0); }

BaseRender::BaseRender(QObject *parent) : QObject(parent) {}

BaseRender::~BaseRender() = default;

// Frees only what belongs to this object; the programs and grid buffers stay for the others. The
// context must be current. Zeroing the ids matters because initShaders() tests m_depthFbo[0] to
// decide whether to make the framebuffers again, and renderKinectMask() tests it before drawing.
void BaseRender::releaseGL()
{
    const GLEntryPoints &gl = programs().gl;
    if (m_depthFbo[0] && gl.glDeleteFramebuffersEXT) {
        gl.glDeleteFramebuffersEXT(2, m_depthFbo);
        glDeleteTextures(2, m_depthTexture);
    }
    m_depthFbo[0] = m_depthFbo[1] = m_depthTexture[0] = m_depthTexture[1] = 0;
    m_prepared = false;
}

// The table is filled by the first initShaders(); its address stays the same for the life of the
// process.
const GLEntryPoints *BaseRender::functions() { return &programs().gl; }

// Works in two stages: the shared programs and grids, made by the first object to call this, and
// the depth framebuffers, made for each object. made is set before the work starts, so a failed
// build is not repeated by later calls.
void BaseRender::initShaders()
{
    m_prepared = true;
    Programs &p = programs();
    const GLEntryPoints &gl = p.gl;
    if (!p.made) {
        p.made = true;
        loadGLExtensions(p.gl, true);
        p.area = makeProgram("renderArea", "Area shader link is failed:");
        GLProgram &a = *p.area;
        // glUniform writes to the program in use, so the area program has to be current before the
        // sampler units are set below.
        a.use();
        AreaUniforms &u = p.a;
        for (int k = 0; k < 4; ++k) {
            // Shader names count from 1: k = 0 looks up inputTexture1 and inputOpacity1.
            u.texture[k] = a.uniform(QByteArray("inputTexture" + QByteArray::number(k + 1)).constData());
            u.opacity[k] = a.uniform(QByteArray("inputOpacity" + QByteArray::number(k + 1)).constData());
        }
        u.mix12 = a.uniform("inputMix12");
        u.mix23 = a.uniform("inputMix23");
        u.mix34 = a.uniform("inputMix34");
        u.use = a.uniform("inTextureUse");
        u.invert = a.uniform("inTextureInvert");
        u.fill = a.uniform("fillColor");
        const char *maskNames[4] = {"outMaskTexture", "inMaskTexture", "outOverlayTexture", "inOverlayTexture"};
        const char *flagNames[4] = {"hasOutMask", "hasInMask", "hasOutOverlay", "hasInOverlay"};
        for (int k = 0; k < 4; ++k) {
            u.maskTexture[k] = a.uniform(maskNames[k]);
            u.maskFlag[k] = a.uniform(flagNames[k]);
        }
        u.outMaskChannel = a.uniform("outMaskChannel");
        u.widthInput = a.uniform("_widthInput");
        u.heightInput = a.uniform("_heightInput");
        u.realWidth = a.uniform("_inputRealWidth");
        u.realHeight = a.uniform("_inputRealHeight");
        u.gammaR = a.uniform("_gammaR");
        u.gammaG = a.uniform("_gammaG");
        u.gammaB = a.uniform("_gammaB");
        u.contrast = a.uniform("_contrast");
        u.bright = a.uniform("_bright");
        u.blackL = a.uniform("_blackL");
        u.whiteL = a.uniform("_whiteL");
        u.saturation = a.uniform("_saturation");
        u.opacity1 = a.uniform("_opacity");
        // Sampler units are stored in the program, so setting them once is enough. Inputs read
        // units 0 to 3 and masks units 4 to 7; renderArea() must bind its textures to the same
        // units.
        if (a.isLinked()) {
            for (int k = 0; k < 4; ++k)
                gl.glUniform1i(u.texture[k], k);
            for (int k = 0; k < 4; ++k)
                gl.glUniform1i(u.maskTexture[k], 4 + k);
        }
        p.imageMask = makeProgram("renderImgMask", "Image mask shader link is failed:");
        p.imgTransform = p.imageMask->uniform("maskTransform");
        p.imgTexture = p.imageMask->uniform("inputTexture");
        p.imgContrast = p.imageMask->uniform("contrast");
        p.imgThreshold = p.imageMask->uniform("threshold");
        p.imgBright = p.imageMask->uniform("bright");
        p.mask = makeProgram("renderMask", "Mask shader link is failed:");
        p.maskSmooth = p.mask->uniform("_smooth");
        p.maskAlpha = p.mask->uniform("_alphaMode");
        p.blend = makeProgram("renderBlend", "Blending shader link is failed:");
        p.blendGamma = p.blend->uniform("_gamma");
        p.blendCorr = p.blend->uniform("_corr");
        p.blendCurvature = p.blend->uniform("_curvature");
        p.depth = makeProgram("kinectMask", "kinectMask shader link is failed:");
        // A null depth program is the sign the rest of the class tests for. Returning here also
        // skips the grids and the framebuffers, so wireframes are not drawn either in that case.
        // The area program is still in use at this point and is unbound first.
        if (!p.depth->isLinked()) {
            p.depth.reset();
            if (gl.glUseProgram)
                gl.glUseProgram(0);
            return;
        }
        p.depTransform = p.depth->uniform("maskTransform");
        p.depTexture = p.depth->uniform("inputTexture");
        p.depNear = p.depth->uniform("levelNear");
        p.depFar = p.depth->uniform("levelFar");
        p.depFlip = p.depth->uniform("flipX");
        p.depCentre = p.depth->uniform("levelCenter");
        p.depMode = p.depth->uniform("mode");
        p.depIteration = p.depth->uniform("iteration");
        p.depth->release();
        // The first number is the count of cells along a side: 4 cells give 5 x 5 = 25 vertices,
        // 16 give 289 and 64 give 4225. The row index is the quality level renderWireframe() reads
        // from the record.
        const int levels[3][2] = {{4, 1}, {16, 2}, {64, 8}};
        for (int level = 0; level < 3; ++level) {
            const QVector<std::uint32_t> strip = gridLineStrip(levels[level][0], levels[level][1]);
            const int vertices = (levels[level][0] + 1) * (levels[level][0] + 1);
            gl.glGenBuffers(1, &p.grid[level]);
            gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.grid[level]);
            // Takes the larger of 8 bytes per vertex and 4 bytes per strip index, so the copy
            // below fits. For 25 vertices the floor is 200 bytes.
            gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, std::max<qint64>(8 * vertices, 4 * strip.size()), nullptr,
                            GL_STATIC_DRAW);
            // If mapping fails, gridCount stays 0 and the wireframe of that level draws no lines.
            if (void *mapped = gl.glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY)) {
                std::copy(strip.begin(), strip.end(), static_cast<std::uint32_t *>(mapped));
                gl.glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
                p.gridCount[level] = strip.size();
            }
            gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
    }
    // The second stage runs for each object and is skipped when its framebuffers exist already.
    if (!p.depth || !gl.glGenFramebuffersEXT || m_depthFbo[0])
        return;
    qDebug() << "Init kinect buffers";
    // The caller may have a framebuffer of its own bound; it is put back at the end.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
    gl.glGenFramebuffersEXT(2, m_depthFbo);
    glGenTextures(2, m_depthTexture);
    for (int i = 0; i < 2; ++i) {
        glBindTexture(GL_TEXTURE_2D, m_depthTexture[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kDepthWidth, kDepthHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // A filter without mipmaps is required: the texture has one level, and with OpenGL's
        // default minifying filter it would be incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_depthFbo[i]);
        gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, m_depthTexture[i], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
}

// Binds up to four inputs and the masks that are present, loads the colour settings as uniforms
// and draws the record's mesh. Afterwards it unbinds the textures and leaves unit 0 active.
void BaseRender::renderArea(const char *rec)
{
    Programs &p = programs();
    if (!p.area || !p.area->isLinked())
        return;
    const GLEntryPoints &gl = p.gl;
    const AreaUniforms &u = p.a;
    p.area->use();
    // The uniform arrays hold four entries, so a count outside 0 to 4 is clamped before it is used
    // as a loop bound.
    const int n = std::min(4, std::max(0, get<std::int32_t>(rec, RecInputCount)));
    float invert[4] = {0, 0, 0, 0};
    // Inputs are 32 bytes apart: field 16 (opacity) of input 2 lies at RecInputs + 80.
    const auto input = [rec](int k, int field) { return RecInputs + 32 * k + field; };
    // A target of 0 in the record stands for GL_TEXTURE_2D.
    const auto targetOf = [&](int k) {
        const GLenum t = GLenum(get<std::int32_t>(rec, input(k, 4)));
        return t ? t : GLenum(GL_TEXTURE_2D);
    };
    if (n == 0) {
        gl.glUniform1i(u.use, 0);
        // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 gives
        // red 1, green 0, blue 0 and alpha 128/255, about 0.5.
        const std::uint32_t c = get<std::uint32_t>(rec, RecFillColour);
        gl.glUniform4f(u.fill, ((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f,
                       ((c >> 24) & 0xFF) / 255.0f);
        glDisable(GL_TEXTURE_2D);
    } else {
        for (int k = 0; k < n; ++k) {
            gl.glActiveTexture(GL_TEXTURE0 + k);
            glEnable(targetOf(k));
            glBindTexture(targetOf(k), get<std::uint32_t>(rec, input(k, 0)));
            gl.glUniform1f(u.opacity[k], clamp01(get<float>(rec, input(k, 16))));
            invert[k] = get<std::uint8_t>(rec, input(k, 28)) ? 1.0f : 0.0f;
        }
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        // The shader mode equals the input count, except that three inputs with a nonzero byte at
        // 252 select mode 7. The mix between two neighbouring inputs is stored with the later one,
        // so input 1 holds mix12.
        int mode = n;
        if (n >= 2)
            gl.glUniform1f(u.mix12, clamp01(get<float>(rec, input(1, 20))));
        if (n >= 3)
            gl.glUniform1f(u.mix23, clamp01(get<float>(rec, input(2, 20))));
        if (n == 3 && get<std::uint8_t>(rec, 252))
            mode = 7;
        if (n == 4)
            gl.glUniform1f(u.mix34, clamp01(get<float>(rec, input(3, 20))));
        gl.glUniform1i(u.use, mode);
    }
    gl.glUniform4f(u.invert, invert[0], invert[1], invert[2], invert[3]);
    const GLuint textures[4] = {get<std::uint32_t>(rec, RecOutMaskTexture), get<std::uint32_t>(rec, RecInMaskTexture),
                                get<std::uint32_t>(rec, RecOutOverlay), get<std::uint32_t>(rec, RecInOverlay)};
    // 0 means no texture, 1 a plain one, and 2 a mask to be smoothed; overlays do not get 2. With
    // smoothing on and only an out mask and an out overlay set, the flags are 2, 0, 1, 0.
    for (int k = 0; k < 4; ++k)
        gl.glUniform1i(u.maskFlag[k], textures[k] == 0 ? 0 : (k < 2 && m_smoothing ? 2 : 1));
    // The scene's output masks come one to a texture, in its red channel.
    gl.glUniform4f(u.outMaskChannel, 1.0f, 0.0f, 0.0f, 0.0f);
    gl.glUniform1f(u.realWidth, float(get<double>(rec, RecRealWidth)));
    gl.glUniform1f(u.realHeight, float(get<double>(rec, RecRealHeight)));
    gl.glUniform1f(u.widthInput, float(m_inputSize.width()));
    gl.glUniform1f(u.heightInput, float(m_inputSize.height()));
    // The common gamma scales the channel values: 2.0 with a red value of 1.2 sends 2.4.
    const float gamma = get<float>(rec, RecOpacity + 4);
    gl.glUniform1f(u.gammaR, get<float>(rec, RecOpacity + 8) * gamma);
    gl.glUniform1f(u.gammaG, get<float>(rec, RecOpacity + 12) * gamma);
    gl.glUniform1f(u.gammaB, get<float>(rec, RecOpacity + 16) * gamma);
    gl.glUniform1f(u.saturation, get<float>(rec, RecOpacity + 20));
    gl.glUniform1f(u.contrast, get<float>(rec, RecOpacity + 24));
    gl.glUniform1f(u.bright, get<float>(rec, RecOpacity + 28));
    gl.glUniform1f(u.whiteL, get<float>(rec, RecOpacity + 32));
    gl.glUniform1f(u.blackL, get<float>(rec, RecOpacity + 36));
    gl.glUniform1f(u.opacity1, get<float>(rec, RecOpacity));
    for (int k = 0; k < 4; ++k) {
        if (!textures[k])
            continue;
        gl.glActiveTexture(GL_TEXTURE4 + k);
        glBindTexture(GL_TEXTURE_2D, textures[k]);
    }
    drawMesh(get<std::uint32_t>(rec, RecVertexBuffer), get<std::uint32_t>(rec, RecIndexBuffer),
             get<std::int32_t>(rec, RecQuality + 4));
    for (int k = 0; k < 4; ++k) {
        if (!textures[k])
            continue;
        gl.glActiveTexture(GL_TEXTURE4 + k);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Only the units bound above are cleared. The call after the loop is needed for n = 0, where a
    // mask unit may still be the active one.
    for (int k = n - 1; k >= 0; --k) {
        gl.glActiveTexture(GL_TEXTURE0 + k);
        glBindTexture(targetOf(k), 0);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    p.area->release();
}

// Draws a triangle strip from interleaved vertices: two position floats, then two texture
// coordinates at byte 8. With a buffer bound, the pointer arguments are offsets into it. Zero ids
// or an empty index count draw nothing, and the client attribute stack restores the caller's array
// setup.
void BaseRender::drawMesh(GLuint vertexBuffer, GLuint indexBuffer, int indexCount)
{
    const GLEntryPoints &gl = programs().gl;
    if (!vertexBuffer || !indexBuffer || indexCount <= 0)
        return;
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, kMeshVertexBytes, nullptr);
    glTexCoordPointer(2, GL_FLOAT, kMeshVertexBytes, reinterpret_cast<const void *>(8));
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glDrawElements(GL_TRIANGLE_STRIP, indexCount, GL_UNSIGNED_INT, nullptr);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
}

// Fills the outline's triangles with the mask shader. With alphaMode the result multiplies what is
// already drawn; without it the caller's blend function applies. GL_BLEND and the blend function
// are not covered by the client attribute stack, so they remain as set here.
void BaseRender::renderOutline(const char *rec, bool alphaMode)
{
    Programs &p = programs();
    const GLuint buffer = get<std::uint32_t>(rec, RecOutlineVertices);
    const GLuint indexBuffer = get<std::uint32_t>(rec, RecOutlineIndices);
    // The record gives a size in bytes, so it is divided into a count; a remainder is dropped.
    const int indices = get<std::int32_t>(rec, RecOutlineIndexBytes) / kOutlineIndexBytes;
    if (!p.mask || !p.mask->isLinked() || !buffer || !indexBuffer || indices <= 0)
        return;
    const GLEntryPoints &gl = p.gl;
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    p.mask->use();
    gl.glUniform1i(p.maskSmooth, int(get<float>(rec, RecSmoothing)));
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    gl.glUniform1i(p.maskAlpha, alphaMode ? 1 : 0);
    if (alphaMode)
        multiplyBlend(gl);
    glEnableClientState(GL_VERTEX_ARRAY);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexPointer(3, GL_FLOAT, kMaskVertexBytes, nullptr);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    p.mask->release();
    glPopClientAttrib();
}

// Multiplies the picture by the blend quads. The first four vertices in the buffer are not drawn,
// so it must hold more than four: with 12 vertices, 8 are drawn as two quads. Blending must
// already be enabled, since only the blend function is set here.
void BaseRender::renderBlend(const char *rec)
{
    Programs &p = programs();
    const GLuint buffer = get<std::uint32_t>(rec, RecBlendBuffer);
    const int bytes = get<std::int32_t>(rec, RecBlendBytes);
    if (!p.blend || !p.blend->isLinked() || !buffer || bytes / kBlendVertexBytes <= 4)
        return;
    const GLEntryPoints &gl = p.gl;
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glDisable(GL_TEXTURE_2D);
    p.blend->use();
    gl.glUniform1f(p.blendGamma, get<float>(rec, RecBlendGamma));
    gl.glUniform1f(p.blendCorr, get<float>(rec, RecBlendCorrection));
    gl.glUniform1f(p.blendCurvature, get<float>(rec, RecBlendCurvature));
    multiplyBlend(gl);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, kBlendVertexBytes, nullptr);
    // Each vertex is two position floats followed by four colour floats at byte 8.
    glColorPointer(4, GL_FLOAT, kBlendVertexBytes, reinterpret_cast<const void *>(8));
    glDrawArrays(GL_QUADS, 4, bytes / kBlendVertexBytes - 4);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    p.blend->release();
    glPopClientAttrib();
}

// Draws a picture over the unit square, placed by the matrix in the mask record.
void BaseRender::renderImageMask(const char *mask)
{
    Programs &p = programs();
    const GLuint texture = get<std::uint32_t>(mask, MaskPicture);
    if (!p.imageMask || !p.imageMask->isLinked() || !texture)
        return;
    const GLEntryPoints &gl = p.gl;
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    p.imageMask->use();
    gl.glUniformMatrix4fv(p.imgTransform, 1, GL_FALSE, reinterpret_cast<const GLfloat *>(mask + MaskMatrix));
    gl.glUniform1i(p.imgTexture, 0);
    gl.glUniform1f(p.imgContrast, get<float>(mask, MaskContrast));
    gl.glUniform1f(p.imgBright, get<float>(mask, MaskBright));
    gl.glUniform1f(p.imgThreshold, get<float>(mask, MaskThreshold));
    gl.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The quad is read from client memory, which requires that no GL_ARRAY_BUFFER is bound;
    // otherwise the address would be taken as an offset. The buffer-drawing methods here unbind
    // theirs for that reason.
    glVertexPointer(2, GL_FLOAT, 0, kQuadA);
    glTexCoordPointer(2, GL_FLOAT, 0, kQuadA);
    glDrawArrays(GL_QUADS, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    p.imageMask->release();
    glPopClientAttrib();
}

// Filters a depth picture by drawing it back and forth between this object's two framebuffers,
// then draws the result into the caller's framebuffer. texture names the source of the next draw
// throughout: first the record's picture, later the output of the latest pass.
void BaseRender::renderKinectMask(const char *mask)
{
    Programs &p = programs();
    GLuint texture = get<std::uint32_t>(mask, MaskPicture);
    if (!p.depth || !texture || !m_depthFbo[0])
        return;
    const GLEntryPoints &gl = p.gl;
    const std::uint32_t flags = get<std::uint32_t>(mask, MaskFlags);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    p.depth->use();
    gl.glUniform1i(p.depTexture, 0);
    gl.glUniformMatrix4fv(p.depTransform, 1, GL_FALSE, reinterpret_cast<const GLfloat *>(mask + MaskMatrix));
    gl.glUniform1i(p.depMode, (flags & kMaskDepthMode) ? 1 : 0);
    gl.glUniform1i(p.depFlip, (flags & kMaskMirrorX) ? 1 : 0);
    gl.glUniform1f(p.depNear, get<float>(mask, MaskNear));
    gl.glUniform1f(p.depFar, get<float>(mask, MaskFar));
    // The centre is sent reversed: 0.25 in the record becomes 0.75.
    gl.glUniform1f(p.depCentre, 1.0f - get<float>(mask, MaskCentre));
    // Stays at -1 for the final draw if no pass runs, so the shader can tell an unfiltered picture
    // from a filtered one.
    gl.glUniform1i(p.depIteration, -1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glActiveTexture(GL_TEXTURE0);

    int target = 0; // buffer the next pass draws into
    bool inFirst = false;
    // Draws texture into buffer target, makes that buffer the new source and switches to the
    // other, so a pass does not read the texture it writes. Framebuffer, viewport, matrices and
    // blending are restored each time, because the final draw needs the caller's.
    const auto pass = [&](int iteration) {
        GLint previous = 0, viewport[4];
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // With this projection the unit square covers the whole 640 x 480 buffer.
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // Blending would mix in what an earlier pass left in the buffer; a pass has to replace it.
        GLboolean blending = glIsEnabled(GL_BLEND);
        glDisable(GL_BLEND);
        gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_depthFbo[target]);
        glViewport(0, 0, kDepthWidth, kDepthHeight);
        gl.glUniform1i(p.depIteration, iteration);
        glBindTexture(GL_TEXTURE_2D, texture);
        glVertexPointer(2, GL_FLOAT, 0, kQuadB);
        glTexCoordPointer(2, GL_FLOAT, 0, kQuadB);
        glDrawArrays(GL_QUADS, 0, 4);
        gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GLuint(previous));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (blending)
            glEnable(GL_BLEND);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        // The order matters: both lines read target as the buffer just drawn, before it is
        // flipped. After the first pass texture is m_depthTexture[0], inFirst is true and target
        // is 1.
        texture = m_depthTexture[target];
        inFirst = target == 0;
        target = 1 - target;
    };
    bool ran = false;
    if (flags & kMaskExtraSmoothing) {
        // The three passes write buffers 0, 1 and 0, so they end with inFirst set and target at 1.
        for (int it : {0, 888, 889})
            pass(it);
        // The result belongs in the first buffer.
        if (!inFirst)
            pass(1000);
        ran = true;
    }
    const int passes = get<std::int32_t>(mask, MaskPasses);
    // Iteration 0 is left out when the smoothing above has already run it. A pass count of 2 runs
    // iterations 0, 1, 2 without smoothing and 1, 2 with it; a count of 0 runs none.
    for (int it = inFirst ? 1 : 0; it <= passes && passes > 0; ++it) {
        pass(it);
        ran = true;
    }
    if (ran)
        gl.glUniform1i(p.depIteration, 1000);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Goes to the caller's framebuffer under the caller's matrices. Coordinates from kQuadB flip
    // the picture vertically here; the passes use kQuadB for both roles and do not flip.
    glVertexPointer(2, GL_FLOAT, 0, kQuadA);
    glTexCoordPointer(2, GL_FLOAT, 0, kQuadB);
    glDrawArrays(GL_QUADS, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    p.depth->release();
    glPopClientAttrib();
}

// Draws grid lines over the same vertex buffer as the area mesh, using the index buffer of the
// record's quality level. Quality is clamped to 0 to 2, so 5 uses the finest grid. No shader is
// bound here: the colour comes from glColor4f, which relies on the other methods having released
// their programs.
void BaseRender::renderWireframe(const char *rec)
{
    Programs &p = programs();
    const GLuint vertices = get<std::uint32_t>(rec, RecVertexBuffer);
    const int level = std::min(2, std::max(0, get<std::int32_t>(rec, RecQuality)));
    if (!vertices || !p.grid[level])
        return;
    const GLEntryPoints &gl = p.gl;
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glLineWidth(1.5f);
    glColor4f(1, 1, 1, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vertices);
    // The stride steps over the texture coordinates, which lines do not need.
    glVertexPointer(2, GL_FLOAT, kMeshVertexBytes, nullptr);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.grid[level]);
    glDrawElements(GL_LINE_STRIP, p.gridCount[level], GL_UNSIGNED_INT, nullptr);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    // glPopClientAttrib() does not cover these settings, so they are reset by hand, to OpenGL's
    // defaults and not to the values found on entry.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0f);
    glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
    glDisable(GL_LINE_SMOOTH);
    glPopClientAttrib();
}

} // namespace plugin
