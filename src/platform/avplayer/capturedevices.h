#pragma once
#include <QString>
#include <QVariantHash>
#include <QVector>
#include <memory>

#include "platform/avplayer/avinput.h"

namespace kovra::av {

// A video capture device the system lists.
struct VideoDeviceEntry {
    QString path;        // what the device opens ("/dev/video0")
    QString description; // the driver's card name
    int width = 0;       // largest size it offers, 0 when unknown
    int height = 0;
    double frameRate = 0.0; // highest rate, 0 when unknown
};

// One input display mode of a capture card as the card reports it.
struct CardModeEntry {
    enum Field { LowerFirst, UpperFirst, Progressive, ProgressiveSegmented, Unknown };
    int width = 0;
    int height = 0;
    qint64 timeScale = 0;
    qint64 frameDuration = 0;
    Field field = Unknown;
};

// A capture card (DeckLink): its name and its input display modes.
class CaptureCard {
public:
    virtual ~CaptureCard() = default;
    virtual QString displayName() const = 0;
    // False when the modes cannot be listed; `why` names the failing step.
    virtual bool displayModes(QVector<CardModeEntry> *modes, QString *why) const = 0;
};

// What the editor may capture, and how a capture address is opened.
class CaptureDeviceLayer {
public:
    virtual ~CaptureDeviceLayer() = default;
    virtual QVector<VideoDeviceEntry> videoDevices() = 0;
    // Null when the card driver is not installed.
    virtual std::shared_ptr<QVector<std::shared_ptr<CaptureCard>>> captureCards() = 0;
    // Turns a device address of the sources into what FFmpeg opens here.
    virtual void mapInput(InputSpec *spec, QVariantHash *formatOptions) = 0;
};

// The system's layer unless one was set; a set layer replaces it (null
// restores the system's).
CaptureDeviceLayer &captureDeviceLayer();
void setCaptureDeviceLayer(std::shared_ptr<CaptureDeviceLayer> layer);

// The Linux mapping, shared with fakes: the desktop grab opens as x11grab
// on this process's display, its offsets as the grab origin.
void mapScreenGrab(InputSpec *spec, QVariantHash *formatOptions);

// A layer that tests fill: listed devices, cards, and device paths opened
// as lavfi graphs instead.
class FakeCaptureDeviceLayer : public CaptureDeviceLayer {
public:
    QVector<VideoDeviceEntry> devices;
    std::shared_ptr<QVector<std::shared_ptr<CaptureCard>>> cards;
    // v4l2 path -> lavfi graph.
    QHash<QString, QString> lavfiFor;

    QVector<VideoDeviceEntry> videoDevices() override { return devices; }
    std::shared_ptr<QVector<std::shared_ptr<CaptureCard>>> captureCards() override { return cards; }
    void mapInput(InputSpec *spec, QVariantHash *formatOptions) override;
};

// A link's text with any password replaced by "***", for logs and names.
QString shownUrl(const QString &url);

} // namespace kovra::av
