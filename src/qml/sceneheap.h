#pragma once
#include <cstdint>

class QJSEngine;

// What the scripts of an engine hold on its JavaScript heap, in bytes: its
// used cells and its large items (arrays, strings). Main thread only.
std::int64_t sceneHeapBytes(QJSEngine *engine);
