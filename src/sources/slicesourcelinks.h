#pragma once

namespace kovra {

// Gives the geometry its links to the sources and the factory (once; every
// source and factory calls it when made).
void installSliceSourceLinks();

} // namespace kovra
