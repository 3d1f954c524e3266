#pragma once

#include "calc/language/ZCalcAnalysisServices.h"

// Semantic analysis answered from the process-wide data repository and the calculation providers; a
// model range's flags come from the formula bound to its measurement.
const ZCalcAnalysisServices& RepositoryAnalysisServices();
