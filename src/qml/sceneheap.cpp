/*
 * Adds up the two byte counts of the engine's V4 memory manager, through Qt's private headers; a
 * null engine gives 0.
 */
#include "qml/sceneheap.h"

#include <QJSEngine>
#include <private/qv4engine_p.h>
#include <private/qv4mm_p.h>

std::int64_t sceneHeapBytes(QJSEngine *engine)
{
    QV4::ExecutionEngine *v4 = engine ? engine->handle() : nullptr;
    if (!v4 || !v4->memoryManager)
        return 0;
    return std::int64_t(v4->memoryManager->getUsedMem() + v4->memoryManager->getLargeItemsMem());
}
