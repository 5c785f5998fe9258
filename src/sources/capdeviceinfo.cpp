/*
 * Keeps the record of a capture device: writes and reads it as nested blocks, and derives texts,
 * picture and URLs from its kind. Reading fills a temporary record first, so a damaged stream
 * leaves the object as it was. The field order in store and restore is one format: a field added
 * to one must go to the same place in the other.
 */
#include "sources/capdeviceinfo.h"

#include <QDataStream>

#include "core/msglog.h"
#include "core/storeblock.h"
#include "core/streamcount.h"

namespace {
// A nested mode block: marker, length and six fields.
constexpr qint64 kModeBlockBytes = 4 + 4 + 4 * 4 + 2;
} // namespace

// Six significant digits with trailing zeros dropped: 30000 / 1001 gives p29.97 and 25000 / 1000
// gives p25. A frame duration of 0 gives a rate of 0 instead of a division by zero.
QString DisplayModeFormat::formatText() const
{
    const double rate = frameDuration != 0 ? double(timeScale) / double(frameDuration) : 0.0;
    return QStringLiteral("%1x%2 %3%4")
        .arg(width)
        .arg(height)
        .arg(interlaced ? QStringLiteral("i") : QStringLiteral("p"))
        .arg(rate, 0, 'g', 6);
}

bool DisplayModeFormat::operator==(const DisplayModeFormat &o) const
{
    return width == o.width && height == o.height && timeScale == o.timeScale
           && frameDuration == o.frameDuration && interlaced == o.interlaced
           && lowerFieldFirst == o.lowerFieldFirst;
}

bool CapDeviceInfo::operator==(const CapDeviceInfo &o) const
{
    return name == o.name && path == o.path && width == o.width && height == o.height
           && flagA == o.flagA && kind == o.kind && frameRate == o.frameRate && originX == o.originX
           && originY == o.originY && flagB == o.flagB && modes == o.modes
           && modeIndex == o.modeIndex && cacheMs == o.cacheMs;
}

void CapDeviceInfo::store(QDataStream &stream) const
{
    kovra::StoreBlock block(&stream);
    block << name << path << width << height << flagA << kind;
    block << frameRate << originX << originY << flagB << modeIndex << cacheMs;
    block << qint32(modes.size());
    for (const DisplayModeFormat &m : modes) {
        kovra::StoreBlock mode(&block);
        mode << m.width << m.height << m.timeScale << m.frameDuration << m.interlaced
             << m.lowerFieldFirst;
    }
}

void CapDeviceInfo::restore(QDataStream &stream, int version)
{
    kovra::StoreBlock block(&stream, unsigned(version));
    CapDeviceInfo read;
    block >> read.name >> read.path >> read.width >> read.height >> read.flagA >> read.kind;
    block >> read.frameRate >> read.originX >> read.originY >> read.flagB >> read.modeIndex
        >> read.cacheMs;
    qint32 count = 0;
    // At 26 bytes a mode, a count of 3 needs 78 bytes. The check comes before the loop, so a
    // corrupt count cannot drive it.
    block >> count;
    // No more modes than the block's bytes can hold.
    if (block.status() == QDataStream::Ok
        && (count < 0 || !kovra::countFits(block, quint32(count), kModeBlockBytes)))
        block.setStatus(QDataStream::ReadCorruptData);
    for (qint32 i = 0; block.status() == QDataStream::Ok && i < count; ++i) {
        kovra::StoreBlock modeBlock(&block, unsigned(version));
        DisplayModeFormat m;
        modeBlock >> m.width >> m.height >> m.timeScale >> m.frameDuration >> m.interlaced
            >> m.lowerFieldFirst;
        // A mode block has a status of its own, so its failure is handed to the outer block;
        // otherwise the check after the loop would accept a record with modes missing.
        if (modeBlock.status() != QDataStream::Ok) {
            block.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        read.modes.append(m);
    }
    if (block.status() != QDataStream::Ok) {
        kWarn() << "Capture device record is damaged";
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    // The assignment replaces the mode list as well, so the old modes are set aside and put back
    // in front of the read ones: 2 held and 3 read give 5. A caller that wants only the stored
    // modes must start with an empty list.
    QList<DisplayModeFormat> kept = modes;
    *this = read;
    modes = kept + read.modes;
}

// Network streams and kind None fall into the default and get the FFmpeg suffix.
QString CapDeviceInfo::menuSuffix() const
{
    switch (kind) {
    case DirectShow: return QStringLiteral(" [DShow]");
    case AVFoundation: return QStringLiteral(" [AVF]");
    case DeckLink: return QStringLiteral(" [DeckLink]");
    case Screen:
    case Screen2: return QString();
    case Video4Linux2: return QStringLiteral(" [V4L2]");
    default: return QStringLiteral(" [FFmpeg]");
    }
}

QString CapDeviceInfo::kindText() const
{
    switch (kind) {
    case DirectShow: return QStringLiteral("DirectShow");
    case AVFoundation: return QStringLiteral("AVFoundation");
    case DeckLink: return QStringLiteral("Decklink");
    case Screen:
    case Screen2: return QStringLiteral("Screen");
    case NetworkStream: return QStringLiteral("Network stream");
    case Video4Linux2: return QStringLiteral("Video4Linux2");
    default: return QStringLiteral("Unknow");
    }
}

QString CapDeviceInfo::previewPicture() const
{
    switch (kind) {
    case DirectShow:
    case AVFoundation:
    case Video4Linux2: return QStringLiteral(":/img/images/web-camera.png");
    case DeckLink: return QStringLiteral(":/img/images/decklink.png");
    case Screen:
    case Screen2: return QStringLiteral(":/img/images/screen.png");
    case NetworkStream: return QStringLiteral(":/img/images/network_stream.png");
    default: return QString();
    }
}

QString CapDeviceInfo::deviceUrl() const
{
    switch (kind) {
    case DirectShow: return QStringLiteral("avdevice://dshow:video=") + path;
    case DeckLink: return QStringLiteral("avdevice://decklink:%1@%2").arg(name).arg(modeIndex + 1);
    case Screen: return QStringLiteral("avdevice://gdigrab:desktop");
    case NetworkStream: return name;
    case Video4Linux2: return QStringLiteral("avdevice://v4l2:") + path;
    default: return QString();
    }
}

// Unlike deviceUrl, the card text leaves out the mode, so it stays the same whichever mode is
// chosen, and the screen text adds the path, so screens with different paths get different keys.
QString captureUrlText(const CapDeviceInfo &device)
{
    switch (device.kind) {
    case CapDeviceInfo::DirectShow: return QStringLiteral("avdevice://dshow:video=") + device.path;
    case CapDeviceInfo::DeckLink: return QStringLiteral("avdevice://decklink:") + device.name;
    case CapDeviceInfo::Screen: return QStringLiteral("avdevice://gdigrab:desktop ") + device.path;
    case CapDeviceInfo::NetworkStream: return device.name;
    case CapDeviceInfo::Video4Linux2: return QStringLiteral("avdevice://v4l2:") + device.path;
    default: return QString();
    }
}
