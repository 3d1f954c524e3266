#pragma once

#include <string>

// Diagnostic traces of the calculation language go to the process's error stream, one line each, never
// to the application log.
void WriteCalcTrace(const std::string& line);
