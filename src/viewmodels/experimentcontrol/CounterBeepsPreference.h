#pragma once

// Whether a wireless radiation counter beeps on each count, read from the page's preference through
// the reader the program installs at engine start. Without a reader counters beep, as they start.
using CounterBeepsReader = bool (*)();
void SetCounterBeepsReader(CounterBeepsReader reader);
bool CounterBeepsEnabled();
