/*
 * Gives the tests a project with a data directory of its own and a sensor whose points are set by
 * hand; build the fixture first, because sensors are made on its context.
 */
#pragma once
// A project of the test's own, with sensors of fixed points.
#include <QTemporaryDir>

#include "pixelmap/sensor.h"
#include "project/project.h"
#include "core/workcontext.h"

namespace kovra::test {

// A sensor whose points the test sets; its layout never moves them.
class PointSensor : public Sensor
{
public:
    explicit PointSensor(WorkContext *wc, int mode = 1, float size = 3.0f)
        : Sensor(wc), mode(mode), size(size)
    {
        setObjectType(ObjectTypeMatrixSensor);
    }
    void setPoints(const QVector<QPointF> &points)
    {
        // Only positions are set; the other node fields keep their values or defaults.
        m_nodes.resize(points.size());
        for (int i = 0; i < points.size(); ++i)
            m_nodes[i].position = points[i];
    }
    int sampleMode() const override { return mode; }
    float sampleSize() const override { return size; }
    bool updateGeometry() override
    {
        clearGeometryDirty();
        return false;
    }
    int mode;
    float size;
};

struct ProjectFixture
{
    QTemporaryDir dataHome;
    // Members are initialised in the order declared, so the variable is set before the context and
    // the project exist.
    bool dataHomeSet = qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    Project *project = nullptr;

    ProjectFixture()
    {
        project = new Project(&wc, QString());
        wc.setProject(project);
    }
    ~ProjectFixture()
    {
        // The project is deleted while the context it was built on still exists.
        delete project;
        wc.setProject(nullptr);
        qunsetenv("XDG_DATA_HOME");
    }
};

} // namespace kovra::test
