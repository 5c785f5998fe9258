#include "platform/avplayer/capturedevices.h"

#include "core/msglog.h"
#include "platform/avplayer/avinput_p.h"

#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace kovra::av {

namespace {

constexpr int kMinWidth = 640;
constexpr int kMinHeight = 480;
constexpr double kMinRate = 24.0;

class LinuxCaptureDeviceLayer : public CaptureDeviceLayer {
public:
    QVector<VideoDeviceEntry> videoDevices() override
    {
        detail::initFFmpeg();
        QVector<VideoDeviceEntry> out;
        const AVInputFormat *v4l2 = av_find_input_format("video4linux2");
        if (!v4l2) {
            kMsg() << "Video4Linux2 input is not available";
            return out;
        }
        AVDeviceInfoList *list = nullptr;
        const int ret = avdevice_list_input_sources(v4l2, nullptr, nullptr, &list);
        if (ret < 0) {
            // No /dev/video* at all reads as an error too.
            kMsg() << "Could not enumerate video devices (or none found)." << detail::errorText(ret);
            avdevice_free_list_devices(&list);
            return out;
        }
        for (int i = 0; list && i < list->nb_devices; ++i) {
            const AVDeviceInfo *d = list->devices[i];
            VideoDeviceEntry e;
            e.path = QString::fromUtf8(d->device_name);
            e.description = QString::fromUtf8(d->device_description ? d->device_description : d->device_name);
            out.append(e);
        }
        avdevice_free_list_devices(&list);
        return out;
    }

    std::shared_ptr<QVector<std::shared_ptr<CaptureCard>>> captureCards() override
    {
        // Debian's FFmpeg is built without the DeckLink input.
        return nullptr;
    }

    void mapInput(InputSpec *spec, QVariantHash *formatOptions) override
    {
        mapScreenGrab(spec, formatOptions);
    }
};

QMutex g_layerLock;
std::shared_ptr<CaptureDeviceLayer> &layerSlot()
{
    static std::shared_ptr<CaptureDeviceLayer> layer;
    return layer;
}

} // namespace

CaptureDeviceLayer &captureDeviceLayer()
{
    QMutexLocker lock(&g_layerLock);
    static LinuxCaptureDeviceLayer system;
    if (layerSlot())
        return *layerSlot();
    return system;
}

void setCaptureDeviceLayer(std::shared_ptr<CaptureDeviceLayer> layer)
{
    QMutexLocker lock(&g_layerLock);
    layerSlot() = std::move(layer);
}

void mapScreenGrab(InputSpec *spec, QVariantHash *formatOptions)
{
    if (spec->format.compare(QLatin1String("gdigrab"), Qt::CaseInsensitive) != 0)
        return;
    spec->format = QStringLiteral("x11grab");
    const QByteArray display = qgetenv("DISPLAY");
    spec->url = display.isEmpty() ? QStringLiteral(":0") : QString::fromLocal8Bit(display);
    const auto rename = [formatOptions](const QString &from, const QString &to) {
        const auto it = formatOptions->find(from);
        if (it == formatOptions->end())
            return;
        const QVariant value = *it;
        formatOptions->erase(it);
        formatOptions->insert(to, value);
    };
    rename(QStringLiteral("offset_x"), QStringLiteral("grab_x"));
    rename(QStringLiteral("offset_y"), QStringLiteral("grab_y"));
}

QString shownUrl(const QString &url)
{
    // scheme://user:password@host: the password goes.
    static const QRegularExpression userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/@:]*):[^/@]*@"));
    QString shown = url;
    shown.replace(userInfo, QStringLiteral("\\1:***@"));
    return shown;
}

} // namespace kovra::av
