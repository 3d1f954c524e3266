#pragma once

// Whether a wireless radiation counter beeps on each count: a process-wide preference of the page,
// true at program start, applied to a counter when it connects. Safe from any thread.
bool GetGMCounterBeepsEnabled();
void SetGMCounterBeepsEnabled(bool enabled);
