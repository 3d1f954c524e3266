#pragma once

// Error traces of the calculation language: printf-style lines on the standard error stream. Tests
// that provoke many errors may turn them off.
void CalcTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetCalcTraceEnabled(bool on);
