#pragma once
#include "geometry/element.h"
