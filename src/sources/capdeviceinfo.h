#pragma once
#include <QList>
#include <QString>

class QDataStream;

// One display mode of a capture card. For interlaced modes the time scale
// is already doubled, so the rate counts fields.
struct DisplayModeFormat
{
    qint32 width = 0;
    qint32 height = 0;
    qint32 timeScale = 0;
    qint32 frameDuration = 0;
    bool interlaced = false;
    bool lowerFieldFirst = false;

    // "1920x1080 i50", "1920x1080 p59.9401".
    QString formatText() const;
    bool operator==(const DisplayModeFormat &o) const;
};

// One capture device or network stream as the menus list it and the
// device source keeps it in its record.
class CapDeviceInfo
{
public:
    enum Kind {
        None = 0,
        DirectShow = 1,
        AVFoundation = 2,
        DeckLink = 3,
        Screen = 4,
        NetworkStream = 5,
        Screen2 = 6,
        Video4Linux2 = 7,
    };

    CapDeviceInfo() = default;
    CapDeviceInfo(const CapDeviceInfo &) = default;
    CapDeviceInfo &operator=(const CapDeviceInfo &) = default;
    virtual ~CapDeviceInfo() = default;

    virtual void store(QDataStream &stream) const;
    // Appends the modes it reads; a damaged record marks the stream
    // ReadCorruptData.
    virtual void restore(QDataStream &stream, int version);

    bool operator==(const CapDeviceInfo &o) const;
    bool isScreen() const { return kind == Screen || kind == Screen2; }
    // What the menus add to the name; what the device source's info shows.
    QString menuSuffix() const;
    QString kindText() const;
    QString previewPicture() const;
    // What the player opens.
    QString deviceUrl() const;

    QString name;
    QString path;
    qint32 width = 0;
    qint32 height = 0;
    bool flagA = false;
    qint32 kind = None;
    float frameRate = 25.0f;
    qint32 originX = 0;
    qint32 originY = 0;
    bool flagB = false;
    QList<DisplayModeFormat> modes;
    qint32 modeIndex = 0;
    // Network buffering in ms; below 0 no time buffering.
    float cacheMs = 1000.0f;
};

// The lookup key and the name of a new device source.
QString captureUrlText(const CapDeviceInfo &device);
