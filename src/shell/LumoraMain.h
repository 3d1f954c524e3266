#pragma once

// The program: brings the process up in order (log, crash reports, banner, application object,
// settings, software update, single-instance check, command line, main window), runs the event loop
// and writes the shutdown banner. Returns the exit code.
int RunLumora(int argc, char** argv);
