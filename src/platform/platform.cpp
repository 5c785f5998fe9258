// Anchor so the platform library always has a translation unit.
namespace kovra::platform {
int platformLibraryAnchor() { return 0; }
}
