/*
 * Fixes the byte positions of a scene message's header, records and mask blocks, and gives memcpy
 * accessors to read and write values there. Both processes depend on the same numbers, so moving
 * one offset shifts what the other side reads.
 */
#pragma once
#include <QByteArray>
#include <cstdint>
#include <cstring>

// The scene message's layout, written by the editor's agent destination and
// read by the FFGL plug-in: one definition for both sides.
namespace scene {

constexpr int kHeaderSize = 128;
// The record ends 4 bytes after its last offset: RecPicture 637 + 4 = 641. A field added at the
// end must raise this size too.
constexpr int kRecordSize = 641;
// An image mask block stops at 108, exactly where MaskNear begins, so the offsets from MaskNear on
// exist only in the 124-byte depth block.
constexpr int kImageMaskSize = 108;
constexpr int kDepthMaskSize = 124;
constexpr int kBlockHeaderSize = 12;
constexpr int kMeshVertexBytes = 16;
constexpr int kMaskVertexBytes = 12; // outline vertices: x, y, mask value
constexpr int kOutlineIndexBytes = 4;
constexpr int kBlendVertexBytes = 24;

// Record offsets.
enum : int {
    RecPointsPerSide = 4,
    RecEdited = 12,
    RecCorners = 16,
    RecQuality = 80,
    RecVertexBytes = 88,
    RecIndexBuffer = 92,
    RecVertexBuffer = 96,
    RecInputCount = 104,
    RecInputs = 108,
    RecRealWidth = 236,
    RecRealHeight = 244,
    // From here on the offsets are no longer multiples of four (253 = 4 * 63 + 1), so these fields
    // cannot be read through a cast pointer.
    RecOutMaskTexture = 253,
    RecInMaskTexture = 257,
    RecOutOverlay = 261,
    RecInOverlay = 265,
    RecOpacity = 269,
    RecAgentFilter = 309,
    RecFillColour = 313,
    RecSmoothing = 317,
    RecOutlineVertices = 321,
    RecOutlineVertexBytes = 325,
    RecOutlineIndices = 329,
    RecOutlineIndexBytes = 333,
    RecEdgeFlags = 337,
    RecEdgeQuads = 353,
    RecBlendBuffer = 609,
    RecBlendBytes = 613,
    RecBlendGamma = 617,
    RecBlendCorrection = 621,
    RecBlendCurvature = 625,
    RecMaskCount = 633,
    RecPicture = 637,
};

// Mask block offsets.
enum : int {
    MaskLength = 0,
    MaskKind = 4,
    MaskPicture = 8,
    MaskWidth = 12,
    MaskHeight = 16,
    MaskChanged = 24,
    MaskFlags = 28,
    MaskMatrix = 32,
    MaskContrast = 96,
    MaskThreshold = 100,
    MaskBright = 104,
    MaskNear = 108,
    MaskFar = 112,
    MaskCentre = 116,
    MaskPasses = 120,
};

// Header offsets and view flags.
enum : int {
    HeadSize = 0,
    HeadOutputWidth = 8,
    HeadPictureWidth = 16,
    HeadPictureHeight = 20,
    HeadAreaCount = 24,
    HeadBlockCount = 28,
    HeadCrossX = 32,
    HeadCrossY = 36,
    HeadPicturesChanged = 44,
    HeadStructureChanged = 52,
    HeadFlags = 56,
    HeadHandles = 60,
};
// Single bits, combined with OR: 0x09 is ViewEditing with ViewCrossHair.
enum : std::int32_t {
    ViewEditing = 0x01, // the editor's highlight mode
    ViewHighlightStyle = 0x04, // the editor's input mode
    ViewCrossHair = 0x08,
    ViewMesh = 0x10,
    ViewHandles = 0x20,
};

constexpr std::uint32_t kMaskInputSide = 0x1;
constexpr std::uint32_t kMaskExtraSmoothing = 0x10000;
constexpr std::uint32_t kMaskMirrorX = 0x20000;
constexpr std::uint32_t kMaskDepthMode = 0x40000;

// No bounds check: the caller must know that offset + sizeof(T) lies within the data.
template <typename T> T get(const char *base, int offset)
{
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}
template <typename T> T get(const QByteArray &bytes, int offset) { return get<T>(bytes.constData(), offset); }
// The argument's type decides how many bytes are written, so a 64-bit value put into a 4-byte
// field overwrites the next one.
template <typename T> void put(char *base, int offset, T value) { std::memcpy(base + offset, &value, sizeof value); }

} // namespace scene
