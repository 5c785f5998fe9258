#pragma once
#include <QList>
#include <QString>
#include <memory>

class QAbstractVideoSurface;

namespace kovra::platform {

struct CameraDevice
{
    QString description;
    QString deviceName;
};

// One open camera; it delivers its frames to the surface it was opened
// with, on a thread of its own choosing.
class CameraCapture
{
public:
    virtual ~CameraCapture() = default;
    virtual void start() = 0;
    // Stops and unloads; no frame reaches the surface afterwards.
    virtual void stop() = 0;
};

class CameraBackend
{
public:
    virtual ~CameraBackend() = default;
    virtual QList<CameraDevice> devices() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<CameraCapture> open(const QString &deviceName, QAbstractVideoSurface *surface) = 0;
};

// The system's cameras, or the backend a test installed.
CameraBackend &cameraBackend();
// Not owned; null goes back to the system's cameras.
void setCameraBackend(CameraBackend *backend);

} // namespace kovra::platform
