#pragma once
#include <QByteArray>

#include "geometry/maskbase.h"
#include "platform/kinect/kinectdevice.h"

class SelectorParameter;

// A mask whose picture is the depth sensor's live frame: the depth plane cut
// by a near and a far level, or the silhouette of a tracked player. A frame
// is copied into one of two pixel-unpack buffers when the sensor publishes it
// and moved into the texture on the next clock tick.
class KinectMask : public MaskBase
{
    Q_OBJECT
public:
    enum Mode { NoMask = 0, DepthMask = 1, Player1Mask = 2, Player2Mask = 3 };

    explicit KinectMask(WorkContext *context);
    ~KinectMask() override;

    Parameter *nearLevel() const { return m_near; }
    Parameter *farLevel() const { return m_far; }
    Parameter *opacity() const { return m_opacity; }
    Parameter *blur() const { return m_blur; }
    Parameter *medianFilter() const { return m_median; }
    Parameter *temporalSmoothing() const { return m_temporal; }
    SelectorParameter *maskMode() const { return m_mode; }
    bool flip() const { return m_flip; }
    void setFlip(bool on);
    bool isGLReady() const { return m_glReady; }
    bool isFramePending() const { return m_framePending; }
    const KinectDeviceLease &lease() const { return m_lease; }
    const KinectMaskRenderOptions &kinectRecord() const { return m_kinectRecord; }

    QSize frameSize() const override { return m_frameSize; }
    QSizeF frameSizeF() const override { return QSizeF(1, 1); }
    quint32 textureId() const override { return m_texture; }
    QList<Parameter *> parameters() const override;
    void render(MaskRenderer *renderer, MapPrimitive *primitive) override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    void updateRenderOptions() override;
    QByteArray cacheData() const override;
    const MaskRenderOptions *renderOptions() const override { return &m_kinectRecord.base; }

public slots:
    void swapFrame();
    void initGL();
    void setMaskFrameData();

private:
    void modeChanged();
    // The sensor's current plane of the mode into the next buffer; false
    // without GL resources.
    bool uploadDeviceFrame(KinectDeviceBase *device);
    void swapOnce();
    void connectClock();
    void deleteGL();

    QSize m_frameSize{1, 1};
    quint32 m_texture = 0;
    quint32 m_buffers[2] = {0, 0};
    int m_bufferIndex = 0;
    int m_bufferSize = 0;
    bool m_framePending = false;
    // Uploaded into the buffer at the index, not yet swapped into the texture.
    bool m_frameInBuffer = false;
    QByteArray m_blankFrame;
    bool m_glReady = false;
    int m_bytesPerPixel = 1;
    bool m_flip = false;
    bool m_clockConnected = false;
    bool m_toldNoSensor = false;
    KinectDeviceLease m_lease;
    Parameter *m_near = nullptr;
    Parameter *m_far = nullptr;
    Parameter *m_opacity = nullptr;
    Parameter *m_blur = nullptr;
    Parameter *m_median = nullptr;
    Parameter *m_temporal = nullptr;
    SelectorParameter *m_mode = nullptr;
    KinectMaskRenderOptions m_kinectRecord;
    QByteArray m_frameBytes;
};
