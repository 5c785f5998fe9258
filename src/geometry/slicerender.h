#pragma once
#include "geometry/arearenderstate.h"
#include "geometry/primitivecontour.h"
#include <QByteArray>
#include <QList>

class SliceSource;

namespace kovra {

struct SliceLevels
{
    float opacity = 1;
    float whiteLevel = 1;
};

// Effective opacity and white level of a slice: hidden slices draw nothing;
// the project fader scales opacity (mode 0) or white level (mode 1); deck and
// mixer sources add their own levels.
SliceLevels effectiveLevels(float opacity, float whiteLevel, bool hidden, float fader, int faderMode,
                            const SliceSource *source);

// The source inputs (textures, levels, crossfade weights) and agent id.
void fillSourceInputs(AreaRenderState &record, const SliceSource *source);

// The mask outlines cut into quads (x, y, z floats per vertex, four vertices
// per quad). Inverted outlines are united and replaced by the unit square
// minus the union.
QByteArray tessellateMaskContours(const QList<PrimitiveContour *> &contours);

} // namespace kovra
