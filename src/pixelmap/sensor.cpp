/*
 * Defines sensors that hold sampling nodes or the shape to sample along, in three kinds: a grid
 * spread over a quad, a list of found points, and a polyline with a point count. Parameters hold
 * the settings, and their callbacks mark the geometry as dirty; for the first two kinds
 * updateGeometry then rebuilds the node positions under the render mutex. Each kind saves the
 * primitive's part first and its own values after it, and restore reads them back in that order.
 */
#include "pixelmap/sensor.h"

#include <QIcon>
#include <QMutexLocker>
#include <atomic>
#include <cmath>

#include "core/msglog.h"
#include "core/streamcount.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "core/workcontext.h"

namespace {

// Records older than this carry no node list; MatrixSensor::restore stops before reading one.
constexpr int kFirstNodeListVersion = 0x20205;
const char *const kMatrixIcon = ":/img/images/addSensorMatrixIcon.png";
const char *const kAutoIcon = ":/img/images/addSensorAutoIcon.png";

// Supplies the number in a new sensor's name. nextSensorNumber only looks at it, takeNewName uses
// a number up; the stream constructors do not take one.
std::atomic<int> g_sensorCounter{1};

// One handler shared by all sensors. A static inside a function is made on first use, so it does
// not depend on the order in which static objects are set up.
std::function<void(int)> &showMappingHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

// A stored value outside the parameter's range would size the node list
// or the sampling loops from a damaged file.
void boundInt(Parameter *p, int lo, int hi)
{
    const int v = p->toInt();
    if (v < lo || v > hi)
        p->setValueQuiet(qBound(lo, v, hi));
}

void boundReal(Parameter *p, double lo, double hi)
{
    const double v = p->toDouble();
    // Written as a negated test so that NaN, which fails both comparisons, is caught too; it
    // becomes lo, since qBound could not order it.
    if (!(v >= lo && v <= hi))
        p->setValueQuiet(qBound(lo, std::isnan(v) ? lo : v, hi));
}

} // namespace

// The fields have no tags, so operator>> must read them in this same order.
QDataStream &operator<<(QDataStream &stream, const SensorNode &node)
{
    stream << node.position.x() << node.position.y() << node.elementKey << node.index << node.disabled;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, SensorNode &node)
{
    double x = 0, y = 0;
    stream >> x >> y >> node.elementKey >> node.index >> node.disabled;
    node.position = QPointF(x, y);
    return stream;
}

void writeNodes(QDataStream &stream, const QVector<SensorNode> &nodes)
{
    stream << qint32(nodes.size());
    for (const SensorNode &n : nodes)
        stream << n;
}

// On failure nodes comes back empty, never half filled. The status is tested once after the loop,
// because a QDataStream that has failed keeps its status.
bool readNodes(QDataStream &stream, QVector<SensorNode> &nodes)
{
    nodes.clear();
    quint32 count = 0;
    if (!kovra::readCount(stream, count, Sensor::kNodeBytes))
        return false;
    nodes.resize(int(count));
    for (SensorNode &n : nodes)
        stream >> n;
    if (stream.status() != QDataStream::Ok) {
        nodes.clear();
        return false;
    }
    return true;
}

// Sensor ----------------------------------------------------------------------

const QStringList &Sensor::sampleModeNames()
{
    static const QStringList names{QStringLiteral("One pixel"), QStringLiteral("Average Box"),
                                   QStringLiteral("H line"),    QStringLiteral("V line"),
                                   QStringLiteral("Diagonal cross"), QStringLiteral("Cross")};
    return names;
}

void Sensor::setShowMappingHandler(std::function<void(int)> handler) { showMappingHandler() = std::move(handler); }

int Sensor::nextSensorNumber() { return g_sensorCounter.load(); }

Sensor::Sensor(WorkContext *context) : MapPrimitive(context, 4)
{
    addKind(KindSensor);
}

// The base constructor takes the primitive's part from the stream, so the derived constructors
// call restore with baseAlreadyRead set.
Sensor::Sensor(WorkContext *context, QDataStream &stream, int version) : MapPrimitive(context, stream, version)
{
    addKind(KindPrimitive | KindSensor);
}

// The sensor owns its parameters through this list; m_size, m_mode and the others only point to
// its entries, so a new parameter must be added to it.
Sensor::~Sensor() { qDeleteAll(m_parameters); }

void Sensor::takeNewName() { setName(QStringLiteral("Sensor %1").arg(g_sensorCounter.fetch_add(1))); }

void Sensor::initSensor(quint32 objectType, const char *icon)
{
    setObjectType(objectType);
    setIcon(QIcon(QString::fromLatin1(icon)));
}

// Null without a context; QMutexLocker accepts that and locks nothing, so callers need no test.
QMutex *Sensor::renderMutex() const { return m_workContext ? m_workContext->renderMutex() : nullptr; }

void Sensor::notifyChanged(bool meshOnly)
{
    if (meshOnly)
        invalidateMesh();
    else
        invalidateGeometry();
    if (m_workContext)
        m_workContext->updateCanvas();
}

// m_size has to be made before m_mode, whose callback uses it. With hideSizeForOnePixel the size
// is hidden and made read-only in mode 0, "One pixel", where a size has no meaning.
void Sensor::addSamplingParameters(bool hideSizeForOnePixel, bool withGoTo)
{
    m_size = new Parameter(QStringLiteral("Size of sensor"), Parameter::TYPE_REAL, true, 3.0,
                           [this](const QVariant &) { invalidateGeometry(); });
    m_size->setMinimum(1.0);
    m_size->setMaximum(25.0);
    m_mode = new SelectorParameter(QStringLiteral("Type sensor"), true, 1, sampleModeNames(),
                                   [this, hideSizeForOnePixel](const QVariant &v) {
                                       if (hideSizeForOnePixel) {
                                           const bool point = v.toInt() == 0;
                                           m_size->setVisible(!point);
                                           m_size->setReadOnly(point);
                                           m_size->syncWidgetStates();
                                       }
                                       invalidateGeometry();
                                   });
    m_mode->setMinimum(0);
    m_mode->setMaximum(sampleModeNames().size() - 1);
    m_parameters << m_size << m_mode;
    if (withGoTo)
        m_parameters << new Parameter(QStringLiteral("Go to Mapping"), Parameter::TYPE_TRIGGER, true, QVariant(),
                                      [this](const QVariant &) { showMapping(); });
}

// Reads size, then mode, the order in which save writes them. The limits repeat those set in
// addSamplingParameters and have to change with them.
void Sensor::loadSamplingValues(QDataStream &stream, int version)
{
    m_size->load(stream, version);
    m_mode->load(stream, version);
    boundReal(m_size, 1.0, 25.0);
    boundInt(m_mode, 0, sampleModeNames().size() - 1);
}

void Sensor::showMapping()
{
    if (showMappingHandler())
        showMappingHandler()(m_id);
}

// MatrixSensor ----------------------------------------------------------------

MatrixSensor::MatrixSensor(WorkContext *context) : Sensor(context)
{
    initSensor(ObjectTypeMatrixSensor, kMatrixIcon);
    buildParameters();
    m_nodes.resize(8 * 8);
    takeNewName();
}

MatrixSensor::MatrixSensor(WorkContext *context, QDataStream &stream, int version) : Sensor(context, stream, version)
{
    initSensor(ObjectTypeMatrixSensor, kMatrixIcon);
    buildParameters();
    m_nodes.resize(8 * 8);
    // The parameters must exist by now, since restore loads into them. Called from a constructor,
    // restore is this class's own version.
    restore(stream, version, true);
    invalidateGeometry();
}

void MatrixSensor::buildParameters()
{
    // Shared by both counts: the node list is resized before anything that reacts to sensorChanged
    // can read it.
    const auto resize = [this](const QVariant &) {
        resizeNodes();
        invalidateGeometry();
        emit sensorChanged();
    };
    m_columns = new Parameter(QStringLiteral("Number of columns"), Parameter::TYPE_INT, true, 8, resize);
    m_rows = new Parameter(QStringLiteral("Number of rows"), Parameter::TYPE_INT, true, 8, resize);
    for (Parameter *p : {m_columns, m_rows}) {
        p->setMinimum(1);
        p->setMaximum(kMaxCells);
    }
    m_columns->setGroupStart(true);
    m_columns->setGroupTitle(QStringLiteral("Sensor parameters"));
    m_parameters << m_columns << m_rows;
    addSamplingParameters(true, true);
}

int MatrixSensor::columnCount() const { return m_columns->toInt(); }
int MatrixSensor::rowCount() const { return m_rows->toInt(); }
float MatrixSensor::sampleSize() const { return float(m_size->toDouble()); }
int MatrixSensor::sampleMode() const { return m_mode->toInt(); }

// An index outside the list is ignored. MatrixSensor::updateGeometry rewrites only position and
// index, so the flag survives it there.
void Sensor::setNodeDisabled(int index, bool disabled)
{
    QMutexLocker lock(renderMutex());
    if (index >= 0 && index < m_nodes.size())
        m_nodes[index].disabled = disabled;
}

void MatrixSensor::resizeNodes()
{
    QMutexLocker lock(renderMutex()); // null without a context: no lock
    // Nodes keep their linear index through a resize: node 8 is row 1, column 0 with 8 columns,
    // but row 0, column 8 with 10.
    const int cells = qBound(1, rowCount(), kMaxCells) * qBound(1, columnCount(), kMaxCells);
    if (m_nodes.size() != cells)
        m_nodes.resize(cells);
}

void MatrixSensor::applyModeVisibility()
{
    const bool point = m_mode->toInt() == 0;
    m_size->setVisible(!point);
    m_size->setReadOnly(point);
}

// Spreads the nodes over the quad. Corners 0 and 3 end the left edge, 1 and 2 the right; each row
// joins a point on the left edge to one on the right, and the columns divide that line. With fewer
// than four corners it returns false and leaves the geometry dirty, so a later call tries again.
bool MatrixSensor::updateGeometry()
{
    if (!m_geometryDirty)
        return false;
    const int rows = qBound(1, rowCount(), kMaxCells);
    const int columns = qBound(1, columnCount(), kMaxCells);
    const QPolygonF quad = outputPolygon();
    if (quad.size() < 4)
        return false;
    if (m_left.size() != rows) {
        m_left.resize(rows);
        m_right.resize(rows);
    }
    for (int i = 0; i < rows; ++i) {
        // The half step puts each row in the middle of its share: 4 rows give 0.125, 0.375, 0.625
        // and 0.875.
        const double t = (i + 0.5) / rows;
        m_left[i] = quad[0] + t * (quad[3] - quad[0]);
        m_right[i] = quad[1] + t * (quad[2] - quad[1]);
    }
    {
        QMutexLocker lock(renderMutex());
        if (m_nodes.size() != rows * columns)
            m_nodes.resize(rows * columns);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < columns; ++j) {
                SensorNode &n = m_nodes[i * columns + j];
                n.position = m_left[i] + (j + 0.5) / columns * (m_right[i] - m_left[i]);
                n.index = i * columns + j;
            }
        }
    }
    clearGeometryDirty();
    m_mesh.built = 1;
    return true;
}

void MatrixSensor::save(QDataStream &stream) const
{
    MapPrimitive::save(stream);
    // restore loads in this order; a change here breaks stored records unless restore tells the
    // versions apart.
    m_columns->save(stream);
    m_rows->save(stream);
    m_size->save(stream);
    m_mode->save(stream);
    writeNodes(stream, m_nodes);
}

void MatrixSensor::restore(QDataStream &stream, int version, bool baseAlreadyRead)
{
    if (!baseAlreadyRead)
        MapPrimitive::restore(stream, version, false);
    m_columns->load(stream, version);
    m_rows->load(stream, version);
    m_size->load(stream, version);
    m_mode->load(stream, version);
    // Bounded before resizeNodes, which takes the size of the list from these two.
    boundInt(m_columns, 1, kMaxCells);
    boundInt(m_rows, 1, kMaxCells);
    boundReal(m_size, 1.0, 25.0);
    boundInt(m_mode, 0, sampleModeNames().size() - 1);
    applyModeVisibility();
    resizeNodes();
    if (version < kFirstNodeListVersion || stream.status() != QDataStream::Ok)
        return;
    QVector<SensorNode> read;
    if (!readNodes(stream, read))
        return;
    QMutexLocker lock(renderMutex());
    // Nodes beyond rows x columns are read and dropped.
    for (int i = 0; i < read.size() && i < m_nodes.size(); ++i)
        m_nodes[i] = read[i];
}

// AutoMapSensor ---------------------------------------------------------------

AutoMapSensor::AutoMapSensor(WorkContext *context) : Sensor(context)
{
    initSensor(ObjectTypeAutoMappingSensor, kAutoIcon);
    addSamplingParameters(false, true);
    m_size->setGroupStart(true);
    m_size->setGroupTitle(QStringLiteral("Sensor parameters"));
    takeNewName();
}

AutoMapSensor::AutoMapSensor(WorkContext *context, QDataStream &stream, int version)
    : Sensor(context, stream, version)
{
    initSensor(ObjectTypeAutoMappingSensor, kAutoIcon);
    addSamplingParameters(false, true);
    m_size->setGroupStart(true);
    m_size->setGroupTitle(QStringLiteral("Sensor parameters"));
    restore(stream, version, true);
}

float AutoMapSensor::sampleSize() const { return float(m_size->toDouble()); }
int AutoMapSensor::sampleMode() const { return m_mode->toInt(); }

// The found points are the source and m_nodes is derived from them: these methods change m_found
// only, and m_nodes follows at the next updateGeometry that finds the geometry dirty.
void AutoMapSensor::clearFoundPoints() { m_found.clear(); }
void AutoMapSensor::appendFoundPoints(const QVector<SensorNode> &nodes) { m_found += nodes; }
void AutoMapSensor::appendFoundPoint(const SensorNode &node) { m_found.append(node); }

void AutoMapSensor::replaceFoundPoint(int index, const SensorNode &node)
{
    if (index >= 0 && index < m_found.size())
        m_found[index] = node;
}

void AutoMapSensor::replaceElementKey(qint32 oldKey, qint32 newKey)
{
    for (SensorNode &n : m_found)
        if (n.elementKey == oldKey)
            n.elementKey = newKey;
}

bool AutoMapSensor::updateGeometry()
{
    if (!m_geometryDirty)
        return false;
    {
        // Held from the clearing to the last append, so another holder of this mutex never sees a
        // half-filled list.
        QMutexLocker lock(renderMutex());
        m_nodes.clear();
        m_nodes.reserve(m_found.size());
        for (const SensorNode &found : qAsConst(m_found)) {
            SensorNode n = found;
            // Only the copy is converted; m_found keeps its own coordinates, so repeated updates
            // do not add up.
            n.position = toArea(found.position, false);
            m_nodes.append(n);
        }
    }
    clearGeometryDirty();
    return true;
}

void AutoMapSensor::save(QDataStream &stream) const
{
    MapPrimitive::save(stream);
    m_size->save(stream);
    m_mode->save(stream);
    // Saves the found points rather than m_nodes, whose positions are calculated from them.
    writeNodes(stream, m_found);
}

void AutoMapSensor::restore(QDataStream &stream, int version, bool baseAlreadyRead)
{
    if (!baseAlreadyRead) {
        MapPrimitive::restore(stream, version, false);
        // In place (a snapshot): the record replaces the points, else each
        // restore would add them again.
        m_found.clear();
    }
    loadSamplingValues(stream, version);
    QVector<SensorNode> read;
    if (stream.status() == QDataStream::Ok && readNodes(stream, read))
        m_found += read;
}

// LineSensor ------------------------------------------------------------------

LineSensor::LineSensor(WorkContext *context, QDataStream &stream, int version) : Sensor(context, stream, version)
{
    initSensor(ObjectTypeLineSensor, kMatrixIcon);
    m_points = new Parameter(QStringLiteral("Number of points"), Parameter::TYPE_INT, true, 10,
                             [this](const QVariant &) { invalidateGeometry(); });
    m_points->setMinimum(1);
    m_points->setMaximum(4096);
    m_points->setGroupStart(true);
    m_points->setGroupTitle(QStringLiteral("Sensor parameters"));
    m_parameters << m_points;
    addSamplingParameters(false, false);
    // Comes last, after the three parameters it loads into have been made.
    restore(stream, version, true);
}

void LineSensor::restore(QDataStream &stream, int version, bool baseAlreadyRead)
{
    if (!baseAlreadyRead)
        MapPrimitive::restore(stream, version, false);
    m_points->load(stream, version);
    loadSamplingValues(stream, version);
    // After a failed read the position in the stream means nothing, so the polyline is left alone.
    if (stream.status() == QDataStream::Ok)
        readPolygon(stream, m_polyline);
}

float LineSensor::sampleSize() const { return float(m_size->toDouble()); }
int LineSensor::sampleMode() const { return m_mode->toInt(); }
int LineSensor::pointCount() const { return m_points->toInt(); }

void LineSensor::save(QDataStream &stream) const
{
    MapPrimitive::save(stream);
    m_points->save(stream);
    m_size->save(stream);
    m_mode->save(stream);
    stream << quint32(m_polyline.size());
    for (const QPointF &p : m_polyline)
        stream << p.x() << p.y();
}
