#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
