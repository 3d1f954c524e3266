#pragma once

#include <QString>

// The folder of the program's log files: "Lumora" in the maker's support folder; empty when that
// folder is unknown. The main program's log and its Bluetooth LE relay program's log both go here.
QString ApplicationLogFolder();
