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

static void initShaderResources() { Q_INIT_RESOURCE(kovra_shaders); }

namespace {

constexpr int kMaskUnit[4] = {4, 5, 6, 7}; // out mask, in mask, out overlay, in overlay

struct AreaLocations
{
    int texture[4], opacity[4];
    int mix12, mix23, mix34, use, invert, fill;
    int maskSampler[4], maskFlag[4];
    int widthInput, heightInput, realWidth, realHeight;
    int gammaR, gammaG, gammaB, contrast, bright, blackL, whiteL, saturation, opacity1;
};

struct SharedState
{
    bool created = false;
    KovraOpenGLFunctions *f = nullptr;
    GLShader *programs[BaseRender::ProgramCount] = {};
    AreaLocations area {};
    int blendGamma = -1, blendCorr = -1, blendCurvature = -1;
    int maskSmooth = -1, maskAlphaMode = -1;
    int imageTransform = -1, imageTexture = -1, imageContrast = -1, imageThreshold = -1, imageBright = -1;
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
constexpr GLfloat kRampColors[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1};
constexpr GLfloat kEdgeTexCoords[4][8] = {
    {1, 1, 0, 1, 0, 0, 1, 0},
    {1, 0, 1, 1, 0, 1, 0, 0},
    {0, 0, 1, 0, 1, 1, 0, 1},
    {0, 1, 0, 0, 1, 0, 1, 1},
};

} // namespace

BaseRender::BaseRender(QObject *parent) : QObject(parent) {}

BaseRender::~BaseRender() = default;

KovraOpenGLFunctions *BaseRender::functions() { return shared().f; }

GLShader *BaseRender::program(Program which) { return shared().programs[which]; }

int BaseRender::gridIndexCount(int level) { return shared().gridCount[qBound(0, level, 2)]; }

QVector<quint32> BaseRender::gridLineStrip(int n, int s) { return meshstrips::gridLineStrip(n, s); }

bool BaseRender::installProgram(Program which, const QString &vertexFile, const QString &fragmentFile)
{
    SharedState &st = shared();
    if (which < 0 || which >= ProgramCount)
        return false;
    delete st.programs[which];
    GLShader *p = buildProgram(which, vertexFile, fragmentFile);
    st.programs[which] = p;
    if (which == AreaProgram && p) {
        AreaLocations &a = st.area;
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
        const char *samplers[4] = {"outMaskTexture", "inMaskTexture", "outOverlayTexture", "inOverlayTexture"};
        const char *flags[4] = {"hasOutMask", "hasInMask", "hasOutOverlay", "hasInOverlay"};
        for (int k = 0; k < 4; ++k) {
            a.maskSampler[k] = p->uniformLocation(samplers[k]);
            a.maskFlag[k] = p->uniformLocation(flags[k]);
            p->setUniformValue(a.maskSampler[k], kMaskUnit[k]);
        }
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
    return p != nullptr;
}

void BaseRender::initShaderProgram()
{
    m_initialized = true;
    SharedState &st = shared();
    if (st.created)
        return;
    initShaderResources();
    st.created = true;
    st.f = new KovraOpenGLFunctions;
    st.f->initFramebufferFunctions(false);
    KovraOpenGLFunctions *f = st.f;

    for (int i = 0; i < ProgramCount; ++i)
        installProgram(Program(i), QString::fromLatin1(kPrograms[i].vertex),
                       QString::fromLatin1(kPrograms[i].fragment));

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
}

void BaseRender::drawMesh(const AreaRenderState &record)
{
    KovraOpenGLFunctions *f = shared().f;
    if (!f || !record.vertexBuffer || !record.indexBuffer || record.indexCount <= 0)
        return;
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, record.vertexBuffer);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, record.indexBuffer);
    f->glVertexPointer(2, GL_FLOAT, 16, nullptr);
    f->glTexCoordPointer(2, GL_FLOAT, 16, reinterpret_cast<const void *>(8));
    // The shared mesh index data is one strip with degenerate row joins.
    f->glDrawElements(GL_TRIANGLE_STRIP, record.indexCount, GL_UNSIGNED_INT, nullptr);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glPopClientAttrib();
}

void BaseRender::renderArea(const AreaRenderState &r, const AreaRenderTextures &extra)
{
    SharedState &st = shared();
    GLShader *p = st.programs[AreaProgram];
    if (!p)
        return;
    KovraOpenGLFunctions *f = st.f;
    const AreaLocations &a = st.area;
    p->bind();
    const int n = qBound(0, int(r.inputCount), 4);
    auto targetOf = [](const AreaSourceInput &in) { return in.target ? GLenum(in.target) : GLenum(GL_TEXTURE_2D); };
    float flips[4] = {0, 0, 0, 0};
    if (n > 0) {
        for (int k = 0; k < n; ++k) {
            const AreaSourceInput &in = r.inputs[k];
            f->glActiveTexture(GL_TEXTURE0 + k);
            f->glEnable(targetOf(in));
            f->glBindTexture(targetOf(in), in.texture);
            p->setUniformValue(a.opacity[k], clamp01(in.level));
            flips[k] = in.flipV ? 1.0f : 0.0f;
        }
        int mode = n;
        if (n >= 2)
            p->setUniformValue(a.mix12, clamp01(r.inputs[1].crossfadeWeight));
        if (n >= 3)
            p->setUniformValue(a.mix23, clamp01(r.inputs[2].crossfadeWeight));
        if (n == 3 && r.mixerMarker)
            mode = 7;
        if (n == 4)
            p->setUniformValue(a.mix34, clamp01(r.inputs[3].crossfadeWeight));
        p->setUniformValue(a.use, mode);
    } else {
        p->setUniformValue(a.use, 0);
        const quint32 c = extra.fillColor;
        p->setUniformValue(a.fill, QVector4D(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f,
                                             (c & 0xFF) / 255.0f, ((c >> 24) & 0xFF) / 255.0f));
        f->glDisable(GL_TEXTURE_2D);
    }
    p->setUniformValue(a.invert, QVector4D(flips[0], flips[1], flips[2], flips[3]));

    const GLuint maskTex[4] = {extra.outputMask, extra.inputMask, extra.outputOverlay, extra.inputOverlay};
    const int maskMode = m_smoothMasks ? 2 : 1;
    for (int k = 0; k < 4; ++k)
        p->setUniformValue(a.maskFlag[k], maskTex[k] == 0 ? 0 : (k < 2 ? maskMode : 1));

    p->setUniformValue(a.realWidth, float(r.unitWidth));
    p->setUniformValue(a.realHeight, float(r.unitHeight));
    p->setUniformValue(a.widthInput, float(m_targetSize.width()));
    p->setUniformValue(a.heightInput, float(m_targetSize.height()));
    p->setUniformValue(a.gammaR, r.redInvGamma * r.gamma);
    p->setUniformValue(a.gammaG, r.greenInvGamma * r.gamma);
    p->setUniformValue(a.gammaB, r.blueInvGamma * r.gamma);
    p->setUniformValue(a.saturation, r.saturation);
    p->setUniformValue(a.opacity1, r.opacity);
    p->setUniformValue(a.contrast, r.contrast);
    p->setUniformValue(a.bright, r.brightness);
    p->setUniformValue(a.whiteL, r.whiteLevel);
    p->setUniformValue(a.blackL, r.blackLevel);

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
    f->glActiveTexture(GL_TEXTURE0);
    p->release();
}

void BaseRender::renderWireframe(const AreaRenderState &record)
{
    SharedState &st = shared();
    KovraOpenGLFunctions *f = st.f;
    if (!f || !record.vertexBuffer)
        return;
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
    if (alphaMode) {
        if (f->glBlendFuncSeparate)
            f->glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
        else
            f->glBlendFunc(GL_DST_COLOR, GL_ZERO);
    }
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    f->glVertexPointer(3, GL_FLOAT, kMaskVertexBytes, nullptr);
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
