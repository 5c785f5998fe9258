// Anchor so the geometry library always has a translation unit.
namespace kovra::geometry {
int geometryLibraryAnchor() { return 0; }
}
