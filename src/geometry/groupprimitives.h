#pragma once
#include "geometry/mapprimitive.h"

// The group of the element tree: a four-cornered frame whose members keep
// their corners in the group's unit square. It builds its own mesh but
// shows no picture.
class GroupPrimitives : public MapPrimitive
{
    Q_OBJECT
public:
    explicit GroupPrimitives(WorkContext *context);
    GroupPrimitives(WorkContext *context, QDataStream &stream, int version);

    // The next number a new group's name takes ("Group %1").
    static void setNameCounter(int next);
    static int nameCounter();

    bool isClosed() const { return m_closed; }
    void setClosed(bool closed) { m_closed = closed; }
    bool buildsMesh() const { return m_buildsMesh; }
    const MeshRenderInfo &meshRecord() const { return m_meshRecord; }

    bool matchesCurrentSource() const override { return true; }
    bool isGeometryValid() const override { return true; }
    QList<Parameter *> *parameters() override { return nullptr; }
    bool updateGeometry() override;
    bool updateMesh() override;
    const void *renderState() const override { return &m_meshRecord; }

protected:
    bool m_closed = false;
    bool m_buildsMesh = true;
    MeshRenderInfo m_meshRecord;

private:
    void initGroup();
};
