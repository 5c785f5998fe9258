/*
 * Lists and opens cameras through Qt Multimedia behind the CameraBackend interface. cameraBackend
 * answers the installed backend if there is one and otherwise a built-in Qt one, made on the first
 * call; an opened capture stops its camera when destroyed.
 */
#include "platform/camera/cameracapture.h"

#include <QCamera>
#include <QCameraInfo>

namespace kovra::platform {

namespace {

class QtCameraCapture : public CameraCapture
{
public:
    QtCameraCapture(const QCameraInfo &info, QAbstractVideoSurface *surface) : m_camera(info)
    {
        m_camera.setViewfinder(surface);
        m_camera.setCaptureMode(QCamera::CaptureVideo);
    }
    ~QtCameraCapture() override { stop(); }
    void start() override { m_camera.start(); }
    void stop() override
    {
        m_camera.stop();
        m_camera.unload();
    }

private:
    QCamera m_camera;
};

class QtCameraBackend : public CameraBackend
{
public:
    QList<CameraDevice> devices() override
    {
        QList<CameraDevice> out;
        for (const QCameraInfo &info : QCameraInfo::availableCameras())
            out.append({info.description(), info.deviceName()});
        return out;
    }
    std::unique_ptr<CameraCapture> open(const QString &deviceName, QAbstractVideoSurface *surface) override
    {
        // A name that matches no listed camera gives null; if two cameras share a name, the first
        // wins.
        for (const QCameraInfo &info : QCameraInfo::availableCameras())
            if (info.deviceName() == deviceName)
                return std::make_unique<QtCameraCapture>(info, surface);
        return nullptr;
    }
};

// Returns a reference to the pointer itself, so setCameraBackend can assign through it and
// cameraBackend reads the same variable.
CameraBackend *&installed()
{
    static CameraBackend *backend = nullptr;
    return backend;
}

} // namespace

CameraBackend &cameraBackend()
{
    static QtCameraBackend system;
    return installed() ? *installed() : system;
}

void setCameraBackend(CameraBackend *backend) { installed() = backend; }

} // namespace kovra::platform
