/*
 * Reads the colours at a sensor's nodes from a frame texture on the GPU. Node positions go into a
 * float texture, a shader draws a result pixel for each node into a framebuffer, and the pixels
 * are read back as samples. A pass runs beginEvaluation, the draw, then endEvaluation, which flags
 * new samples and notifies the view; a state does this alone or a batch does it for several.
 * Bindings and samples share the state's mutex, released between these steps. Destroyed objects
 * queue their GL names until releasePendingGL runs with the render context current.
 */
#include "pixelmap/pixelmappingviewstate.h"

#include <QOpenGLContext>
#include <algorithm>
#include <initializer_list>

#include "core/msglog.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/glshader.h"

#ifndef GL_R32F
// These fallbacks carry the standard OpenGL enum values, for platform headers that stop at an
// early GL version and leave them undefined.
#define GL_R32F 0x822E
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_LUMINANCE32F_ARB
#define GL_LUMINANCE32F_ARB 0x8818
#endif
#ifndef GL_MIRRORED_REPEAT
#define GL_MIRRORED_REPEAT 0x8370
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_FRAMEBUFFER
#define GL_FRAMEBUFFER 0x8D40
#endif
#ifndef GL_COLOR_ATTACHMENT0
#define GL_COLOR_ATTACHMENT0 0x8CE0
#endif

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPixelmapResources() { Q_INIT_RESOURCE(pixelmap); }

namespace {

// The sampling program: made once, on the render thread, and kept.
struct SensorCalc
{
    GLShader *program = nullptr;
    bool linked = false;
    // Picks the format of the node textures: GL_R32F when true, GL_LUMINANCE32F_ARB when false.
    // The internal format and the upload format must both follow it.
    bool singleChannelFloat = true;
    int inputData = -1, inputTexture = -1, sensorType = -1, sensorSize = -1, nodes = -1;
    int inputSizeX = -1, inputSizeY = -1, renderSizeX = -1, renderSizeY = -1;
};

// The first call builds the program, so it needs a current GL context. Later calls return the same
// object.
SensorCalc &sensorCalc()
{
    static SensorCalc calc;
    // Tests the pointer and not `linked`, so a failed compile or link is logged once and not tried
    // again on each frame.
    if (calc.program)
        return calc;
    initPixelmapResources();
    calc.program = new GLShader;
    calc.linked = loadShaderProgram(calc.program, QStringLiteral(":/GLSL/sensorCalc.vert"),
                                    QStringLiteral(":/GLSL/sensorCalc.frag"));
    if (!calc.linked)
        qDebug() << "Sensor's calc a shader compile or link is failed:" << calc.program->log();
    QOpenGLContext *context = QOpenGLContext::currentContext();
    // GL_R32F is core from OpenGL 3.0 and comes with GL_ARB_texture_rg before that, so either one
    // is enough.
    calc.singleChannelFloat = context && (context->hasExtension(QByteArrayLiteral("GL_ARB_texture_rg")) ||
                                          context->format().majorVersion() >= 3);
    if (!calc.singleChannelFloat)
        kWarn() << "GL_ARB_texture_rg is missing: sensor points go in a GL_LUMINANCE32F_ARB texture";
    GLShader *p = calc.program;
    // Uniform locations stay fixed once a program is linked, so they are looked up here once and
    // reused on each pass.
    calc.inputData = p->uniformLocation("inputData");
    calc.inputTexture = p->uniformLocation("inputTexture");
    calc.sensorType = p->uniformLocation("sensorType");
    calc.sensorSize = p->uniformLocation("sensorSize");
    calc.nodes = p->uniformLocation("nodes");
    calc.inputSizeX = p->uniformLocation("inputSizeX");
    calc.inputSizeY = p->uniformLocation("inputSizeY");
    calc.renderSizeX = p->uniformLocation("renderSizeX");
    calc.renderSizeY = p->uniformLocation("renderSizeY");
    return calc;
}

// GL names of destroyed view states, freed by the render thread: the result
// framebuffer belongs to the render context alone.
struct PendingGL
{
    // Guards both lists: destructors add names from whatever thread they run on while the render
    // thread drains them.
    QMutex mutex;
    std::vector<GLuint> framebuffers;
    std::vector<GLuint> textures;
};

PendingGL &pendingGL()
{
    static PendingGL pending;
    return pending;
}

// A destroyed state's names, queued for the render thread.
void releaseLater(GLuint framebuffer, std::initializer_list<GLuint> textures)
{
    // A state or batch that was never drawn holds only zero names and returns here without taking
    // the lock.
    if (!framebuffer && std::all_of(textures.begin(), textures.end(), [](GLuint t) { return t == 0; }))
        return;
    PendingGL &pending = pendingGL();
    QMutexLocker lock(&pending.mutex);
    if (framebuffer)
        pending.framebuffers.push_back(framebuffer);
    for (GLuint t : textures)
        if (t)
            pending.textures.push_back(t);
}

// The sensors' node table on unit 0 and the sampled picture on unit 1,
// filtered and mirrored at its edges.
void bindSamplingTextures(GLShader *f, GLuint nodeTexture, const SamplingInput &input)
{
    // Unit 0 is set up first and unit 1 last, so unit 1 is still the active one on return.
    // unbindSamplingTextures relies on that.
    f->glActiveTexture(GL_TEXTURE0);
    f->glEnable(GL_TEXTURE_2D);
    f->glBindTexture(GL_TEXTURE_2D, nodeTexture);
    f->glActiveTexture(GL_TEXTURE1);
    f->glEnable(input.target);
    f->glBindTexture(input.target, input.texture);
    // Linear filtering blends neighbouring picture pixels when a sample falls between them. The
    // node texture uses nearest filtering instead, as its texels are coordinates.
    f->glTexParameteri(input.target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(input.target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(input.target, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    f->glTexParameteri(input.target, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // With blending off the shader's colour and alpha land in the target unchanged, not mixed with
    // what an earlier frame left there.
    f->glDisable(GL_BLEND);
}

// The picture clamped at its edges again, both units unbound.
void unbindSamplingTextures(GLShader *f, const SamplingInput &input)
{
    // Expects unit 1 to be active, as bindSamplingTextures left it. Wrap modes belong to the
    // texture object, so without this reset the mirroring would stay on the frame's texture for
    // its other users.
    f->glTexParameteri(input.target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(input.target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glBindTexture(input.target, 0);
    f->glDisable(input.target);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glDisable(GL_TEXTURE_2D);
}

} // namespace

PixelMappingViewState::PixelMappingViewState(int sensorId, QObject *view, PixelDevicesView *devicesView)
    : m_view(view), m_devicesView(devicesView), m_sensorId(sensorId)
{
    kovra::registerPixelMappingElement();
}

PixelMappingViewState::~PixelMappingViewState()
{
    // Makes no GL call, since the destructor may run on a thread without the context. The names
    // are zero if the state was never sampled.
    releaseLater(m_resultFbo, {m_resultTexture, m_nodeTexture});
}

// Needs the render context to be current: framebuffer names are not shared between contexts, so
// deleting them in another one would miss them or hit an unrelated object.
void PixelMappingViewState::releasePendingGL()
{
    PendingGL &pending = pendingGL();
    QMutexLocker lock(&pending.mutex);
    if (pending.framebuffers.empty() && pending.textures.empty())
        return;
    // Reached only when something is queued, so an idle call does not build the program.
    GLShader *f = sensorCalc().program;
    if (!pending.framebuffers.empty() && f->glDeleteFramebuffers)
        f->glDeleteFramebuffers(GLsizei(pending.framebuffers.size()), pending.framebuffers.data());
    if (!pending.textures.empty())
        f->glDeleteTextures(GLsizei(pending.textures.size()), pending.textures.data());
    pending.framebuffers.clear();
    pending.textures.clear();
}

bool PixelMappingViewState::programLinked() { return sensorCalc().linked; }

void PixelMappingViewState::addElement(const PixelMappingElement &element)
{
    // The hash is only a bucket key and different fixtures can collide on it, so sameElement
    // decides. QMultiHash keeps equal keys next to each other, which lets the loop stop at the
    // first other key.
    const uint key = qHash(element);
    QMutexLocker lock(&mutex);
    for (auto it = m_elements.find(key); it != m_elements.end() && it.key() == key; ++it) {
        if (it.value().sameElement(element)) {
            // Overwrites in place, so binding the same fixture twice leaves one entry with the
            // latest data.
            it.value() = element;
            return;
        }
    }
    m_elements.insert(key, element);
}

// Returns how many elements were removed: 1, or 0 when no element under the key names the same
// fixture. Others that share the key stay bound.
int PixelMappingViewState::removeElement(const PixelMappingElement &element)
{
    const uint key = qHash(element);
    QMutexLocker lock(&mutex);
    for (auto it = m_elements.find(key); it != m_elements.end() && it.key() == key; ++it) {
        if (it.value().sameElement(element)) {
            m_elements.erase(it);
            return 1;
        }
    }
    return 0;
}

void PixelMappingViewState::replaceElements(const QList<PixelMappingElement> &elements)
{
    {
        // The lock ends with this block because addElement takes the same mutex, and a QMutex is
        // not recursive: holding it across the loop would deadlock. Of duplicates in the list, the
        // last one wins.
        QMutexLocker lock(&mutex);
        m_elements.clear();
    }
    for (const PixelMappingElement &e : elements)
        addElement(e);
}

QList<PixelMappingElement> PixelMappingViewState::elementList() const
{
    QMutexLocker lock(&mutex);
    return m_elements.values();
}

PixelMappingElement PixelMappingViewState::elementByKey(uint key) const
{
    QMutexLocker lock(&mutex);
    // When several elements share the key, QMultiHash gives the most recently inserted one.
    return m_elements.value(key);
}

int PixelMappingViewState::elementCount() const
{
    QMutexLocker lock(&mutex);
    return m_elements.size();
}

QVector<QRgb> PixelMappingViewState::samples() const
{
    QMutexLocker lock(&mutex);
    // The QVector is implicitly shared, so this copies no pixels; the next write to m_samples
    // detaches and leaves the caller's copy as it was.
    return m_samples;
}

bool PixelMappingViewState::hasNewSamples() const
{
    QMutexLocker lock(&mutex);
    // Reading the flag does not clear it; takeNewSamples does that after handing the samples out.
    return m_hasNewSamples;
}

void PixelMappingViewState::evaluate(Project *project, const SamplingInput &input)
{
    Sensor *sensor = nullptr;
    if (!beginEvaluation(project, &sensor))
        return;
    if (sensor) {
        // Taken after beginEvaluation has released the mutex and dropped before endEvaluation
        // takes it again. It covers the GPU read-back too, so readers wait until the samples are
        // complete.
        QMutexLocker lock(&mutex);
        sampleOnGpu(sensor, input);
    }
    endEvaluation();
}

// Resolves the sensor and refreshes its layout and cell table before anything is drawn. On false,
// the samples and the flag stay as they were. On true with a null sensor, the caller skips the
// draw but still ends the evaluation.
bool PixelMappingViewState::beginEvaluation(Project *project, Sensor **toSample)
{
    *toSample = nullptr;
    // Looked up by id on each pass, so no sensor pointer is kept between frames and a removed
    // sensor simply gives null.
    auto *sensor = project ? qobject_cast<Sensor *>(project->element(m_sensorId)) : nullptr;
    if (!sensor)
        return false;
    // The layout runs when the geometry is asked for; the canvas may not
    // have asked since the last edit.
    if (sensor->isGeometryDirty())
        sensor->updateGeometry();
    const auto *vector = qobject_cast<CustomVectorSensor *>(sensor);
    QMutexLocker lock(&mutex);
    // Copied on each pass because the table may change with the layout. An empty table makes
    // samplesByCell return the node samples directly.
    if (vector)
        m_cellNodes = vector->cellNodes();
    else
        m_cellNodes.clear();
    // A hidden sensor gets zeroed samples that still count as new, so its bound elements are
    // handed zeros and not the last visible colours. A sensor without nodes keeps its samples and
    // is not drawn.
    if (sensor->isHiddenInTree())
        std::fill(m_samples.begin(), m_samples.end(), 0u);
    else if (sensor->nodeCount() > 0)
        *toSample = sensor;
    return true;
}

void PixelMappingViewState::endEvaluation()
{
    {
        QMutexLocker lock(&mutex);
        m_hasNewSamples = true;
    }
    // m_view is a QPointer and turns null when the view is destroyed. The method lookup skips
    // objects without the slot, and the queued call runs it in the view's own thread, not the
    // render thread.
    if (m_view && m_view->metaObject()->indexOfMethod("previewPixels()") >= 0)
        QMetaObject::invokeMethod(m_view, "previewPixels", Qt::QueuedConnection);
}

SensorSamplingBatch::~SensorSamplingBatch()
{
    releaseLater(m_fbo, {m_resultTexture, m_nodeTexture});
}

void SensorSamplingBatch::ensureObjects(const QSize &size)
{
    SensorCalc &calc = sensorCalc();
    GLShader *f = calc.program;
    // Both textures and the framebuffer are made together for one size, so a matching size means
    // that all of them can be reused.
    if (m_fbo && m_size == size)
        return;
    if (m_fbo)
        f->glDeleteFramebuffers(1, &m_fbo);
    for (GLuint *t : {&m_resultTexture, &m_nodeTexture})
        if (*t) {
            f->glDeleteTextures(1, t);
            *t = 0;
        }
    m_size = size;
    f->glGenTextures(1, &m_nodeTexture);
    f->glBindTexture(GL_TEXTURE_2D, m_nodeTexture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Two texture rows serve each result row, the x coordinates above the y ones: a target of 8192
    // x 3 needs a node texture of 8192 x 6. The storage starts undefined; evaluate fills the rows
    // it uses.
    f->glTexImage2D(GL_TEXTURE_2D, 0, calc.singleChannelFloat ? GL_R32F : GL_LUMINANCE32F_ARB, size.width(),
                    2 * size.height(), 0, calc.singleChannelFloat ? GL_RED : GL_LUMINANCE, GL_FLOAT, nullptr);
    f->glGenTextures(1, &m_resultTexture);
    f->glBindTexture(GL_TEXTURE_2D, m_resultTexture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    f->glGenFramebuffers(1, &m_fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_resultTexture, 0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

// Works in three steps: begin each state and give its sensor a block of rows, upload and draw the
// blocks, then read back once and share out the samples. The state pointers are used again in the
// last step, so the states must outlive the call.
void SensorSamplingBatch::evaluate(Project *project, const SamplingInput &input,
                                   const QList<PixelMappingViewState *> &states)
{
    SensorCalc &calc = sensorCalc();
    GLShader *f = calc.program;
    struct Part
    {
        PixelMappingViewState *state;
        Sensor *sensor; // null: nothing to draw
        // False when the sensor is gone; the last loop then skips the state and raises no flag for
        // it.
        bool exists;
        int width, rows, row; // its rows in the target
    };
    std::vector<Part> parts;
    parts.reserve(size_t(states.size()));
    int width = 0, rows = 0;
    for (PixelMappingViewState *state : states) {
        Part part {state, nullptr, false, 0, 0, 0};
        part.exists = state->beginEvaluation(project, &part.sensor);
        // Without framebuffer support or with an empty frame nothing is drawn: the state keeps its
        // samples, yet its evaluation is still ended below.
        if (part.sensor && (!f->glBindFramebuffer || input.size.isEmpty()))
            part.sensor = nullptr;
        if (part.sensor) {
            const int n = part.sensor->nodeCount();
            part.width = qMin(n, PixelMappingViewState::kRowNodes);
            // Rounds up to whole rows. Sensors of 100 and 10000 nodes get 1 and 2 rows, starting
            // at rows 0 and 1, and together need a target of 8192 x 3.
            part.rows = (n + PixelMappingViewState::kRowNodes - 1) / PixelMappingViewState::kRowNodes;
            part.row = rows;
            rows += part.rows;
            width = qMax(width, part.width);
        }
        parts.push_back(part);
    }
    if (rows > 0) {
        // Grown, never shrunk below what a frame needed, so that a sensor
        // that comes and goes does not remake the target each time.
        ensureObjects(QSize(qMax(width, m_size.width()), qMax(rows, m_size.height())));
        // The stride is the texture's full width, which may exceed what this frame needs; the
        // upload, the read-back and the copy below must use the same one.
        const int textureWidth = m_size.width();
        m_coordinates.assign(size_t(textureWidth) * size_t(2 * rows), 0.0f);
        for (const Part &part : parts) {
            if (!part.sensor)
                continue;
            const QVector<SensorNode> &nodes = part.sensor->nodes();
            for (int k = 0; k < nodes.size(); ++k) {
                // In a block that starts at row 1, node 9000 falls in the block's second row: its
                // x goes to texture row 2 * (1 + 1) = 4 and its y to row 5, both at column 9000 -
                // 8192 = 808.
                const size_t row = size_t(2 * (part.row + k / PixelMappingViewState::kRowNodes));
                const size_t column = size_t(k % PixelMappingViewState::kRowNodes);
                m_coordinates[row * size_t(textureWidth) + column] = float(nodes[k].position.x());
                m_coordinates[(row + 1) * size_t(textureWidth) + column] = float(nodes[k].position.y());
            }
        }
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, m_nodeTexture);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth, 2 * rows,
                           calc.singleChannelFloat ? GL_RED : GL_LUMINANCE, GL_FLOAT, m_coordinates.data());

        f->bind();
        // These are texture unit numbers, not texture names, and must match the units that
        // bindSamplingTextures fills.
        f->setUniformValue(calc.inputData, 0);
        f->setUniformValue(calc.inputTexture, 1);
        // Empty frames were ruled out when the parts were made, so this divides by a non-zero
        // size.
        f->setUniformValue(calc.inputSizeX, 1.0f / float(input.size.width()));
        f->setUniformValue(calc.inputSizeY, 1.0f / float(input.size.height()));
        // The program finds a result pixel's point in the texture rows of
        // its window row: the whole target's sizes.
        f->setUniformValue(calc.renderSizeX, float(textureWidth));
        f->setUniformValue(calc.renderSizeY, float(m_size.height()));
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        f->glEnableClientState(GL_VERTEX_ARRAY);
        f->glMatrixMode(GL_PROJECTION);
        f->glLoadIdentity();
        f->glMatrixMode(GL_MODELVIEW);
        f->glLoadIdentity();
        bindSamplingTextures(f, m_nodeTexture, input);
        f->glEnable(GL_SCISSOR_TEST);
        // With both matrices set to identity, corners at ±1 cover the whole viewport, so one quad
        // serves each sensor whatever its size.
        static const GLfloat quad[8] = {1, 1, -1, 1, -1, -1, 1, -1};
        f->glVertexPointer(2, GL_FLOAT, 0, quad);
        for (const Part &part : parts) {
            if (!part.sensor)
                continue;
            f->setUniformValue(calc.sensorType, part.sensor->sampleMode());
            f->setUniformValue(calc.sensorSize, part.sensor->sampleSize());
            f->setUniformValue(calc.nodes, float(part.sensor->nodeCount()));
            // The viewport and the scissor box confine a sensor to its own block, so a draw cannot
            // touch the rows of another sensor.
            f->glViewport(0, part.row, part.width, part.rows);
            f->glScissor(0, part.row, part.width, part.rows);
            f->glDrawArrays(GL_QUADS, 0, 4);
        }
        f->glDisable(GL_SCISSOR_TEST);
        unbindSamplingTextures(f, input);
        f->glDisableClientState(GL_VERTEX_ARRAY);
        f->glPopClientAttrib();
        // One wait for all of them.
        m_readBack.resize(size_t(textureWidth) * size_t(rows));
        f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Reads only the rows in use, even if the target is taller, and blocks until the GPU has
        // finished the draws.
        f->glReadPixels(0, 0, textureWidth, rows, GL_BGRA, GL_UNSIGNED_BYTE, m_readBack.data());
        f->release();
    }
    for (const Part &part : parts) {
        if (!part.exists)
            continue;
        if (part.sensor) {
            PixelMappingViewState *state = part.state;
            // Held for this block alone: endEvaluation below locks the same mutex.
            QMutexLocker lock(&state->mutex);
            // Whole rows are kept, so the size can exceed the node count: 10000 nodes give 16384
            // samples, and the last 6384 belong to no node.
            state->m_samples.resize(part.width * part.rows);
            // Copied row by row because the target may be wider than the sensor, while its own
            // samples are packed without gaps.
            for (int r = 0; r < part.rows; ++r)
                std::copy_n(m_readBack.data() + size_t(part.row + r) * size_t(m_size.width()), part.width,
                            state->m_samples.data() + size_t(r) * size_t(part.width));
        }
        part.state->endEvaluation();
    }
}

// The result refers to a member, so it is valid only while the caller holds the mutex.
const QVector<QRgb> &PixelMappingViewState::samplesByCell()
{
    if (m_cellNodes.isEmpty())
        return m_samples;
    m_cellSamples.resize(m_cellNodes.size());
    for (int c = 0; c < m_cellNodes.size(); ++c) {
        const int node = m_cellNodes.at(c);
        // A cell without a node, or with one beyond the samples, gets 0. With samples a, b, c and
        // the table 2, -1, 0, the cells become c, 0, a.
        m_cellSamples[c] = node >= 0 && node < m_samples.size() ? m_samples.at(node) : 0u;
    }
    return m_cellSamples;
}

// Brings the node texture and the result target up to date with the sensor. Binds on the active
// unit, so unit 0 must be active, and leaves the node texture bound there.
void PixelMappingViewState::uploadNodes(Sensor *sensor)
{
    SensorCalc &calc = sensorCalc();
    GLShader *f = calc.program;
    const QVector<SensorNode> &nodes = sensor->nodes();
    const int n = nodes.size();
    const int width = qMin(n, kRowNodes);
    const int rows = (n + kRowNodes - 1) / kRowNodes;
    bool recreate = !m_nodeTexture;
    if (width != m_width || rows != m_rows) {
        m_width = width;
        m_rows = rows;
        m_nodeCoordinates.assign(size_t(width) * size_t(2 * rows), 0.0f);
        recreate = true;
    }
    for (int k = 0; k < n; ++k) {
        const int column = k % kRowNodes;
        const int block = k / kRowNodes;
        // The x row of a block comes first and its y row follows. Three nodes give a width of 3
        // and the array x0 x1 x2 y0 y1 y2.
        m_nodeCoordinates[size_t(2 * block) * size_t(width) + size_t(column)] = float(nodes[k].position.x());
        m_nodeCoordinates[size_t(2 * block + 1) * size_t(width) + size_t(column)] = float(nodes[k].position.y());
    }
    const GLenum format = calc.singleChannelFloat ? GL_RED : GL_LUMINANCE;
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (recreate) {
        if (m_nodeTexture)
            f->glDeleteTextures(1, &m_nodeTexture);
        f->glGenTextures(1, &m_nodeTexture);
        f->glBindTexture(GL_TEXTURE_2D, m_nodeTexture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glTexImage2D(GL_TEXTURE_2D, 0, calc.singleChannelFloat ? GL_R32F : GL_LUMINANCE32F_ARB, width, 2 * rows,
                        0, format, GL_FLOAT, m_nodeCoordinates.data());
    } else {
        f->glBindTexture(GL_TEXTURE_2D, m_nodeTexture);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, 2 * rows, format, GL_FLOAT, m_nodeCoordinates.data());
    }
    const QSize target(width, rows);
    // The target depends on the size alone, so moving nodes without changing the size updates just
    // the coordinates.
    if (m_resultFbo && m_resultSize == target)
        return;
    if (m_resultFbo)
        f->glDeleteFramebuffers(1, &m_resultFbo);
    if (m_resultTexture)
        f->glDeleteTextures(1, &m_resultTexture);
    f->glGenTextures(1, &m_resultTexture);
    f->glBindTexture(GL_TEXTURE_2D, m_resultTexture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, rows, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    f->glGenFramebuffers(1, &m_resultFbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_resultFbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_resultTexture, 0);
    m_resultSize = target;
    // Building the target bound the result texture on this unit; this puts the node texture back.
    f->glBindTexture(GL_TEXTURE_2D, m_nodeTexture);
}

// The caller holds the mutex, since m_samples is resized and written in place.
void PixelMappingViewState::sampleOnGpu(Sensor *sensor, const SamplingInput &input)
{
    SensorCalc &calc = sensorCalc();
    GLShader *f = calc.program;
    // An early return leaves the previous samples untouched; the check also keeps the reciprocals
    // below from dividing by zero.
    if (!f->glBindFramebuffer || input.size.isEmpty())
        return;
    f->glActiveTexture(GL_TEXTURE0);
    uploadNodes(sensor);
    const int width = m_width;
    const int rows = m_rows;

    f->bind();
    f->setUniformValue(calc.inputData, 0);
    f->setUniformValue(calc.inputTexture, 1);
    f->setUniformValue(calc.sensorType, sensor->sampleMode());
    f->setUniformValue(calc.sensorSize, sensor->sampleSize());
    f->setUniformValue(calc.nodes, float(sensor->nodeCount()));
    f->setUniformValue(calc.inputSizeX, 1.0f / float(input.size.width()));
    f->setUniformValue(calc.inputSizeY, 1.0f / float(input.size.height()));
    f->setUniformValue(calc.renderSizeX, float(width));
    f->setUniformValue(calc.renderSizeY, float(rows));

    f->glBindFramebuffer(GL_FRAMEBUFFER, m_resultFbo);
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glViewport(0, 0, width, rows);
    f->glMatrixMode(GL_PROJECTION);
    f->glLoadIdentity();
    f->glMatrixMode(GL_MODELVIEW);
    f->glLoadIdentity();

    bindSamplingTextures(f, m_nodeTexture, input);

    const float hw = width / 2.0f, hr = rows / 2.0f;
    // Centred on the origin and sized in result pixels: 100 nodes in one row give corners at ±50
    // and ±0.5. The same numbers serve as texture coordinates.
    const GLfloat quad[8] = {hw, hr, -hw, hr, -hw, -hr, hw, -hr};
    f->glVertexPointer(2, GL_FLOAT, 0, quad);
    f->glTexCoordPointer(2, GL_FLOAT, 0, quad);
    f->glDrawArrays(GL_QUADS, 0, 4);

    unbindSamplingTextures(f, input);
    f->glDisableClientState(GL_VERTEX_ARRAY);
    f->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glPopClientAttrib();

    if (m_samples.size() != width * rows)
        m_samples.resize(width * rows);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // On a little-endian machine BGRA bytes match QRgb in memory: opaque red arrives as 00 00 FF
    // FF and reads as 0xFFFF0000, so no conversion is needed. data() first detaches from copies
    // that samples() gave out.
    f->glReadPixels(0, 0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, m_samples.data());
    f->release();
}
