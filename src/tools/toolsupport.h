#pragma once
// Small helpers the tool agents share.
#include "geometry/area.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"

#include <QPointF>
#include <cmath>

namespace kovra::tools {

// What the render thread walks (mask lists, processor chains) changes
// under this mutex.
inline QMutex *renderMutexOf(ToolsController *controller)
{
    WorkContext *context = controller ? controller->workContext() : nullptr;
    return context ? context->renderMutex() : nullptr;
}

inline Area *asSlice(Element *element)
{
    return element && element->isKind(KindSlice) ? static_cast<Area *>(element) : nullptr;
}

inline bool isFinite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace kovra::tools
