/*
 * Draws slices, masks, edge blends, test patterns and Kinect pictures with fixed-function GL state
 * and a small set of shader programs. Programs, uniform locations and grid index buffers sit in
 * one process-wide SharedState, set up by the first initShaderProgram; a BaseRender keeps its own
 * target size, batch flags and Kinect filter buffers. renderArea picks a shader variant for the
 * slice, sends the uniforms that changed and ends in drawMesh. Between beginSlices and endSlices
 * the program and client arrays stay bound, so other drawing in between needs releaseSliceProgram
 * first. Drawing needs a current GL context.
 */
#include "render/baserender.h"
#include "geometry/meshstrips.h"

#include "core/msglog.h"
#include "geometry/arearenderstate.h"
#include "geometry/maskrenderoptions.h"
#include "render/glshader.h"
#include "render/testpatterns.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QVector4D>
#include <QtMath>
#include <array>
#include <bitset>
#include <memory>
#include <unordered_map>

// The macro declares a function in the global namespace, so it has to be expanded outside the
// anonymous namespace below.
static void initShaderResources() { Q_INIT_RESOURCE(kovra_shaders); }

namespace {

// The slice inputs take texture units 0 to 3, so masks and overlays start at 4 and no unit is
// shared.
constexpr int kMaskUnit[4] = {4, 5, 6, 7}; // out mask, in mask, out overlay, in overlay

// A location is -1 when the program has no such active uniform, which is normal in a variant;
// UniformCache skips those.
struct AreaLocations
{
    int texture[4], opacity[4];
    int mix12, mix23, mix34, use, invert, fill, opaqueAlpha;
    int maskSampler[4], maskFlag[4], outMaskChannel;
    int widthInput, heightInput, realWidth, realHeight;
    int gammaR, gammaG, gammaB, contrast, bright, blackL, whiteL, saturation, opacity1;
};

// The last values set on a program's uniforms, so that a frame of slices
// that share them sets each once.
class UniformCache
{
public:
    // GL keeps uniform values with the program even while it is unbound, so the cache stays right
    // as long as these uniforms change through it alone. A new program needs a new cache.
    void set(GLShader *p, int loc, const QVector4D &v)
    {
        if (loc < 0)
            return;
        if (loc < kSlots && m_known.test(size_t(loc)) && m_values[size_t(loc)] == v)
            return;
        p->setUniformValue(loc, v);
        remember(loc, v);
    }
    void set(GLShader *p, int loc, float v)
    {
        // A float is kept as (v, 0, 0, 0), so 1.0f and the int 1, kept as (1, 0, 0, 1), never
        // compare equal.
        if (loc < 0 || seen(loc, QVector4D(v, 0, 0, 0)))
            return;
        p->setUniformValue(loc, v);
        remember(loc, QVector4D(v, 0, 0, 0));
    }
    void set(GLShader *p, int loc, int v)
    {
        // Ints keep their own marker in the unused fourth lane.
        const QVector4D key(float(v), 0, 0, 1);
        if (loc < 0 || seen(loc, key))
            return;
        p->setUniformValue(loc, v);
        remember(loc, key);
    }

private:
    // Locations from 64 on are not remembered and are sent each time, which costs a GL call but
    // stays correct.
    static constexpr int kSlots = 64;
    bool seen(int loc, const QVector4D &v) const
    {
        return loc < kSlots && m_known.test(size_t(loc)) && m_values[size_t(loc)] == v;
    }
    void remember(int loc, const QVector4D &v)
    {
        if (loc >= kSlots)
            return;
        m_known.set(size_t(loc));
        m_values[size_t(loc)] = v;
    }
    std::bitset<kSlots> m_known;
    std::array<QVector4D, kSlots> m_values {};
};

// One build of the area program: the generic one or a variant with the
// input mode, masks and overlays fixed.
struct AreaVariant
{
    std::unique_ptr<GLShader> program;
    AreaLocations locations {};
    UniformCache uniforms;
};

// One instance serves all BaseRender objects. The single locations start at -1, which GL ignores
// when a value is set.
struct SharedState
{
    bool created = false;
    KovraOpenGLFunctions *f = nullptr;
    GLShader *programs[BaseRender::ProgramCount] = {};
    AreaLocations area {};
    UniformCache areaUniforms; // of the generic area program
    // Variants by key (VariantSettings::key); a null program marks one that
    // did not build, drawn with the generic program instead. Made and used
    // only in renderArea, which every context calls under the work context's
    // render mutex.
    std::unordered_map<quint32, AreaVariant> areaVariants;
    int blendGamma = -1, blendCorr = -1, blendCurvature = -1;
    int maskSmooth = -1, maskAlphaMode = -1;
    int imageTransform = -1, imageTexture = -1, imageContrast = -1, imageThreshold = -1, imageBright = -1;
    int kinectTransform = -1, kinectTexture = -1, kinectNear = -1, kinectFar = -1, kinectFlipX = -1,
        kinectCenter = -1, kinectMode = -1, kinectIteration = -1;
    GLuint gridBuffer[3] = {};
    int gridCount[3] = {};
};

SharedState &shared()
{
    static SharedState state;
    return state;
}

struct ProgramFiles
{
    const char *vertex;
    const char *fragment;
    const char *failure;
};

// Indexed by the Program value, so the rows have to keep the order of that enum.
constexpr ProgramFiles kPrograms[BaseRender::ProgramCount] = {
    {":/GLSL/renderArea.vert", ":/GLSL/renderArea.frag", "Area shader link is failed:"},
    {":/GLSL/renderImgMask.vert", ":/GLSL/renderImgMask.frag", "Image mask shader link is failed:"},
    {":/GLSL/renderMask.vert", ":/GLSL/renderMask.frag", "Mask shader link is failed:"},
    {":/GLSL/renderBlend.vert", ":/GLSL/renderBlend.frag", "Blending shader link is failed:"},
    {":/GLSL/kinectMask.vert", ":/GLSL/kinectMask.frag", "kinectMask shader link is failed:"},
};

// A program that does not build is logged with its log and left out, so
// nothing draws with a half-made program.
GLShader *buildProgram(int which, const QString &vertexFile, const QString &fragmentFile)
{
    auto *shader = new GLShader;
    if (!loadShaderProgram(shader, vertexFile, fragmentFile)) {
        kCrit() << kPrograms[which].failure << shader->log();
        delete shader;
        return nullptr;
    }
    return shader;
}

float clamp01(float v) { return qBound(0.0f, v, 1.0f); }

// Quad A: the unit square as vertices and texture coordinates of a mask.
constexpr GLfloat kQuadA[] = {1, 1, 1, 0, 0, 0, 0, 1};
// Quad A with y replaced by 1 - y: (1, 1) becomes (1, 0). Drawing A's vertices with B's
// coordinates turns a texture upside down.
constexpr GLfloat kQuadB[] = {1, 0, 1, 1, 0, 1, 0, 0};
// Four RGBA colours: red and alpha are 0 at a strip's first two corners and 1 at its last two, so
// they rise from one side to the other.
constexpr GLfloat kRampColors[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1};
// Every row walks the same four texture corners in the same direction but starts at another one,
// which gives each strip its own quarter turn of the pattern.
constexpr GLfloat kEdgeTexCoords[4][8] = {
    {1, 1, 0, 1, 0, 0, 1, 0},
    {1, 0, 1, 1, 0, 1, 0, 0},
    {0, 0, 1, 0, 1, 1, 0, 1},
    {0, 1, 0, 0, 1, 0, 1, 1},
};

// Looks the area program's uniforms up and points its samplers at their units.
AreaLocations areaLocations(GLShader *p)
{
    AreaLocations a {};
    // Setting a uniform acts on the bound program. Sampler units never change, so they are set
    // once here, outside the cache: inputTexture1 reads unit 0 and outMaskTexture unit 4.
    p->bind();
    for (int k = 0; k < 4; ++k) {
        a.texture[k] = p->uniformLocation(QStringLiteral("inputTexture%1").arg(k + 1));
        a.opacity[k] = p->uniformLocation(QStringLiteral("inputOpacity%1").arg(k + 1));
        p->setUniformValue(a.texture[k], k);
    }
    a.mix12 = p->uniformLocation("inputMix12");
    a.mix23 = p->uniformLocation("inputMix23");
    a.mix34 = p->uniformLocation("inputMix34");
    a.use = p->uniformLocation("inTextureUse");
    a.invert = p->uniformLocation("inTextureInvert");
    a.fill = p->uniformLocation("fillColor");
    a.opaqueAlpha = p->uniformLocation("opaqueAlpha");
    const char *samplers[4] = {"outMaskTexture", "inMaskTexture", "outOverlayTexture", "inOverlayTexture"};
    const char *flags[4] = {"hasOutMask", "hasInMask", "hasOutOverlay", "hasInOverlay"};
    for (int k = 0; k < 4; ++k) {
        a.maskSampler[k] = p->uniformLocation(samplers[k]);
        a.maskFlag[k] = p->uniformLocation(flags[k]);
        p->setUniformValue(a.maskSampler[k], kMaskUnit[k]);
    }
    a.outMaskChannel = p->uniformLocation("outMaskChannel");
    a.widthInput = p->uniformLocation("_widthInput");
    a.heightInput = p->uniformLocation("_heightInput");
    a.realWidth = p->uniformLocation("_inputRealWidth");
    a.realHeight = p->uniformLocation("_inputRealHeight");
    a.gammaR = p->uniformLocation("_gammaR");
    a.gammaG = p->uniformLocation("_gammaG");
    a.gammaB = p->uniformLocation("_gammaB");
    a.contrast = p->uniformLocation("_contrast");
    a.bright = p->uniformLocation("_bright");
    a.blackL = p->uniformLocation("_blackL");
    a.whiteL = p->uniformLocation("_whiteL");
    a.saturation = p->uniformLocation("_saturation");
    a.opacity1 = p->uniformLocation("_opacity");
    p->release();
    return a;
}

} // namespace

BaseRender::BaseRender(QObject *parent) : QObject(parent) {}

BaseRender::~BaseRender() = default;

KovraOpenGLFunctions *BaseRender::functions() { return shared().f; }

GLShader *BaseRender::program(Program which) { return shared().programs[which]; }

int BaseRender::gridIndexCount(int level) { return shared().gridCount[qBound(0, level, 2)]; }

QVector<quint32> BaseRender::gridLineStrip(int n, int s) { return meshstrips::gridLineStrip(n, s); }

// Replaces one shared program, for every BaseRender at once, and needs a current GL context. When
// the build fails the slot stays null, and the draw methods that need it return without drawing.
bool BaseRender::installProgram(Program which, const QString &vertexFile, const QString &fragmentFile)
{
    SharedState &st = shared();
    if (which < 0 || which >= ProgramCount)
        return false;
    delete st.programs[which];
    GLShader *p = buildProgram(which, vertexFile, fragmentFile);
    st.programs[which] = p;
    if (which == AreaProgram) {
        // The variants come from the old program's sources, and the cached values describe its
        // uniforms. Kept, they would go on drawing with the old shader and hold back values the
        // new one needs.
        st.areaVariants.clear();
        st.areaUniforms = UniformCache();
        if (p)
            st.area = areaLocations(p);
    }
    if (which == MaskProgram && p) {
        st.maskSmooth = p->uniformLocation("_smooth");
        st.maskAlphaMode = p->uniformLocation("_alphaMode");
    }
    if (which == BlendProgram && p) {
        st.blendGamma = p->uniformLocation("_gamma");
        st.blendCorr = p->uniformLocation("_corr");
        st.blendCurvature = p->uniformLocation("_curvature");
    }
    if (which == ImageMaskProgram && p) {
        st.imageTransform = p->uniformLocation("maskTransform");
        st.imageTexture = p->uniformLocation("inputTexture");
        st.imageContrast = p->uniformLocation("contrast");
        st.imageThreshold = p->uniformLocation("threshold");
        st.imageBright = p->uniformLocation("bright");
    }
    if (which == KinectProgram && p) {
        st.kinectTransform = p->uniformLocation("maskTransform");
        st.kinectTexture = p->uniformLocation("inputTexture");
        st.kinectNear = p->uniformLocation("levelNear");
        st.kinectFar = p->uniformLocation("levelFar");
        st.kinectFlipX = p->uniformLocation("flipX");
        st.kinectCenter = p->uniformLocation("levelCenter");
        st.kinectMode = p->uniformLocation("mode");
        st.kinectIteration = p->uniformLocation("iteration");
    }
    return p != nullptr;
}

void BaseRender::initShaderProgram()
{
    m_initialized = true;
    SharedState &st = shared();
    // Programs and index buffers are made once and shared, but framebuffer objects are not shared
    // between GL contexts, so each BaseRender makes its own Kinect ones.
    if (st.created) {
        initKinectBuffers();
        return;
    }
    initShaderResources();
    st.created = true;
    st.f = new KovraOpenGLFunctions;
    st.f->initFramebufferFunctions(false);
    KovraOpenGLFunctions *f = st.f;

    for (int i = 0; i < ProgramCount; ++i)
        installProgram(Program(i), QString::fromLatin1(kPrograms[i].vertex),
                       QString::fromLatin1(kPrograms[i].fragment));

    // One line-strip index buffer for each mesh quality; the array position is the quality,
    // clamped to 0..2, that renderWireframe looks up.
    const int cells[3] = {4, 16, 64}, steps[3] = {1, 2, 8};
    for (int level = 0; level < 3; ++level) {
        const QVector<quint32> strip = gridLineStrip(cells[level], steps[level]);
        f->glGenBuffers(1, &st.gridBuffer[level]);
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, st.gridBuffer[level]);
        f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(strip.size() * sizeof(quint32)), strip.constData(),
                        GL_STREAM_DRAW);
        st.gridCount[level] = strip.size();
    }
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    initKinectBuffers();
}

void BaseRender::initKinectBuffers()
{
    KovraOpenGLFunctions *f = shared().f;
    // A non-zero first name means the buffers exist. Where framebuffer functions are missing the
    // names stay 0, and renderKinectMask then draws unfiltered.
    if (!f || m_kinectFramebuffers[0] || !f->hasFramebufferFunctions())
        return;
    GLint bound = 0;
    // The caller's framebuffer may not be 0, as inside a QOpenGLWidget, so it is read here and put
    // back at the end.
    f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    qDebug() << "Init kinect buffers";
    f->glGenFramebuffers(2, m_kinectFramebuffers);
    f->glGenTextures(2, m_kinectTextures);
    for (int i = 0; i < 2; ++i) {
        f->glBindTexture(GL_TEXTURE_2D, m_kinectTextures[i]);
        // GL's default minifying filter wants mipmaps; without them the texture would be
        // incomplete and could not be sampled.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kKinectFilterWidth, kKinectFilterHeight, 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, nullptr);
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_kinectFramebuffers[i]);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_kinectTextures[i], 0);
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
}

void BaseRender::drawMesh(const AreaRenderState &record)
{
    KovraOpenGLFunctions *f = shared().f;
    if (!f || !record.vertexBuffer || !record.indexBuffer || record.indexCount <= 0)
        return;
    // Saving and restoring the whole client state costs more than a small
    // mesh's draw: a run of slices does it once.
    if (!m_sliceClientState) {
        f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        f->glEnableClientState(GL_VERTEX_ARRAY);
        f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        m_sliceClientState = true;
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, record.vertexBuffer);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, record.indexBuffer);
    // A vertex is 16 bytes: two floats of position at offset 0 and two of texture coordinate at 8.
    // With a buffer bound, the pointer argument is such an offset.
    f->glVertexPointer(2, GL_FLOAT, 16, nullptr);
    f->glTexCoordPointer(2, GL_FLOAT, 16, reinterpret_cast<const void *>(8));
    // The shared mesh index data is one strip with degenerate row joins.
    f->glDrawElements(GL_TRIANGLE_STRIP, record.indexCount, GL_UNSIGNED_INT, nullptr);
    // Outside a run the state is given back at once; within one it stays pushed until endSlices or
    // releaseSliceProgram.
    if (!m_slicesBatch)
        restoreSliceClientState();
}

void BaseRender::restoreSliceClientState()
{
    // The flag pairs one pop with one push, so calling this twice, or after a run that drew
    // nothing, cannot underflow the client attribute stack.
    if (!m_sliceClientState)
        return;
    KovraOpenGLFunctions *f = shared().f;
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glPopClientAttrib();
    m_sliceClientState = false;
}

namespace {

// What a variant fixes: the input mode, the flags of the two masks and two
// overlays (0 none, 1 plain, 2 smoothed masks), which colour steps change
// anything and whether it writes alpha 1.
struct VariantSettings
{
    int mode = 0;
    int flags[4] = {};
    enum Step { Gamma = 1, Saturation = 2, Contrast = 4, Bright = 8, Levels = 16, Opacity = 32 };
    int colourSteps = 0;
    int opaqueAlpha = 0;

    quint32 key() const
    {
        // Each field has bits of its own: mode 0 to 3, the flags two each from 4, colour steps 12
        // to 17, alpha 18. Mode 2 with a plain out mask and the gamma and opacity steps gives 2 +
        // 16 + 33 * 4096 = 135186. A field that outgrew its bits would make different settings
        // share one program.
        return quint32(mode) | quint32(flags[0]) << 4 | quint32(flags[1]) << 6 | quint32(flags[2]) << 8 |
               quint32(flags[3]) << 10 | quint32(colourSteps) << 12 | quint32(opaqueAlpha) << 18;
    }
};

// Sets a bit for each step the variant has to compute. The comparisons are exact: a red value of
// 0.5 times a gamma of 2 is 1 and needs no gamma step if green and blue agree, while 0.999 keeps
// the step, which costs time but loses nothing.
int colourSteps(const AreaRenderState &r)
{
    int steps = 0;
    if (r.redInvGamma * r.gamma != 1.0f || r.greenInvGamma * r.gamma != 1.0f || r.blueInvGamma * r.gamma != 1.0f)
        steps |= VariantSettings::Gamma;
    if (r.saturation != 1.0f)
        steps |= VariantSettings::Saturation;
    if (r.contrast != 0.0f)
        steps |= VariantSettings::Contrast;
    if (r.brightness != 0.0f)
        steps |= VariantSettings::Bright;
    if (r.whiteLevel - r.blackLevel < 1.0f)
        steps |= VariantSettings::Levels;
    if (r.opacity != 1.0f)
        steps |= VariantSettings::Opacity;
    return steps;
}

// The generic source with the variant's constants defined after its
// #version line.
QByteArray variantSource(const QByteArray &source, const VariantSettings &v)
{
    QByteArray defines;
    auto define = [&defines](const char *name, int value) {
        defines += QByteArray("#define ") + name + ' ' + QByteArray::number(value) + '\n';
    };
    define("TEXTURE_USE", v.mode);
    define("HAS_OUT_MASK", v.flags[0]);
    define("HAS_IN_MASK", v.flags[1]);
    define("HAS_OUT_OVERLAY", v.flags[2]);
    define("HAS_IN_OVERLAY", v.flags[3]);
    define("OPAQUE_ALPHA", v.opaqueAlpha);
    // In the order of the Step bits: colourSteps 33 defines COLOUR_GAMMA and COLOUR_OPACITY as 1
    // and the other four as 0.
    const char *steps[] = {"COLOUR_GAMMA",  "COLOUR_SATURATION", "COLOUR_CONTRAST",
                           "COLOUR_BRIGHT", "COLOUR_LEVELS",     "COLOUR_OPACITY"};
    for (int k = 0; k < 6; ++k)
        define(steps[k], (v.colourSteps >> k) & 1);
    // GLSL allows only comments and blank space before #version, so the defines follow that line;
    // a source that does not start with it gets them at the front.
    int at = 0;
    if (source.startsWith("#version")) {
        at = source.indexOf('\n');
        at = at < 0 ? source.size() : at + 1;
    }
    QByteArray out = source;
    out.insert(at, defines);
    return out;
}

// The area program for these settings, built on first use; the generic
// program when the variant does not build.
AreaVariant *areaVariant(SharedState &st, const VariantSettings &settings)
{
    GLShader *generic = st.programs[BaseRender::AreaProgram];
    const quint32 key = settings.key();
    auto it = st.areaVariants.find(key);
    if (it == st.areaVariants.end()) {
        AreaVariant v;
        v.program = std::make_unique<GLShader>();
        if (buildShaderProgram(v.program.get(), generic->vertexSource,
                               variantSource(generic->fragmentSource, settings))) {
            v.locations = areaLocations(v.program.get());
        } else {
            kWarn() << "Area shader variant" << key << "did not build, the generic program draws:"
                    << v.program->log();
            // The entry goes into the map even without a program, so a failing variant is compiled
            // and logged once and not in every frame.
            v.program.reset();
        }
        it = st.areaVariants.emplace(key, std::move(v)).first;
    }
    // Pointers to unordered_map elements survive later insertions, so the result holds until
    // installProgram clears the map.
    return it->second.program ? &it->second : nullptr;
}

} // namespace

void BaseRender::beginSlices() { m_slicesBatch = true; }

void BaseRender::endSlices()
{
    m_slicesBatch = false;
    restoreSliceClientState();
    if (GLShader *p = shared().programs[AreaProgram])
        p->release();
}

// Lets other drawing happen inside a run: the batch flag stays set, so the next renderArea binds
// its program and drawMesh pushes the client state again.
void BaseRender::releaseSliceProgram()
{
    if (!m_slicesBatch)
        return;
    restoreSliceClientState();
    if (GLShader *p = shared().programs[AreaProgram])
        p->release();
}

// Draws one slice: its settings choose a program, inputs and masks go to their texture units, and
// the mesh is drawn. Inputs beyond four are ignored; with none, the fill colour takes their place.
void BaseRender::renderArea(const AreaRenderState &r, const AreaRenderTextures &extra)
{
    SharedState &st = shared();
    GLShader *generic = st.programs[AreaProgram];
    if (!generic)
        return;
    KovraOpenGLFunctions *f = st.f;
    const int n = qBound(0, int(r.inputCount), 4);
    VariantSettings settings;
    // The mode is the input count, 0 to 4, except that three inputs with the mixer marker give 7
    // and so a variant of their own.
    settings.mode = n == 3 && r.mixerMarker ? 7 : n;
    const int mode = settings.mode;
    const GLuint maskTex[4] = {extra.outputMask, extra.inputMask, extra.outputOverlay, extra.inputOverlay};
    const int maskMode = m_smoothMasks ? 2 : 1;
    int *flags = settings.flags;
    for (int k = 0; k < 4; ++k)
        flags[k] = maskTex[k] == 0 ? 0 : (k < 2 ? maskMode : 1);
    settings.colourSteps = colourSteps(r);
    settings.opaqueAlpha = extra.opaqueAlpha ? 1 : 0;

    AreaVariant *variant = areaVariant(st, settings);
    GLShader *p = variant ? variant->program.get() : generic;
    // Program, locations and cache must come from the same build: a location number of the generic
    // program may mean another uniform in a variant.
    const AreaLocations &a = variant ? variant->locations : st.area;
    UniformCache &u = variant ? variant->uniforms : st.areaUniforms;
    p->bind();
    auto targetOf = [](const AreaSourceInput &in) { return in.target ? GLenum(in.target) : GLenum(GL_TEXTURE_2D); };
    float flips[4] = {0, 0, 0, 0};
    if (n > 0) {
        for (int k = 0; k < n; ++k) {
            const AreaSourceInput &in = r.inputs[k];
            f->glActiveTexture(GL_TEXTURE0 + k);
            f->glEnable(targetOf(in));
            f->glBindTexture(targetOf(in), in.texture);
            u.set(p, a.opacity[k], clamp01(in.level));
            flips[k] = in.flipV ? 1.0f : 0.0f;
        }
        // Each weight comes from the later input of its pair, so two inputs need one weight and
        // four need three.
        if (n >= 2)
            u.set(p, a.mix12, clamp01(r.inputs[1].crossfadeWeight));
        if (n >= 3)
            u.set(p, a.mix23, clamp01(r.inputs[2].crossfadeWeight));
        if (n == 4)
            u.set(p, a.mix34, clamp01(r.inputs[3].crossfadeWeight));
        u.set(p, a.use, mode);
    } else {
        u.set(p, a.use, 0);
        const quint32 c = extra.fillColor;
        // fillColor is packed as ARGB: 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128 /
        // 255, about 0.5.
        u.set(p, a.fill, QVector4D(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f,
                                   (c & 0xFF) / 255.0f, ((c >> 24) & 0xFF) / 255.0f));
        f->glDisable(GL_TEXTURE_2D);
    }
    u.set(p, a.invert, QVector4D(flips[0], flips[1], flips[2], flips[3]));
    for (int k = 0; k < 4; ++k)
        u.set(p, a.maskFlag[k], flags[k]);
    u.set(p, a.opaqueAlpha, settings.opaqueAlpha);
    if (extra.outputMask) {
        QVector4D channel;
        // Exactly one lane is 1 and picks the mask's channel: 2 gives (0, 0, 1, 0).
        channel[qBound(0, extra.outputMaskChannel, 3)] = 1.0f;
        u.set(p, a.outMaskChannel, channel);
    }

    u.set(p, a.realWidth, float(r.unitWidth));
    u.set(p, a.realHeight, float(r.unitHeight));
    u.set(p, a.widthInput, float(m_targetSize.width()));
    u.set(p, a.heightInput, float(m_targetSize.height()));
    // These are the products colourSteps tests, so the gamma step is absent exactly when all three
    // are 1.
    u.set(p, a.gammaR, r.redInvGamma * r.gamma);
    u.set(p, a.gammaG, r.greenInvGamma * r.gamma);
    u.set(p, a.gammaB, r.blueInvGamma * r.gamma);
    u.set(p, a.saturation, float(r.saturation));
    u.set(p, a.opacity1, float(r.opacity));
    u.set(p, a.contrast, float(r.contrast));
    u.set(p, a.bright, float(r.brightness));
    u.set(p, a.whiteL, float(r.whiteLevel));
    u.set(p, a.blackL, float(r.blackLevel));

    for (int k = 0; k < 4; ++k) {
        if (!maskTex[k])
            continue;
        f->glActiveTexture(GL_TEXTURE0 + kMaskUnit[k]);
        f->glBindTexture(GL_TEXTURE_2D, maskTex[k]);
    }
    drawMesh(r);
    for (int k = 0; k < 4; ++k) {
        if (!maskTex[k])
            continue;
        f->glActiveTexture(GL_TEXTURE0 + kMaskUnit[k]);
        f->glBindTexture(GL_TEXTURE_2D, 0);
    }
    for (int k = n - 1; k >= 0; --k) {
        f->glActiveTexture(GL_TEXTURE0 + k);
        f->glBindTexture(targetOf(r.inputs[k]), 0);
    }
    // Without inputs the loop above selects no unit and a mask unit could still be active, so unit
    // 0 is chosen outright.
    f->glActiveTexture(GL_TEXTURE0);
    // A run of slices keeps the program bound until endSlices.
    if (!m_slicesBatch)
        p->release();
}

void BaseRender::renderWireframe(const AreaRenderState &record)
{
    SharedState &st = shared();
    KovraOpenGLFunctions *f = st.f;
    if (!f || !record.vertexBuffer)
        return;
    // The mesh's own vertices are drawn with the shared line indices of its quality, so
    // record.quality has to match the vertex buffer; the indices of another level could reach past
    // its end.
    const int level = qBound(0, int(record.quality), 2);
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    f->glDisable(GL_TEXTURE_2D);
    f->glEnable(GL_LINE_SMOOTH);
    f->glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    f->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    f->glLineWidth(1.5f);
    f->glColor4f(1, 1, 1, 1);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, record.vertexBuffer);
    f->glVertexPointer(2, GL_FLOAT, 16, nullptr);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, st.gridBuffer[level]);
    f->glDrawElements(GL_LINE_STRIP, st.gridCount[level], GL_UNSIGNED_INT, nullptr);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    f->glLineWidth(1.0f);
    f->glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
    f->glDisable(GL_LINE_SMOOTH);
    f->glPopClientAttrib();
}

// Multiplies the picture under up to four strips by the shader's output. Blending has to be
// enabled by the caller, since only the blend function is set here.
void BaseRender::renderBlend(const QPolygonF strips[4], const BlendSettings &settings)
{
    SharedState &st = shared();
    GLShader *p = st.programs[BlendProgram];
    if (!p)
        return;
    KovraOpenGLFunctions *f = st.f;
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    f->glDisable(GL_TEXTURE_2D);
    p->bind();
    p->setUniformValue(st.blendGamma, settings.gamma);
    p->setUniformValue(st.blendCorr, settings.correction);
    p->setUniformValue(st.blendCurvature, settings.curvature);
    // The result is source times destination: 0.5 over 0.8 leaves 0.4. The fallback treats alpha
    // the same way, because GL_DST_COLOR stands for destination alpha in that channel.
    if (f->glBlendFuncSeparate)
        f->glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
    else
        f->glBlendFunc(GL_DST_COLOR, GL_ZERO);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_COLOR_ARRAY);
    f->glColorPointer(4, GL_FLOAT, 0, kRampColors);
    for (int i = 0; i < 4; ++i) {
        if (strips[i].size() < 4)
            continue;
        // glDrawArrays reads client arrays before it returns, so a local array is enough. No array
        // buffer may be bound, or the pointer would be taken for an offset.
        GLfloat v[8];
        for (int k = 0; k < 4; ++k) {
            v[2 * k] = float(strips[i][k].x());
            v[2 * k + 1] = float(strips[i][k].y());
        }
        f->glVertexPointer(2, GL_FLOAT, 0, v);
        f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    p->release();
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    f->glPopClientAttrib();
}

void BaseRender::renderMask(const AreaRenderState &record, bool inputSide, bool alphaMode)
{
    SharedState &st = shared();
    GLShader *p = st.programs[MaskProgram];
    if (!p)
        return;
    const GLuint buffer = inputSide ? record.inputMaskBuffer : record.outputMaskBuffer;
    const int bytes = inputSide ? record.inputMaskBytes : record.outputMaskBytes;
    if (!buffer || bytes < kMaskVertexBytes)
        return;
    KovraOpenGLFunctions *f = st.f;
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    p->bind();
    f->glDisable(GL_TEXTURE_2D);
    f->glEnable(GL_BLEND);
    p->setUniformValue(st.maskAlphaMode, alphaMode ? 1 : 0);
    p->setUniformValue(st.maskSmooth, m_smoothMasks ? 1 : 0);
    // Without alpha mode the caller's blend function applies. With it the mask multiplies both
    // colour and alpha, and that function is still set on return.
    if (alphaMode) {
        if (f->glBlendFuncSeparate)
            f->glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
        else
            f->glBlendFunc(GL_DST_COLOR, GL_ZERO);
    }
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    f->glVertexPointer(3, GL_FLOAT, kMaskVertexBytes, nullptr);
    // The vertex count follows from the byte size, so the buffer should hold whole vertices, four
    // for each quad.
    f->glDrawArrays(GL_QUADS, 0, bytes / kMaskVertexBytes);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    p->release();
    f->glPopClientAttrib();
}

void BaseRender::renderImageMask(const MaskRenderOptions &options)
{
    SharedState &st = shared();
    GLShader *p = st.programs[ImageMaskProgram];
    if (!p || !options.texture)
        return;
    KovraOpenGLFunctions *f = st.f;
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    p->bind();
    // The record holds the transform in GL column order; QMatrix4x4 reads rows.
    p->setUniformValue(st.imageTransform, QMatrix4x4(options.matrix).transposed());
    p->setUniformValue(st.imageTexture, 0);
    p->setUniformValue(st.imageContrast, options.contrast);
    p->setUniformValue(st.imageBright, options.bright);
    p->setUniformValue(st.imageThreshold, options.threshold);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, options.texture);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glVertexPointer(2, GL_FLOAT, 0, kQuadA);
    f->glTexCoordPointer(2, GL_FLOAT, 0, kQuadA);
    f->glDrawArrays(GL_QUADS, 0, 4);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    p->release();
    f->glPopClientAttrib();
}

// Draws a generated pattern in each strip through fixed-function texturing. The outlines only give
// the size in pixels; the drawn positions come from the strips, and just these are mirrored by
// flipY, 0.2 becoming 0.8.
void BaseRender::renderEdgePattern(const QPolygonF strips[4], const QPolygonF outlines[4], bool flipY)
{
    KovraOpenGLFunctions *f = shared().f;
    if (!f)
        return;
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    f->glDisable(GL_BLEND);
    f->glEnable(GL_TEXTURE_2D);
    f->glActiveTexture(GL_TEXTURE0);
    f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (int i = 0; i < 4; ++i) {
        if (strips[i].size() < 4 || outlines[i].size() < 4)
            continue;
        const bool vertical = (i == 1 || i == 3);
        QPolygonF px;
        for (const QPointF &pt : outlines[i])
            px << QPointF(pt.x() * m_targetSize.width(), pt.y() * m_targetSize.height());
        // Width runs along side 0-1 in strips 0 and 2, and along side 1-2 in strips 1 and 3. On a
        // 1920 x 1080 target, strip 0 with corners (0, 0), (0.5, 0), (0.5, 0.25) measures 960 x
        // 270 pixels.
        const int v = vertical ? 1 : 0, w = 1 - v;
        const int width = int(QLineF(px[v], px[v + 1]).length());
        const int height = int(QLineF(px[w], px[w + 1]).length());
        if (width <= 0 || height <= 0)
            continue;
        GLfloat vtx[8];
        for (int k = 0; k < 4; ++k) {
            vtx[2 * k] = float(strips[i][k].x());
            vtx[2 * k + 1] = float(flipY ? 1.0 - strips[i][k].y() : strips[i][k].y());
        }
        // The texture is made for this size on each call and deleted after the draw; GL lets a
        // pending draw finish with it.
        const GLuint tex = kovra::edgePatternTexture(f, width, height, i < 2, vertical);
        f->glBindTexture(GL_TEXTURE_2D, tex);
        f->glVertexPointer(2, GL_FLOAT, 0, vtx);
        f->glTexCoordPointer(2, GL_FLOAT, 0, kEdgeTexCoords[i]);
        f->glDrawArrays(GL_QUADS, 0, 4);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glDeleteTextures(1, &tex);
    }
    f->glDisable(GL_TEXTURE_2D);
    f->glPopClientAttrib();
}

// One filter pass of the Kinect program into filter buffer `target` (0, 1).
void BaseRender::kinectPass(GLuint input, int iteration, int target)
{
    // The caller has bound the program and enabled both client arrays. `input` must not be the
    // texture of buffer `target`, because GL leaves reading from the texture being written
    // undefined.
    SharedState &st = shared();
    KovraOpenGLFunctions *f = st.f;
    st.programs[KinectProgram]->setUniformValue(st.kinectIteration, iteration);
    GLint bound = 0;
    GLint viewport[4] = {};
    // Framebuffer, viewport and both matrices are saved because the pass runs in the middle of the
    // caller's drawing.
    f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glOrtho(0, kKinectFilterWidth, 0, kKinectFilterHeight, -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glScalef(kKinectFilterWidth, kKinectFilterHeight, 1);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_kinectFramebuffers[target]);
    f->glViewport(0, 0, kKinectFilterWidth, kKinectFilterHeight);
    f->glDisable(GL_BLEND);
    f->glBindTexture(GL_TEXTURE_2D, input);
    f->glVertexPointer(2, GL_FLOAT, 0, kQuadB);
    f->glTexCoordPointer(2, GL_FLOAT, 0, kQuadB);
    f->glDrawArrays(GL_QUADS, 0, 4);
    f->glEnable(GL_BLEND);
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glPopMatrix();
}

void BaseRender::renderKinectMask(bool onAreaMesh, bool flipQuad, const KinectMaskRenderOptions &options,
                                  const AreaRenderState *mesh)
{
    SharedState &st = shared();
    GLShader *p = st.programs[KinectProgram];
    // Cleared before the early return, so a draw that is skipped reports no passes.
    m_kinectPasses = KinectPasses();
    if (!p || !options.base.texture)
        return;
    KovraOpenGLFunctions *f = st.f;
    const quint32 flags = options.base.flags;
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    p->bind();
    p->setUniformValue(st.kinectTexture, 0);
    p->setUniformValue(st.kinectTransform, QMatrix4x4(options.base.matrix).transposed());
    p->setUniformValue(st.kinectMode, (flags & KinectMaskRenderOptions::kInvertFlag) ? 1 : 0);
    p->setUniformValue(st.kinectFlipX, (flags & KinectMaskRenderOptions::kFlipFlag) ? 1 : 0);
    p->setUniformValue(st.kinectNear, options.levelNear);
    p->setUniformValue(st.kinectFar, options.levelFar);
    p->setUniformValue(st.kinectCenter, 1.0f - options.opacity);
    p->setUniformValue(st.kinectIteration, -1);
    f->glActiveTexture(GL_TEXTURE0);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);

    GLuint source = options.base.texture;
    const bool filters = m_kinectFramebuffers[0] != 0;
    const bool median = filters && (flags & KinectMaskRenderOptions::kMedianFlag);
    const int blurPasses = filters ? options.blurPasses : 0;
    if (median) {
        // The three passes go from the picture to buffer 0, from 0 to 1 and from 1 to 0, so none
        // reads its own target and the result is in texture 0.
        kinectPass(source, 0, 0);
        ++m_kinectPasses.band;
        kinectPass(m_kinectTextures[0], 888, 1);
        kinectPass(m_kinectTextures[1], 889, 0);
        m_kinectPasses.median += 2;
        source = m_kinectTextures[0];
    }
    if (blurPasses > 0) {
        // After the median the picture is in texture 0, so blurring starts with pass 1 into buffer
        // 1. Without it, pass 0 first brings the source into buffer 0. Either way the blur counter
        // ends at blurPasses.
        const int first = median ? 1 : 0;
        kinectPass(source, first, first);
        if (first == 0)
            ++m_kinectPasses.band;
        else
            ++m_kinectPasses.blur;
        // Pass k writes buffer k % 2 and reads the other one. Three passes after a median go 0 to
        // 1, 1 to 0 and 0 to 1, which leaves the result in texture 3 % 2 = 1.
        for (int k = first + 1; k <= blurPasses; ++k) {
            kinectPass(m_kinectTextures[(k - 1) % 2], k, k % 2);
            ++m_kinectPasses.blur;
        }
        source = m_kinectTextures[blurPasses % 2];
    }
    // kinectPass left its own number in this uniform, so it has to be set again for the final
    // draw.
    if (median || blurPasses > 0)
        p->setUniformValue(st.kinectIteration, 1000);

    f->glBindTexture(GL_TEXTURE_2D, source);
    if (onAreaMesh && mesh) {
        drawMesh(*mesh);
    } else {
        // The texture coordinates are quad B's in both cases: with flipQuad the picture stands as
        // stored, otherwise it is turned over in y.
        f->glVertexPointer(2, GL_FLOAT, 0, flipQuad ? kQuadB : kQuadA);
        f->glTexCoordPointer(2, GL_FLOAT, 0, kQuadB);
        f->glDrawArrays(GL_QUADS, 0, 4);
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    p->release();
    f->glPopClientAttrib();
}
