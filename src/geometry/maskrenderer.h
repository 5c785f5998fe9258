#pragma once

struct AreaRenderState;
struct KinectMaskRenderOptions;
struct MaskRenderOptions;

// The draws the bitmap masks ask of the renderer that draws them; the
// render library's BaseRender does them.
class MaskRenderer
{
public:
    // The mask's picture through its transform as mask values (a, 0, 0, a).
    virtual void renderImageMask(const MaskRenderOptions &options) = 0;
    // The filtered depth picture through the mask transform, over the unit
    // quad or over `mesh` when onAreaMesh is set.
    virtual void renderKinectMask(bool onAreaMesh, bool flipQuad, const KinectMaskRenderOptions &options,
                                  const AreaRenderState *mesh) = 0;

protected:
    ~MaskRenderer() = default;
};
