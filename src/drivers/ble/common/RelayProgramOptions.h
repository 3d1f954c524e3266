#pragma once

// The command line on which the main program starts the relay program: this option, then the
// folder of the main program's log, where the relay writes its own.
inline constexpr const char kRelayLogFolderOption[] = "--log-folder";
