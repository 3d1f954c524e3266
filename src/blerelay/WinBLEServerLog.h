#pragma once

#include <QString>

// The relay program's log: every message as one line in "LumoraWinBLEServerLog.Txt", in the main
// program's log folder, and on the error stream.
class WinBLEServerLog
{
public:
    static constexpr const char* kFileName = "LumoraWinBLEServerLog.Txt";

    // The main program's log folder; empty when there is none.
    static QString Folder();
    // Starts the file afresh (making the folder) and takes over Qt's messages. False when the file
    // cannot be opened: messages then reach the error stream only.
    static bool Open(const QString& folder);
    // Gives Qt's messages back and closes the file.
    static void Close();
};
