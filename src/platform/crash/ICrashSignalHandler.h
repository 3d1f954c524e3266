#pragma once

#include <QByteArray>
#include <QString>

// Where and what a crash handler writes when the process crashes. Every path is decided in
// advance: at crash time the handler only copies bytes and renames files.
struct CrashHandlerSetup
{
    QByteArray reportHeader;          // text that opens the report (identity and annotations)
    QString reportTempPath;           // the report while it is written
    QString reportPath;               // the completed report; it appears only when fully written
    QString attachmentSourcePath;     // file whose end is copied along; may be empty
    QString attachmentTempPath;       // the copy while it is written
    QString attachmentPath;           // the completed copy, renamed before the report completes
    qint64 attachmentLimit = 1 << 20; // at most this many bytes, taken from the end of the file
};

// Catches the fatal signals of this process and writes one report for the first of them, then
// lets the process end as it would have.
class ICrashSignalHandler
{
public:
    virtual ~ICrashSignalHandler() = default;
    // False when the handler could not be installed; a second call replaces the setup.
    virtual bool Install(const CrashHandlerSetup& setup) = 0;
};

// This system's handler; process-wide, never null.
ICrashSignalHandler& GetSystemCrashSignalHandler();
