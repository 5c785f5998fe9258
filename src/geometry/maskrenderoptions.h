#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstring>

// The packed record a bitmap mask keeps for the renderer. The agent link
// copies it byte for byte to the FFGL plug-in, so its layout is a wire
// format. Header-only, so that the renderer can read it without the mask
// classes.
#pragma pack(push, 1)
struct MaskRenderOptions
{
    static constexpr int kSize = 108;
    static constexpr int kImageKind = 1;
    static constexpr quint32 kInputSideFlag = 0x1;

    qint32 size = kSize;
    qint32 kind = kImageKind;
    // The agent sender overwrites it with the index of the mask's picture
    // bytes in its list of byte arrays.
    quint32 texture = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 contentKey = 0;
    qint32 modified = 0;
    // Bit 0 input side; bits 16 to 18 belong to the Kinect record.
    quint32 flags = 0;
    // Row by row: m11, m12, 0, m13, m21, m22, 0, m23, 0, 0, 1, 0, dx, dy, 0,
    // m33 of the placement transform (row-vector convention); the renderer
    // transposes it.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float contrast = 0;
    float threshold = 0;
    // Offset minus 0.5.
    float bright = 0;

    bool isInputSide() const { return (flags & kInputSideFlag) != 0; }

    QByteArray toBytes() const { return QByteArray(reinterpret_cast<const char *>(this), kSize); }
    // False when the bytes are too few to hold the record.
    bool fromBytes(const QByteArray &bytes)
    {
        if (bytes.size() < kSize)
            return false;
        std::memcpy(this, bytes.constData(), kSize);
        return true;
    }
};
#pragma pack(pop)

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the mask record is sent as little-endian bytes");
static_assert(sizeof(MaskRenderOptions) == MaskRenderOptions::kSize, "mask record size");
static_assert(offsetof(MaskRenderOptions, kind) == 4 && offsetof(MaskRenderOptions, texture) == 8 &&
                  offsetof(MaskRenderOptions, width) == 12 && offsetof(MaskRenderOptions, height) == 16 &&
                  offsetof(MaskRenderOptions, contentKey) == 20 && offsetof(MaskRenderOptions, modified) == 24 &&
                  offsetof(MaskRenderOptions, flags) == 28 && offsetof(MaskRenderOptions, matrix) == 32 &&
                  offsetof(MaskRenderOptions, contrast) == 96 && offsetof(MaskRenderOptions, threshold) == 100 &&
                  offsetof(MaskRenderOptions, bright) == 104,
              "mask record field offsets are part of the plug-in wire format");

// The Kinect mask's longer record: the image-mask layout (its kind 2, its
// size 124) followed by the band and the blur pass count.
#pragma pack(push, 1)
struct KinectMaskRenderOptions
{
    static constexpr int kSize = 124;
    static constexpr int kKind = 2;
    static constexpr quint32 kMedianFlag = 0x10000;
    static constexpr quint32 kFlipFlag = 0x20000;
    static constexpr quint32 kInvertFlag = 0x40000;

    MaskRenderOptions base;
    float levelNear = 0;
    float levelFar = 1;
    float opacity = 1;
    qint32 blurPasses = 0;

    KinectMaskRenderOptions()
    {
        base.size = kSize;
        base.kind = kKind;
    }
    QByteArray toBytes() const { return QByteArray(reinterpret_cast<const char *>(this), kSize); }
};
#pragma pack(pop)

static_assert(sizeof(KinectMaskRenderOptions) == KinectMaskRenderOptions::kSize, "Kinect mask record size");
static_assert(offsetof(KinectMaskRenderOptions, levelNear) == 108 && offsetof(KinectMaskRenderOptions, levelFar) == 112 &&
                  offsetof(KinectMaskRenderOptions, opacity) == 116 &&
                  offsetof(KinectMaskRenderOptions, blurPasses) == 120,
              "Kinect mask record field offsets are part of the plug-in wire format");
