#pragma once
#include <QPointF>
#include <QVector>
#include <functional>

#include "geometry/mapprimitive.h"
#include "geometry/sensormarkers.h"

class Parameter;
class SelectorParameter;

// One sample point. In a sensor's node list the position is on the output
// (0..1, the output polygon's coordinates); in an automatic sensor's found
// points it lies in the unit square of the sensor's quad.
struct SensorNode
{
    QPointF position;
    bool disabled = false;
    qint32 elementKey = 0; // key of the element whose LED this is (automatic)
    qint32 index = 0;      // matrix cell, or the LED's index in its element

    bool operator==(const SensorNode &o) const
    {
        return position == o.position && disabled == o.disabled && elementKey == o.elementKey && index == o.index;
    }
};

// 25 bytes: x, y, elementKey, index, disabled.
QDataStream &operator<<(QDataStream &stream, const SensorNode &node);
QDataStream &operator>>(QDataStream &stream, SensorNode &node);
void writeNodes(QDataStream &stream, const QVector<SensorNode> &nodes);
// A count that cannot fit the bytes left marks the stream corrupt and
// reads nothing.
bool readNodes(QDataStream &stream, QVector<SensorNode> &nodes);

// A primitive that draws nothing and carries the ordered points at which
// the output frame is sampled for the LED fixtures.
class Sensor : public MapPrimitive, public SensorMarkers
{
    Q_OBJECT
public:
    static constexpr int kNodeBytes = 25;
    static const QStringList &sampleModeNames();
    // What "Go to Mapping" does with the sensor's id; the editor installs
    // its pixel destination here.
    static void setShowMappingHandler(std::function<void(int)> handler);
    // The number the next new sensor's name takes.
    static int nextSensorNumber();

    Sensor(WorkContext *context);
    Sensor(WorkContext *context, QDataStream &stream, int version);
    ~Sensor() override;

    // Read on the render thread; written under the render mutex.
    const QVector<SensorNode> &nodes() const { return m_nodes; }
    int nodeCount() const { return m_nodes.size(); }
    // Marks one point off or on, under the render mutex.
    void setNodeDisabled(int index, bool disabled);

    virtual int columnCount() const { return -1; }
    virtual int rowCount() const { return -1; }
    virtual float sampleSize() const { return 0.0f; }
    virtual int sampleMode() const = 0;

    float markerSize() const override { return sampleSize(); }
    int markerShape() const override { return sampleMode(); }
    int markerCount() const override { return m_nodes.size(); }
    QPointF markerPosition(int index) const override { return m_nodes[index].position; }
    bool isMarkerSkipped(int index) const override { return m_nodes[index].disabled; }

    bool isGeometryValid() const override { return true; }
    bool isIconValid() const override { return true; }
    QList<Parameter *> *parameters() override { return &m_parameters; }
    void notifyChanged(bool meshOnly) override;

signals:
    void sensorChanged();

protected:
    // Names a new sensor from the process-wide counter.
    void takeNewName();
    void initSensor(quint32 objectType, const char *icon);
    QMutex *renderMutex() const;
    // The "Size of sensor", "Type sensor" and "Go to Mapping" parameters.
    void addSamplingParameters(bool hideSizeForOnePixel, bool withGoTo);
    void loadSamplingValues(QDataStream &stream, int version);
    void showMapping();

    QList<Parameter *> m_parameters;
    QVector<SensorNode> m_nodes;
    Parameter *m_size = nullptr;
    SelectorParameter *m_mode = nullptr;
};

// A grid of columns x rows points at the cell centres of the quad.
class MatrixSensor : public Sensor
{
    Q_OBJECT
public:
    static constexpr int kMaxCells = 512;

    explicit MatrixSensor(WorkContext *context);
    MatrixSensor(WorkContext *context, QDataStream &stream, int version);

    int columnCount() const override;
    int rowCount() const override;
    float sampleSize() const override;
    int sampleMode() const override;
    Parameter *columnsParameter() const { return m_columns; }
    Parameter *rowsParameter() const { return m_rows; }
    Parameter *sizeParameter() const { return m_size; }
    SelectorParameter *modeParameter() const { return m_mode; }

    bool updateGeometry() override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool baseAlreadyRead) override;

private:
    void buildParameters();
    void resizeNodes();
    void applyModeVisibility();

    Parameter *m_columns = nullptr;
    Parameter *m_rows = nullptr;
    QVector<QPointF> m_left;
    QVector<QPointF> m_right;
};

// Points that the camera scan found, kept in the unit square of the quad
// and mapped onto it.
class AutoMapSensor : public Sensor
{
    Q_OBJECT
public:
    explicit AutoMapSensor(WorkContext *context);
    AutoMapSensor(WorkContext *context, QDataStream &stream, int version);

    float sampleSize() const override;
    int sampleMode() const override;
    Parameter *sizeParameter() const { return m_size; }
    SelectorParameter *modeParameter() const { return m_mode; }

    const QVector<SensorNode> &foundPoints() const { return m_found; }
    void clearFoundPoints();
    void appendFoundPoints(const QVector<SensorNode> &nodes);
    void appendFoundPoint(const SensorNode &node);
    void replaceFoundPoint(int index, const SensorNode &node);
    void replaceElementKey(qint32 oldKey, qint32 newKey);

    bool isDrawable() const override { return !m_outOfRange; }
    bool updateGeometry() override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool baseAlreadyRead) override;

private:
    QVector<SensorNode> m_found;
};

// Only in older project files: read and written back, never sampled.
class LineSensor : public Sensor
{
    Q_OBJECT
public:
    LineSensor(WorkContext *context, QDataStream &stream, int version);

    float sampleSize() const override;
    int sampleMode() const override;
    virtual int pointCount() const;
    const QPolygonF &polyline() const { return m_polyline; }

    void notifyChanged(bool) override {}
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool baseAlreadyRead) override;

private:
    Parameter *m_points = nullptr;
    QPolygonF m_polyline;
};
