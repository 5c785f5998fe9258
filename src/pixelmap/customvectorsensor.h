#pragma once
#include <QList>
#include <QVector>

#include "geometry/vectorfigure.h"
#include "pixelmap/sensor.h"

class CustomVectorSensorTool;

// One drawn figure of a custom vector sensor: one row of its pixels.
struct SensorFigure
{
    // Every constructed record takes the next number of the process-wide
    // "Figure %1" counter, also the temporary ones read from a project.
    SensorFigure();
    static int nextFigureNumber();
    // Takes back the numbers of records read from bytes that were refused.
    static void resetNextFigureNumber(int next);
    // While one lives on this thread, records read only to check or skip a
    // project's bytes take no number, so names keep counting from the load.
    struct QuietNumbers
    {
        QuietNumbers();
        ~QuietNumbers();
        QuietNumbers(const QuietNumbers &) = delete;
        QuietNumbers &operator=(const QuietNumbers &) = delete;
    };

    QString name;
    VectorFigure outline;           // points in the unit square of the sensor's quad
    QVector<double> samplePositions; // fractions of the outline length
    qint32 sampleCount = 10;
    bool autoPositioning = true;
    bool closed = false;
};

// A sensor whose sample points lie on figures drawn freely inside its quad.
class CustomVectorSensor : public Sensor
{
    Q_OBJECT
public:
    static constexpr int kMaxCount = 600;
    static constexpr int kBezierSteps = 16;

    explicit CustomVectorSensor(WorkContext *context);
    CustomVectorSensor(WorkContext *context, QDataStream &stream, int version);
    ~CustomVectorSensor() override;

    int columnCount() const override;
    int rowCount() const override;
    float sampleSize() const override;
    int sampleMode() const override;

    // It builds no mesh: its outline and markers are drawn whenever its quad is whole.
    bool isDrawable() const override { return !m_outOfRange; }
    bool updateGeometry() override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool baseAlreadyRead) override;

    QList<SensorFigure *> &figures() { return m_figures; }
    const QList<SensorFigure *> &figures() const { return m_figures; }

    // The figure the editing tool calls current; the four figure parameters
    // follow it.
    int currentFigure() const { return m_currentFigure; }
    void setCurrentFigure(int index);
    // Null in a context without tools (the file checker's).
    CustomVectorSensorTool *tool() const { return m_tool; }

    // Row i of the views is figure i, column j its sample j. The node of a
    // cell, -1 where the figure has no such sample; and back.
    int nodeOfCell(int column, int row) const;
    QPoint cellOfNode(int node) const;
    // Per cell (row by row over columnCount), its node or -1; read on the
    // render thread under the render mutex.
    QVector<qint32> cellNodes() const;

    void removeFigure(int figure);
    void addFigurePoint(int figure, const FigurePoint &point);
    void insertFigurePoint(int figure, int afterIndex, FigurePoint point);
    void removeFigurePoint(int figure, int point);
    void distributeSamples(int figure);

    static QPointF polylinePointAt(const QPolygonF &polyline, double fraction);

    Parameter *figureNameParameter() const { return m_figureName; }
    Parameter *countParameter() const { return m_count; }
    Parameter *closedParameter() const { return m_closed; }
    Parameter *autoPositioningParameter() const { return m_auto; }
    Parameter *sizeParameter() const { return m_size; }
    SelectorParameter *modeParameter() const { return m_mode; }

public slots:
    void updateFigureParameters();
    // Brings the sensor's own tool in while the sensor is current on the
    // output map, never over a tool the user chose.
    void primitiveChanged();

private:
    void init();
    SensorFigure *figureAt(int index) const;
    SensorFigure *currentFigurePtr() const { return figureAt(m_currentFigure); }
    void rebuildSamplePoints();
    void pointCountChanged(int figure);
    // Without auto-positioning a figure has one sample per drawn point.
    void takeDrawnCount(int figure);
    void editDone();
    void refresh();
    void clearFigures();
    // Under the render mutex, after the nodes or the figure list changed.
    void layRows();

    Parameter *m_figureName = nullptr;
    Parameter *m_auto = nullptr;
    Parameter *m_count = nullptr;
    Parameter *m_closed = nullptr;
    QList<SensorFigure *> m_figures;
    int m_currentFigure = -1;
    CustomVectorSensorTool *m_tool = nullptr;
    // First node and node count of each figure, as the last rebuild laid them.
    QVector<qint32> m_rowStart;
    QVector<qint32> m_rowNodes;
};
