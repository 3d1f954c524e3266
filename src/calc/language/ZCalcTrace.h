#pragma once

#include <string>

// Diagnostic traces of the calculation language go to the process's error stream, one line each, never
// to the application log. Tests that provoke many errors may turn them off.
void WriteCalcTrace(const std::string& line);
// The printf-style form of WriteCalcTrace.
void CalcTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The console prompt "> " on standard output, written after an empty line.
void WriteCalcPrompt();
// Debugging text of the scanner on standard output, as it is (no line feed added).
void WriteCalcOutput(const char* text);
void SetCalcTraceEnabled(bool on);
