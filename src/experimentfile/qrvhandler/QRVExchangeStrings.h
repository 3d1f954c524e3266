#pragma once

#include <string>

// The page's label texts for the generic measurement 5 and the unit codes it shows without the
// engine: each a JSON object of code to name, as text. Names are escaped, so any name stays valid JSON.
std::string ComposeMeasurementStrings();
std::string ComposeUnitStrings();
