#pragma once
#include "platform/kinect/kinectdevice.h"

// The first sensor generation (640 x 480 depth with player bits, colour).
class MSKinectDevice : public KinectDeviceBase
{
    Q_OBJECT
public:
    explicit MSKinectDevice(QObject *parent = nullptr);
    ~MSKinectDevice() override;

    void startDevice() override;
    void stopDevice() override;
    void suspend() override;
    QSize colorFrameSize() const override { return {640, 480}; }
    QSize depthFrameSize() const override { return {640, 480}; }
    bool hasCapabilities(int mask) const override { return (mask & ~7) == 0; }

protected:
    void run() override;
    int processFrame(const kovra::platform::KinectFrame &frame) override;
};

// The second sensor generation (512 x 424 depth with a body-index frame,
// 1920 x 1080 colour, 25-joint bodies; gestures when its runtime has them).
class MSKinect2Device : public KinectDeviceBase
{
    Q_OBJECT
public:
    explicit MSKinect2Device(QObject *parent = nullptr);
    ~MSKinect2Device() override;

    void startDevice() override;
    void stopDevice() override;
    void suspend() override;
    QSize colorFrameSize() const override { return {1920, 1080}; }
    QSize depthFrameSize() const override { return {512, 424}; }
    bool hasCapabilities(int mask) const override;
    void loadGesture(const QString &file, const QString &gesture) override;

protected:
    void run() override;
    int processFrame(const kovra::platform::KinectFrame &frame) override;
};
