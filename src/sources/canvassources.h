#pragma once

namespace kovra {
// Gives the canvas what it asks of sources and of the context's factory;
// once per process, the first factory does it.
void installCanvasSources();
} // namespace kovra
