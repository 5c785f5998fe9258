/*
 * Asks the capture device layer for cameras and cards and turns its entries into CapDeviceInfo
 * records. They go into maps, where a later entry with the same key replaces an earlier one.
 */
#include "sources/capturediscovery.h"

#include "core/msglog.h"
#include "platform/avplayer/capturedevices.h"

using kovra::av::CardModeEntry;

QMap<QString, CapDeviceInfo> listDirectShowVideoDevices()
{
    QMap<QString, CapDeviceInfo> result;
    for (const kovra::av::VideoDeviceEntry &e : kovra::av::captureDeviceLayer().videoDevices()) {
        CapDeviceInfo info;
        info.kind = CapDeviceInfo::Video4Linux2;
        info.name = e.description;
        info.path = e.path;
        // These are floors: a camera reporting 320 x 240 at 15 is listed as 640 x 480 at 24.
        info.width = qMax(640, e.width);
        info.height = qMax(480, e.height);
        info.frameRate = float(qMax(24.0, e.frameRate));
        result.insert(info.path, info);
    }
    return result;
}

QMap<QString, CapDeviceInfo> decklinkDevices()
{
    QMap<QString, CapDeviceInfo> result;
    const auto cards = kovra::av::captureDeviceLayer().captureCards();
    // No list at all means a missing driver; an empty list passes through the loop and gives an
    // empty map without this message.
    if (!cards) {
        kMsg() << "DeckLink drivers not installed.";
        return result;
    }
    for (const auto &card : *cards) {
        CapDeviceInfo info;
        info.name = card->displayName();
        info.kind = CapDeviceInfo::DeckLink;
        info.width = 1920;
        info.height = 1080;
        info.frameRate = 60.0f;
        kMsg() << "Found: " + info.name;
        QVector<CardModeEntry> modes;
        QString why;
        // A card whose modes cannot be read ends the search; the cards already listed are
        // returned.
        if (!card->displayModes(&modes, &why)) {
            if (!why.isEmpty())
                kWarn() << why;
            kWarn() << "Could not iterate formats for " + info.name;
            return result;
        }
        for (const CardModeEntry &m : modes) {
            DisplayModeFormat f;
            f.width = qint32(m.width);
            f.height = qint32(m.height);
            f.timeScale = qint32(m.timeScale);
            f.frameDuration = qint32(m.frameDuration);
            if (m.field == CardModeEntry::LowerFirst || m.field == CardModeEntry::UpperFirst) {
                f.interlaced = true;
                f.lowerFieldFirst = m.field == CardModeEntry::LowerFirst;
                // An interlaced 25000 / 1000 becomes 50000 / 1000, which formatText shows as i50;
                // a progressive mode keeps p25.
                f.timeScale *= 2;
            }
            kMsg() << "format - " + f.formatText();
            info.modes.append(f);
        }
        result.insert(info.name, info);
    }
    return result;
}
