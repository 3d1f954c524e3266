#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The process's command line as main received it (the program path first), kept before the
// application object may add or consume arguments.
void SetProcessArguments(const QStringList& arguments);
QStringList ProcessArguments();

// Joins the arguments with "|" into the argument string the page asks for, sets the web engine's
// debugging port from a "DebuggingPort=<port>" argument and starts the inspector for
// "StartInspector". Logs "Command line args: " and the string; always true.
bool ProcessCommandLine(const QStringList& arguments);
// The "|"-joined argument string; empty until the command line was processed.
QString CommandLineArgumentString();

// True when one of the arguments after the program path equals "openGLfix" in any case.
bool HasOpenGLFixArgument(int argc, char** argv);

// The preference "HardwareAccelEnabled" of that preferences file: its boolean value, or true when
// the file, the member or its boolean value is missing.
bool ReadHardwareAccelPreference(const std::string& preferencesPath);

// The arguments the application object is made with: a copy of argv, with "--disable-gpu" added
// when hardware acceleration is off, and a closing null entry.
std::vector<char*> ApplicationArguments(int argc, char** argv, bool hardwareAcceleration);
