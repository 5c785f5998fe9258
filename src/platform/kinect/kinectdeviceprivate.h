#pragma once
#include <QSize>
#include <QVector>
#include <atomic>
#include <memory>

#include "platform/kinectruntime.h"
#include "platform/kinect/kinectdevice.h"
#include "platform/kinect/kinectplanes.h"

// The reader state both generations keep; owned by the device.
struct KinectDevicePrivate
{
    KinectDevicePrivate(KinectDeviceBase *owner, int generation);

    KinectDeviceBase *device;
    int generation;
    QVector<KinectSkeletonElement> elements[6];
    kinectplanes::Planes planes;
    bool mirrored = true;
    std::unique_ptr<kovra::platform::KinectSensor> sensor;
    std::atomic<bool> streamEnded{false};
    // The depth plane holds a frame of this sensor, not the zeros it starts with.
    std::atomic<bool> depthSeen{false};
    kovra::platform::KinectBody bodies[6];
    QSize depthSize;
    QSize colorSize;
};

// The twelve body parts of one player, as a new device lists them.
QVector<KinectSkeletonElement> defaultSkeletonElements(int playerOrdinal, float trunkWidthFactor);
