/*
 * Passes a gesture's file and name to the leased sensor device and relays its triggers as a signal
 * of the item.
 */
#include "qml/kinect2gesture.h"

#include <QUrl>

Kinect2Gesture::Kinect2Gesture(QQuickItem *parent) : QQuickItem(parent), m_lease(KinectDeviceLease::GestureLease)
{
    // The lease is judged once, here; without a device the item stays inert.
    setEnabled(m_lease.isAcquired());
    if (m_lease.isAcquired())
        connect(m_lease.device(), &KinectDeviceBase::triggerGesture, this, &Kinect2Gesture::gestureTriggered);
}

void Kinect2Gesture::setGestureFile(const QString &value)
{
    if (value == m_gestureFile)
        return;
    m_gestureFile = value;
    apply();
    emit gestureFileChanged(value);
}

void Kinect2Gesture::setGestureName(const QString &value)
{
    if (value == m_gestureName)
        return;
    m_gestureName = value;
    apply();
    emit gestureNameChanged(value);
}

// Both setters call this, and it waits until file and name are set, so their order does not
// matter.
void Kinect2Gesture::apply()
{
    if (!m_lease.isAcquired() || m_gestureFile.isEmpty() || m_gestureName.isEmpty())
        return;
    // Only a "file:" URL names a database; anything else gives an empty path,
    // which the device ignores.
    m_lease.device()->loadGesture(QUrl(m_gestureFile, QUrl::TolerantMode).toLocalFile(), m_gestureName);
}
