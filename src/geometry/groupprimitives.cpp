/*
 * Sets up a group's kind, type and running name, and ties its mesh to its geometry: a successful
 * geometry build marks the mesh dirty, and updateMesh() then rebuilds it. The name counter is
 * shared by all groups, and groups read from a stream take no number from it.
 */
#include "geometry/groupprimitives.h"

namespace {
int s_groupCounter = 1;
}

GroupPrimitives::GroupPrimitives(WorkContext *context) : MapPrimitive(context, 4)
{
    initGroup();
    setNameRaw(QStringLiteral("Group %1").arg(s_groupCounter++));
}

GroupPrimitives::GroupPrimitives(WorkContext *context, QDataStream &stream, int version)
    : MapPrimitive(context, stream, version)
{
    initGroup();
}

void GroupPrimitives::initGroup()
{
    addKind(KindGroup);
    setObjectType(ObjectTypeGroupPrimitives);
}

void GroupPrimitives::setNameCounter(int next) { s_groupCounter = next; }
int GroupPrimitives::nameCounter() { return s_groupCounter; }

bool GroupPrimitives::updateGeometry()
{
    if (!isGeometryDirty())
        return false;
    MapPrimitive::updateGeometry();
    // The mesh follows every successful geometry build (and only those).
    if (!isGeometryDirty())
        m_meshDirty = true;
    return true;
}

bool GroupPrimitives::updateMesh()
{
    // The dirty flag is cleared after a successful rebuild alone, so when the tables are not ready
    // or the rebuild fails, the next call tries again.
    if (isMeshDirty() && m_buildsMesh && meshTablesReady() && rebuildMesh(m_meshRecord, true))
        clearMeshDirty();
    return true;
}
