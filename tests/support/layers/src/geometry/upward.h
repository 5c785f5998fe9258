#pragma once
#include "sources/areasource.h"
