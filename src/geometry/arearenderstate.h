#pragma once
#include <QtGlobal>
#include <cstddef>

// The packed record a slice fills for the renderer; the agent link copies it
// byte for byte to the FFGL plug-in, so its layout is a wire format.
#pragma pack(push, 1)
struct AreaSourceInput
{
    quint32 texture = 0;
    qint32 target = 0;
    qint32 width = 0;
    qint32 height = 0;
    float level = 0;
    float crossfadeWeight = 0;
    quint8 unused[4] = {};
    qint32 flipV = 0;
};

struct AreaRenderState
{
    // Mesh values, also what a group's rebuilt mesh fills.
    qint32 quality = 1;
    qint32 indexCount = 0;
    qint32 vertexBytes = 0;
    quint32 indexBuffer = 0;
    quint32 vertexBuffer = 0;
    quint8 unused0[4] = {};

    qint32 inputCount = 0;
    AreaSourceInput inputs[4];
    double unitWidth = 1.0;
    double unitHeight = 1.0;
    quint8 mixerMarker = 0;
    quint8 zero0[16] = {};

    float opacity = 1;
    float gamma = 1;
    float redInvGamma = 1;
    float greenInvGamma = 1;
    float blueInvGamma = 1;
    float saturation = 1;
    float contrast = 0;
    float brightness = 0;
    float whiteLevel = 1;
    float blackLevel = 0;
    qint32 agentId = 0;
    quint8 zero1[4] = {};

    // Mask block.
    float maskMarker = 1.0f;
    quint32 outputMaskBuffer = 0;
    qint32 outputMaskBytes = 0;
    quint32 inputMaskBuffer = 0;
    qint32 inputMaskBytes = 0;
    double quads[4][4][2] = {};
    quint8 zero2[24] = {};

    float blendGamma = 2;
    float centreOffset = 0.5f;
    float curvaturePower = 2;
    // Non-zero while the slice shows its edge adjustment pattern.
    qint32 adjustingPattern = 0;

    // The values every slice starts from (gamma is left as it is).
    void reset();
};
#pragma pack(pop)

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the render record is sent as little-endian bytes");
static_assert(sizeof(AreaSourceInput) == 32, "source input record size");
static_assert(sizeof(AreaRenderState) == 553, "render record size");
static_assert(offsetof(AreaRenderState, unused0) == 20 && offsetof(AreaRenderState, inputCount) == 24 &&
                  offsetof(AreaRenderState, inputs) == 28 && offsetof(AreaRenderState, unitWidth) == 156 &&
                  offsetof(AreaRenderState, unitHeight) == 164 && offsetof(AreaRenderState, mixerMarker) == 172 &&
                  offsetof(AreaRenderState, opacity) == 189 && offsetof(AreaRenderState, gamma) == 193 &&
                  offsetof(AreaRenderState, redInvGamma) == 197 && offsetof(AreaRenderState, saturation) == 209 &&
                  offsetof(AreaRenderState, contrast) == 213 && offsetof(AreaRenderState, brightness) == 217 &&
                  offsetof(AreaRenderState, whiteLevel) == 221 && offsetof(AreaRenderState, blackLevel) == 225 &&
                  offsetof(AreaRenderState, agentId) == 229 && offsetof(AreaRenderState, maskMarker) == 237 &&
                  offsetof(AreaRenderState, outputMaskBuffer) == 241 &&
                  offsetof(AreaRenderState, outputMaskBytes) == 245 &&
                  offsetof(AreaRenderState, inputMaskBuffer) == 249 &&
                  offsetof(AreaRenderState, inputMaskBytes) == 253 && offsetof(AreaRenderState, quads) == 257 &&
                  offsetof(AreaRenderState, zero2) == 513 && offsetof(AreaRenderState, blendGamma) == 537 &&
                  offsetof(AreaRenderState, centreOffset) == 541 &&
                  offsetof(AreaRenderState, curvaturePower) == 545,
              "render record field offsets are part of the plug-in wire format");
static_assert(offsetof(AreaSourceInput, level) == 16 && offsetof(AreaSourceInput, crossfadeWeight) == 20 &&
                  offsetof(AreaSourceInput, flipV) == 28,
              "source input field offsets are part of the plug-in wire format");

// The part of the record the agent link copies before the mask block.
constexpr int kAreaRenderHeadBytes = 237;
// One mask quad vertex: x, y, z floats; four per quad, drawn as GL_QUADS.
constexpr int kMaskVertexBytes = 12;
