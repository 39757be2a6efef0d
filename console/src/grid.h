// The screen grid is public: see console/grid.h.
#pragma once

#include "console/grid.h"
