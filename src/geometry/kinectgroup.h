/*
 * Declares a slice and a group that share skeleton element records: the group keeps a vector of
 * them, and a slice writes its shaping values into one through shapeElement. The slice carries an
 * integer track key, while the group holds an integer map of slice ids, a lease on the sensor and
 * a pointer to a mask. Both classes can be built new from a context or read from a stream, and
 * both override save and restore, so the two directions have to stay in step.
 */
#pragma once
#include <QHash>
#include <QIcon>
#include <QTimer>
#include <QVector>

#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "platform/kinect/kinectdevice.h"

class KinectMask;
class SelectorParameter;

// A slice that follows one body part of a tracked player.
class KinectSlice : public Area
{
    Q_OBJECT
public:
    KinectSlice(WorkContext *context, int corners);
    KinectSlice(WorkContext *context, QDataStream &stream, int version);
    ~KinectSlice() override;

    int trackKey() const { return m_trackKey; }
    // Stores the key and nothing more: no signal or rebuild follows, so a caller that changes it
    // on a live slice has to bring the outline up to date itself.
    void setTrackKey(int key) { m_trackKey = key; }

    Parameter *enable() const { return m_enable; }
    Parameter *size() const { return m_size; }
    Parameter *width() const { return m_width; }
    Parameter *offset() const { return m_offset; }
    Parameter *disableMask() const { return m_disableMask; }
    SelectorParameter *trackMode() const { return m_trackMode; }
    SelectorParameter *trackSide() const { return m_trackSide; }
    Parameter *rotate() const { return m_rotate; }
    Parameter *dump() const { return m_dump; }

    bool matchesCurrentSource() const override;
    bool isGeometryValid() const override;
    // KinectMask::render draws nothing for a primitive that answers true here.
    bool skipsGroupMasks() const override;
    QList<Parameter *> *parameters() override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool constructing) override;

    // Writes the shaping values of this slice into its body part.
    void shapeElement(KinectSkeletonElement &element) const;

private:
    void createKinectParameters();
    void shapingChanged();
    void dumpOutline() const;
    QList<Parameter *> savedKinectValues() const;

    qint32 m_trackKey = 0;
    QList<Parameter *> m_kinectParameters;
    Parameter *m_enable = nullptr;
    Parameter *m_size = nullptr;
    Parameter *m_width = nullptr;
    Parameter *m_offset = nullptr;
    Parameter *m_disableMask = nullptr;
    SelectorParameter *m_trackMode = nullptr;
    SelectorParameter *m_trackSide = nullptr;
    Parameter *m_rotate = nullptr;
    Parameter *m_dump = nullptr;
};

// A group that makes one slice per body part of a player and moves each
// slice's outline with its body part on every sensor frame.
class KinectGroupPrimitives : public GroupPrimitives
{
    Q_OBJECT
public:
    KinectGroupPrimitives(WorkContext *context, int playerIndex);
    KinectGroupPrimitives(WorkContext *context, QDataStream &stream, int version);
    ~KinectGroupPrimitives() override;

    int playerIndex() const { return m_playerIndex; }
    KinectMask *kinectMask() const { return m_kinectMask; }
    Parameter *flip() const { return m_flip; }
    Parameter *freeze() const { return m_freeze; }
    // Handed out by reference, so iterators must not be kept across a call that changes the map.
    const QHash<int, int> &sliceIds() const { return m_sliceIds; }
    const KinectDeviceLease &lease() const { return m_lease; }
    const QVector<KinectSkeletonElement> &trackedElements() const { return m_elements; }

    const QIcon &icon() const override { return m_icon; }
    // The icon is a fixed member and does not go stale. MapPrimitive::setIconValid(false) passes
    // over children whose icon is already invalid, so a child answering true is visited each time.
    bool isIconValid() const override { return true; }
    QList<Parameter *> *parameters() override;
    void refresh() override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool constructing) override;

    void rebuildSlices();

public slots:
    void updatedData();

private:
    void initKinectGroup();

    QVector<KinectSkeletonElement> m_elements;
    KinectMask *m_kinectMask = nullptr;
    // Held by value, so the lease lives exactly as long as the group. KinectMask has its own.
    KinectDeviceLease m_lease;
    QHash<int, int> m_sliceIds;
    qint32 m_playerIndex = 0;
    QList<Parameter *> m_parameterList;
    Parameter *m_flip = nullptr;
    Parameter *m_freeze = nullptr;
    bool m_restoring = false;
    bool m_connected = false;
    QIcon m_icon;
};
