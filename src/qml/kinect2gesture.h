#pragma once
#include <QQuickItem>
#include <QString>

#include "platform/kinect/kinectdevice.h"

// The scene item through which a QML scene asks the second-generation
// sensor for a gesture of a gesture database and hears its triggers. It is
// disabled when no device with gestures exists.
class Kinect2Gesture : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString gestureFile READ gestureFile WRITE setGestureFile NOTIFY gestureFileChanged)
    Q_PROPERTY(QString gestureName READ gestureName WRITE setGestureName NOTIFY gestureNameChanged)
public:
    explicit Kinect2Gesture(QQuickItem *parent = nullptr);

    QString gestureFile() const { return m_gestureFile; }
    QString gestureName() const { return m_gestureName; }
    const KinectDeviceLease &lease() const { return m_lease; }

signals:
    void gestureTriggered(qulonglong trackId, const QString &gesture, double confidence);
    void gestureFileChanged(const QString &value);
    void gestureNameChanged(const QString &value);

public slots:
    void setGestureFile(const QString &value);
    void setGestureName(const QString &value);

private:
    void apply();

    QString m_gestureFile;
    QString m_gestureName;
    KinectDeviceLease m_lease;
};
