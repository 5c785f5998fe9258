#pragma once
#include "sources/capdeviceinfo.h"
#include "sources/moviesourceffmpeg.h"

class QTimer;

// A live input that FFmpeg opens as a device or a stream: a video capture
// device, a screen, a capture card or a network link.
class FFmpegDeviceSource : public MovieSourceFFmpeg
{
    Q_OBJECT
public:
    static constexpr int kSourceType = 10;

    // The factory's options are not used: the device and its options come
    // through setDevice and setOptions, or from the record.
    FFmpegDeviceSource(WorkContext *context, const QString &name, const QString &id,
                       const Options &options = {});
    ~FFmpegDeviceSource() override;

    void setDevice(const CapDeviceInfo &device);
    const CapDeviceInfo &device() const { return m_device; }
    QString deviceUrl() const { return m_deviceUrl; }
    // Why the device may not be opened; empty when it may.
    QString openRefusal() const;

    Parameter *volumeParameter() const { return m_volume; }
    Parameter *deinterlaceParameter() const { return m_deinterlace; }
    Parameter *cacheValueParameter() const { return m_cacheValue; }
    Parameter *cacheParameter() const { return m_cache; }
    bool isBufferTimerActive() const;

    // The link text without its password, for logs and names.
    QString fileName() const override;
    int sourceType() const override { return kSourceType; }
    QList<Parameter *> parameters() override;
    QString infoText() const override;
    QString displayName() const override;
    QString typeName() const override { return QStringLiteral("FFmpeg device source"); }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    void load() override;
    void release() override;
    bool isSeekable() const override { return false; }
    void onLoaded() override;
    void configurePlayer() override;
    QString mediaUrl() const override { return m_deviceUrl; }
    void extractPreview() override;

public slots:
    void start(ActionReason::Type reason) override;
    void refreshBuffer();

private:
    bool isTimeBuffered() const;
    void applyVolume();

    CapDeviceInfo m_device;
    QString m_deviceUrl;
    Parameter *m_volume = nullptr;
    Parameter *m_deinterlace = nullptr;
    Parameter *m_cacheValue = nullptr;
    Parameter *m_cache = nullptr;
    QTimer *m_bufferTimer = nullptr;
    bool m_releasePending = false;
};
