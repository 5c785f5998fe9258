#include "sources/areasource.h"
#include "geometry/upward.h"
