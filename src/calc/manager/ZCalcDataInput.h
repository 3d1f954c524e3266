#pragma once

// The data input record lives with the data interfaces, which the calculated measurement reads it through.
#include "data/api/ZCalcDataInput.h"
