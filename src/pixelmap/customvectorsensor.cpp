/*
 * Keeps a list of drawn figures and turns them into one flat list of sample nodes, where each
 * figure forms a row and its samples form the columns. Edits change the figures under the render
 * mutex and mark the geometry dirty; updateGeometry then has the nodes and the row tables rebuilt
 * together. The parameters show the current figure, whose index is shared with the tool's agent,
 * and their reactions write changes back into that figure. The canvas tool is switched on and off
 * as the project's selection and modes change. Saving stores both nodes and figures, and restoring
 * reads them in the same order.
 */
#include "pixelmap/customvectorsensor.h"

#include <QLineF>
#include <QMutexLocker>
#include <atomic>

#include "core/msglog.h"
#include "core/streamcount.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "pixelmap/customvectorsensortool.h"
#include "project/historystack.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"

namespace {

const char *const kVectorIcon = ":/img/images/addVectorSensor.png";
// Shared by all threads, hence atomic. It holds the number the next figure will get, so the first
// name is "Figure 1".
std::atomic<int> g_figureCounter{1};
// Depth of live QuietNumbers objects on this thread. While it is above zero, new figures read the
// counter without advancing it.
thread_local int g_quietNumbers = 0;

// Smallest stored figure: empty name, no points, no positions and the flags.
constexpr qint64 kMinFigureBytes = 4 + 4 + 4 + 1 + 4 + 1;
// A dropped point record may be as short as its length word.
constexpr qint64 kMinPointBytes = 4;

// The nodes one figure lays: its spread samples, or one per drawn point.
int nodesOf(const SensorFigure *f)
{
    // rebuildSamplePoints skips figures without an outline, so they must count as zero here even
    // if they have sample positions. Otherwise the rows after them would point at the wrong nodes.
    if (f->outline.isEmpty())
        return 0;
    return f->autoPositioning ? f->samplePositions.size() : f->outline.size();
}

} // namespace

// With the counter at 5, a normal figure is named "Figure 5" and leaves 6 behind. A figure made
// while numbers are quiet is also named "Figure 5" but leaves the counter at 5.
SensorFigure::SensorFigure()
    : name(QStringLiteral("Figure %1").arg(g_quietNumbers ? g_figureCounter.load() : g_figureCounter.fetch_add(1)))
{
}

// Counts up and down instead of setting a flag, so that scopes can nest: numbering resumes when
// the outermost object is gone. Create and destroy it on the same thread, because the depth is per
// thread.
SensorFigure::QuietNumbers::QuietNumbers() { ++g_quietNumbers; }
SensorFigure::QuietNumbers::~QuietNumbers() { --g_quietNumbers; }

int SensorFigure::nextFigureNumber() { return g_figureCounter.load(); }
void SensorFigure::resetNextFigureNumber(int next) { g_figureCounter.store(next); }

CustomVectorSensor::CustomVectorSensor(WorkContext *context) : Sensor(context)
{
    init();
    takeNewName();
}

// The base constructor has already read its part of the stream, which is why restore is told to
// skip it. init must come first, because restore ends up setting the parameters created there.
CustomVectorSensor::CustomVectorSensor(WorkContext *context, QDataStream &stream, int version)
    : Sensor(context, stream, version)
{
    init();
    restore(stream, version, true);
}

CustomVectorSensor::~CustomVectorSensor()
{
    // The tool hands the canvas back to the default tool first.
    delete m_tool;
    m_tool = nullptr;
    clearFigures();
}

// Creates the parameters and, when the context has a tools controller, the canvas tool. Each
// parameter reaction first compares the new value with the figure and returns if they match, so
// showing a figure's own value does not count as an edit.
void CustomVectorSensor::init()
{
    initSensor(ObjectTypeCustomVectorSensor, kVectorIcon);
    addSamplingParameters(true, true);
    m_size->setGroupStart(true);
    m_size->setGroupTitle(QStringLiteral("Vector sensor"));
    // The base reaction only invalidates; the vector view also repaints.
    m_figureName = new Parameter(QStringLiteral("Figure name"), Parameter::TYPE_STRING, true, QStringLiteral("Figure"),
                                 [this](const QVariant &v) {
                                     SensorFigure *f = currentFigurePtr();
                                     if (!f || f->name == v.toString())
                                         return;
                                     f->name = v.toString();
                                     invalidateGeometry();
                                     emit sensorChanged();
                                     refresh();
                                 });
    m_figureName->setMaximum(12);
    m_figureName->setGroupStart(true);
    m_figureName->setGroupTitle(QStringLiteral("Current figure"));
    m_count = new Parameter(QStringLiteral("Count sensors"), Parameter::TYPE_INT, true, 10, [this](const QVariant &v) {
        SensorFigure *f = currentFigurePtr();
        const int count = qBound(0, v.toInt(), kMaxCount);
        if (!f || f->sampleCount == count)
            return;
        f->sampleCount = count;
        // Positions are spread along the outline in automatic mode alone. Without it the drawn
        // points themselves are the samples.
        if (f->autoPositioning)
            distributeSamples(m_currentFigure);
        invalidateGeometry();
        refresh();
    });
    m_count->setMinimum(0);
    m_count->setMaximum(kMaxCount);
    m_closed = new Parameter(QStringLiteral("Closed figure"), Parameter::TYPE_BOOL, true, false,
                             [this](const QVariant &v) {
                                 SensorFigure *f = currentFigurePtr();
                                 if (!f || f->closed == v.toBool())
                                     return;
                                 f->closed = v.toBool();
                                 invalidateGeometry();
                                 refresh();
                             });
    m_auto = new Parameter(QStringLiteral("Auto-positioning"), Parameter::TYPE_BOOL, true, true,
                           [this](const QVariant &v) {
                               SensorFigure *f = currentFigurePtr();
                               const bool on = v.toBool();
                               if (!f || f->autoPositioning == on)
                                   return;
                               f->autoPositioning = on;
                               // Turning the mode on spreads the stored number of samples over the
                               // outline. Turning it off replaces that number with the count of
                               // drawn points, so a figure with 10 samples and 4 points goes to 4.
                               if (on) {
                                   distributeSamples(m_currentFigure);
                               } else {
                                   takeDrawnCount(m_currentFigure);
                               }
                               // Without automatic positioning the count follows the drawn points,
                               // so it can't be typed in, and the closed flag has no effect on the
                               // nodes.
                               m_count->setReadOnly(!on);
                               m_closed->setVisible(on);
                               m_count->syncWidgetStates();
                               m_closed->syncWidgetStates();
                               invalidateGeometry();
                               refresh();
                               if (m_workContext)
                                   m_workContext->toolsFocusChanged();
                           });
    m_parameters << m_figureName << m_auto << m_count << m_closed;
    // Without a tools controller the sensor gets no tool, so code that uses m_tool has to test it
    // first.
    if (auto *tools = m_workContext ? qobject_cast<ToolsController *>(m_workContext->toolsController()) : nullptr) {
        if (Project *p = m_workContext->project()) {
            // These signals all lead to the same check, since the selection, the modes and the
            // current tool together decide whether the sensor's tool may be active.
            connect(p, &Project::currentPrimitiveChanged, this, &CustomVectorSensor::primitiveChanged);
            connect(p, &Project::projectChanged, this, &CustomVectorSensor::primitiveChanged);
            connect(p, &Project::editModeChanged, this, &CustomVectorSensor::primitiveChanged);
            connect(p, &Project::inputModeChanged, this, &CustomVectorSensor::primitiveChanged);
        }
        connect(tools, &ToolsController::currentToolChanged, this, &CustomVectorSensor::primitiveChanged);
        m_tool = new CustomVectorSensorTool(this);
        m_tool->init(tools);
        connect(m_tool, &CustomVectorSensorTool::currentFugureChanged, this,
                &CustomVectorSensor::updateFigureParameters);
    }
    updateFigureParameters();
}

// Gives the canvas to this sensor's tool while the sensor is the current element, input mode is
// off and the edit mode is 0, and hands it back to the default tool otherwise.
void CustomVectorSensor::primitiveChanged()
{
    if (!m_tool || !m_tool->controller)
        return;
    ToolsController *tools = m_tool->controller;
    Project *p = m_workContext ? m_workContext->project() : nullptr;
    BaseTool *current = tools->currentTool();
    BaseTool *fallback = tools->defaultTool();
    const bool mine = p && p->currentElement() == this && !p->inputMode() && p->editMode() == 0;
    if (mine) {
        // Takes over from the default tool alone, so another tool that is already in use keeps the
        // canvas.
        if (current == fallback && current != m_tool) {
            fallback->buttonToggle(false);
            m_tool->buttonToggle(true);
            tools->focusChanged();
        }
    } else if (current == m_tool) {
        m_tool->buttonToggle(false);
        if (fallback)
            fallback->buttonToggle(true);
        tools->focusChanged();
    }
    // Another tool's button took over: the bar is that tool's now, but this
    // one still leaves its modes.
    if (m_tool->active && tools->currentTool() != m_tool) {
        m_tool->active = false;
        m_tool->deactivate();
    }
}

// Takes no lock and leaves the row tables as they were. A caller that goes on using the sensor
// must hold the render mutex and call layRows afterwards, as restore does.
void CustomVectorSensor::clearFigures()
{
    qDeleteAll(m_figures);
    m_figures.clear();
}

SensorFigure *CustomVectorSensor::figureAt(int index) const
{
    return index >= 0 && index < m_figures.size() ? m_figures.at(index) : nullptr;
}

// The width of the widest row, taken from the figures' sample counts and not from the laid nodes.
// It is 0 when there are no figures.
int CustomVectorSensor::columnCount() const
{
    int most = 0;
    for (const SensorFigure *f : m_figures)
        most = qMax(most, int(f->sampleCount));
    return most;
}

int CustomVectorSensor::rowCount() const { return m_figures.size(); }
float CustomVectorSensor::sampleSize() const { return float(m_size->toDouble()); }
int CustomVectorSensor::sampleMode() const { return m_mode->toInt(); }

// Rows differ in length, so a column inside the table can still lie past the end of its row. With
// rows of 3 and 5 nodes, column 1 of row 1 is node 3 + 1 = 4, while column 3 of row 0 gives -1.
int CustomVectorSensor::nodeOfCell(int column, int row) const
{
    if (row < 0 || row >= m_rowStart.size() || column < 0 || column >= m_rowNodes.at(row))
        return -1;
    const int node = m_rowStart.at(row) + column;
    // After a restore the rows come from the figures and the nodes from their own record, so the
    // two may differ until the next rebuild.
    return node < m_nodes.size() ? node : -1;
}

// The reverse of nodeOfCell, with the column in x and the row in y: for rows of 3 and 5 nodes,
// node 4 gives (1, 1). A node outside the rows gives (-1, -1).
QPoint CustomVectorSensor::cellOfNode(int node) const
{
    for (int row = 0; row < m_rowStart.size(); ++row)
        if (node >= m_rowStart.at(row) && node < m_rowStart.at(row) + m_rowNodes.at(row))
            return QPoint(node - m_rowStart.at(row), row);
    return QPoint(-1, -1);
}

// Lists the whole table row by row, with -1 where a row is shorter than the widest one. Figures of
// 3 and 5 samples give 0 1 2 -1 -1 3 4 5 6 7. The inner limit keeps a row with more nodes than
// columns from running into the next row.
QVector<qint32> CustomVectorSensor::cellNodes() const
{
    const int columns = columnCount();
    QVector<qint32> out(columns * m_rowStart.size(), -1);
    for (int row = 0; row < m_rowStart.size(); ++row)
        for (int j = 0; j < qMin(columns, int(m_rowNodes.at(row))); ++j)
            if (m_rowStart.at(row) + j < m_nodes.size())
                out[row * columns + j] = m_rowStart.at(row) + j;
    return out;
}

void CustomVectorSensor::refresh()
{
    if (m_workContext)
        m_workContext->updateCanvas();
}

void CustomVectorSensor::setCurrentFigure(int index)
{
    // The agent gets the index first, because updateFigureParameters reads it back from there and
    // would otherwise restore the old one.
    if (m_tool && m_tool->agent)
        m_tool->agent->currentFigure = index;
    if (index == m_currentFigure)
        return;
    m_currentFigure = index;
    updateFigureParameters();
}

// Takes the current index from the tool's agent, if there is one, and loads that figure's values
// into the parameters. With no current figure, the figure parameters are hidden.
void CustomVectorSensor::updateFigureParameters()
{
    if (m_tool && m_tool->agent)
        m_currentFigure = m_tool->agent->currentFigure;
    const SensorFigure *f = currentFigurePtr();
    if (!f) {
        for (Parameter *p : {m_auto, m_figureName, m_count, m_closed})
            p->setVisible(false);
    } else {
        m_figureName->setVisible(true);
        m_count->setVisible(true);
        m_auto->setVisible(true);
        m_closed->setVisible(f->autoPositioning);
        m_count->setReadOnly(!f->autoPositioning);
        // Quiet: the values come from the figure, nothing to apply back.
        m_figureName->setValueQuiet(f->name);
        m_count->setValueQuiet(int(f->sampleCount));
        m_closed->setValueQuiet(f->closed);
        m_auto->setValueQuiet(f->autoPositioning);
    }
    for (Parameter *p : {m_auto, m_figureName, m_count, m_closed})
        p->syncWidgetStates();
    if (m_workContext)
        m_workContext->toolsFocusChanged();
}

// Figure editing --------------------------------------------------------------

void CustomVectorSensor::editDone()
{
    HistoryStack::demandState();
    invalidateGeometry();
}

// In automatic mode the sample count stays and the positions are laid out again; otherwise the
// count follows the number of points.
void CustomVectorSensor::pointCountChanged(int figure)
{
    SensorFigure *f = figureAt(figure);
    if (!f)
        return;
    if (f->autoPositioning) {
        distributeSamples(figure);
    } else {
        takeDrawnCount(figure);
    }
}

void CustomVectorSensor::takeDrawnCount(int figure)
{
    SensorFigure *f = figureAt(figure);
    if (!f)
        return;
    // Stored before the parameter is set, because the parameter's reaction compares its value with
    // this one and returns when they agree.
    f->sampleCount = f->outline.size();
    // The parameter shows the current figure only.
    if (figure == m_currentFigure)
        m_count->setValue(int(f->sampleCount)); // its reaction finds nothing to do
}

// Later figures move down by one index, so an index taken before the call may mean another figure
// afterwards.
void CustomVectorSensor::removeFigure(int figure)
{
    if (!figureAt(figure))
        return;
    {
        // The render thread may lay the samples out from the figures.
        QMutexLocker lock(renderMutex());
        delete m_figures.takeAt(figure);
    }
    invalidateGeometry();
}

// Does nothing on a locked sensor or an unknown figure. The mutex is released before the samples
// are laid out, because distributeSamples locks it again.
void CustomVectorSensor::addFigurePoint(int figure, const FigurePoint &point)
{
    SensorFigure *f = figureAt(figure);
    if (!f || isLocked())
        return;
    {
        QMutexLocker lock(renderMutex());
        f->outline.appendPoint(point);
    }
    if (!f->autoPositioning) {
        // An automatic figure with a single point has no length to spread samples over, so its
        // positions are first laid out with the second point.
        takeDrawnCount(figure);
    } else if (f->outline.size() > 1) {
        distributeSamples(figure);
    }
    editDone();
}

// The sample positions are fractions of the outline's length, so an automatic figure needs no new
// ones here; the next rebuild places them on the changed line.
void CustomVectorSensor::insertFigurePoint(int figure, int afterIndex, FigurePoint point)
{
    SensorFigure *f = figureAt(figure);
    if (!f || isLocked() || afterIndex < 0 || afterIndex >= f->outline.size())
        return;
    // The new point takes the mode of the figure's first point, whatever the caller passed in. The
    // index check above guarantees that there is a first point.
    point.mode = f->outline.points.at(0).mode;
    {
        QMutexLocker lock(renderMutex());
        f->outline.insertPointAt(afterIndex, point, 0.5);
    }
    kMsg() << "Insert point:" << point.position();
    if (!f->autoPositioning)
        takeDrawnCount(figure);
    editDone();
}

void CustomVectorSensor::removeFigurePoint(int figure, int point)
{
    SensorFigure *f = figureAt(figure);
    if (!f || isLocked() || point < 0 || point >= f->outline.size())
        return;
    bool gone = false;
    {
        QMutexLocker lock(renderMutex());
        f->outline.remove(point);
        f->outline.points.remove(point);
        // A figure left without points is deleted, after which f is dangling and the index belongs
        // to the next figure, if there is one. The flag keeps pointCountChanged from being called
        // with that index.
        if (f->outline.isEmpty()) {
            delete m_figures.takeAt(figure);
            gone = true;
        }
    }
    if (!gone)
        pointCountChanged(figure);
    editDone();
}

// Stores evenly spaced fractions from 0 to 1: a count of 5 gives 0, 0.25, 0.5, 0.75 and 1. A
// single sample sits at 0, and the test for more than one avoids dividing by zero.
void CustomVectorSensor::distributeSamples(int figure)
{
    SensorFigure *f = figureAt(figure);
    if (!f || isLocked())
        return;
    const int count = qMax(0, int(f->sampleCount));
    QMutexLocker lock(renderMutex());
    f->samplePositions.resize(count);
    double at = 0.0;
    for (int k = 0; k < count; ++k) {
        f->samplePositions[k] = at;
        if (count > 1)
            at += 1.0 / (count - 1);
    }
}

QPointF CustomVectorSensor::polylinePointAt(const QPolygonF &polyline, double fraction)
{
    if (polyline.isEmpty())
        return QPointF();
    double total = 0.0;
    for (int i = 1; i < polyline.size(); ++i)
        total += QLineF(polyline.at(i - 1), polyline.at(i)).length();
    if (total > 0.0) {
        double before = 0.0, walked = 0.0;
        for (int i = 1; i < polyline.size(); ++i) {
            const QLineF seg(polyline.at(i - 1), polyline.at(i));
            walked += seg.length();
            const double c = walked / total;
            if (fraction <= c) {
                const double share = seg.length() / total;
                // Repeated points make a segment without length, which would mean dividing by
                // zero, so its start point is returned.
                return share > 0.0 ? seg.pointAt((fraction - before) / share) : seg.p1();
            }
            before = c;
        }
    }
    // Reached when the line has no length, or when rounding in the summed fractions takes the last
    // one slightly above 1.
    return polyline.last();
}

// Samples ---------------------------------------------------------------------

void CustomVectorSensor::rebuildSamplePoints()
{
    // A locked sensor keeps the nodes it has, whatever its figures contain.
    if (isLocked())
        return;
    const QVector<SensorNode> old = m_nodes;
    QVector<SensorNode> nodes;
    int room = 0;
    // Just an estimate for reserving memory; it may be too high, since figures without an outline
    // add no nodes.
    for (const SensorFigure *f : qAsConst(m_figures))
        room += f->autoPositioning ? qMax(0, int(f->sampleCount)) : f->outline.size();
    nodes.reserve(room);
    for (SensorFigure *f : qAsConst(m_figures)) {
        if (f->outline.isEmpty())
            continue;
        if (f->autoPositioning) {
            QPolygonF line = f->outline.toPolygon(kBezierSteps, false, f->closed);
            // Points are converted before any length is measured, so the spacing is even along the
            // converted line and not along the drawn one.
            for (QPointF &p : line)
                p = toArea(p, false);
            // Repeating the first point adds the closing edge to the length, so samples are spread
            // over that edge too.
            if (f->closed)
                line.append(line.first());
            for (int k = 0; k < f->samplePositions.size(); ++k) {
                SensorNode n;
                n.position = polylinePointAt(line, f->samplePositions.at(k));
                n.index = k;
                nodes.append(n);
            }
        } else {
            for (int j = 0; j < f->outline.size(); ++j) {
                SensorNode n;
                n.position = toArea(f->outline.at(j), false);
                n.index = j;
                nodes.append(n);
            }
        }
    }
    // Element keys carry over by place in the flat list, and just when the total is unchanged.
    // Going from 10 nodes to 11 drops all the keys, while changing two figures from 4 and 6
    // samples to 5 and 5 keeps them in list order.
    if (!nodes.isEmpty() && nodes.size() == old.size())
        for (int i = 0; i < nodes.size(); ++i)
            nodes[i].elementKey = old.at(i).elementKey;
    {
        // The new nodes are built outside the lock and then stored together with their rows, so a
        // thread holding the mutex can't see rows that belong to older nodes.
        QMutexLocker lock(renderMutex());
        m_nodes = nodes;
        layRows();
    }
    invalidateGeometry();
    if (nodes.size() != old.size())
        emit sensorChanged();
}

bool CustomVectorSensor::updateGeometry()
{
    if (!m_geometryDirty)
        return false;
    rebuildSamplePoints();
    // Must follow the rebuild, which itself calls invalidateGeometry at its end.
    clearGeometryDirty();
    return true;
}

// Persistence -----------------------------------------------------------------

void CustomVectorSensor::save(QDataStream &stream) const
{
    // The order of the fields is the file format, and restore has to read them in the same order.
    // The nodes are written besides the figures, so a loaded sensor has its nodes, keys included
    // if writeNodes stores them, before the first rebuild.
    MapPrimitive::save(stream);
    m_size->save(stream);
    m_mode->save(stream);
    writeNodes(stream, m_nodes);
    stream << qint32(m_figures.size());
    for (const SensorFigure *f : m_figures) {
        stream << f->name;
        f->outline.writePoints(stream);
        stream << qint32(f->samplePositions.size());
        for (double d : f->samplePositions)
            stream << d;
        stream << f->autoPositioning << f->sampleCount << f->closed;
    }
}

// Replaces the nodes and figures with those from the stream. Pass true for baseAlreadyRead when
// the base part has been consumed, or it would be read twice.
void CustomVectorSensor::restore(QDataStream &stream, int version, bool baseAlreadyRead)
{
    if (!baseAlreadyRead)
        MapPrimitive::restore(stream, version, false);
    loadSamplingValues(stream, version);
    QVector<SensorNode> read;
    if (stream.status() == QDataStream::Ok)
        readNodes(stream, read);
    {
        // Old figures go and new nodes come in under one lock, so the render thread does not meet
        // a mixture of both.
        QMutexLocker lock(renderMutex());
        m_nodes = read;
        clearFigures();
        layRows();
    }
    quint32 count = 0;
    // When the figure count can't be read, the sensor keeps the nodes just loaded and has no
    // figures.
    if (stream.status() != QDataStream::Ok || !kovra::readCount(stream, count, kMinFigureBytes)) {
        updateFigureParameters();
        return;
    }
    for (quint32 i = 0; i < count; ++i) {
        auto *f = new SensorFigure;
        stream >> f->name;
        quint32 points = 0;
        if (stream.status() == QDataStream::Ok && kovra::readCount(stream, points, kMinPointBytes)) {
            for (quint32 k = 0; k < points && stream.status() == QDataStream::Ok; ++k) {
                QByteArray block;
                stream >> block;
                FigurePoint p;
                if (stream.status() != QDataStream::Ok)
                    break;
                // Each record carries its own length, so after a bad one the stream already stands
                // at the next and loading can go on without that point.
                if (FigurePoint::fromBytes(block, &p))
                    f->outline.appendPoint(p);
                else
                    kWarn() << "CustomVectorSensor: point record of" << block.size() << "bytes dropped";
            }
        }
        quint32 positions = 0;
        if (stream.status() == QDataStream::Ok && kovra::readCount(stream, positions, 8)) {
            f->samplePositions.resize(int(positions));
            for (double &d : f->samplePositions)
                stream >> d;
        }
        stream >> f->autoPositioning >> f->sampleCount >> f->closed;
        // A stream error in one figure discards those read before it as well. The unfinished
        // figure isn't in the list yet, so it has to be deleted separately.
        if (stream.status() != QDataStream::Ok) {
            delete f;
            QMutexLocker lock(renderMutex());
            clearFigures();
            layRows();
            return;
        }
        f->sampleCount = qBound(0, int(f->sampleCount), kMaxCount);
        // The figure joins the list once it is complete, and the rows are laid again under the
        // same lock so that they match the list.
        QMutexLocker lock(renderMutex());
        m_figures.append(f);
        layRows();
    }
    updateFigureParameters();
}

// Call it with the render mutex held. Figures of 3, 0 and 5 nodes give starts 0, 3, 3 and lengths
// 3, 0, 5: an empty figure still takes a row, so a row number equals its figure's index.
void CustomVectorSensor::layRows()
{
    m_rowStart.clear();
    m_rowNodes.clear();
    int at = 0;
    for (const SensorFigure *f : qAsConst(m_figures)) {
        m_rowStart << at;
        m_rowNodes << nodesOf(f);
        at += nodesOf(f);
    }
}
