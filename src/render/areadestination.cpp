/*
 * Stores the context pointer and type number it is given, without owning the context.
 */
#include "render/areadestination.h"

AreaDestination::AreaDestination(WorkContext *context, int type) : m_workContext(context), m_type(type) {}

AreaDestination::~AreaDestination() = default;
