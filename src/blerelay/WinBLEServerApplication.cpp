/*
 * Sets up the relay process and takes it down in reverse. The constructor opens the log, sets the
 * names and derives the folders from them, then creates the radio and a server whose scanner
 * refers to that radio. A termination request ends the event loop, after which the destructor
 * closes the links.
 */
#include "blerelay/WinBLEServerApplication.h"

#include "blerelay/WinBLEScanner.h"
#include "blerelay/WinBLEServer.h"
#include "blerelay/WinBLEServerLog.h"
#include "core/settings/ApplicationPaths.h"
#include "platform/bluetooth/IBleRadio.h"
#include "platform/process/TerminationRequestWatcher.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

WinBLEServerApplication::WinBLEServerApplication(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    // First, so that every later message lands beside the main program's log.
    const QString logFolder = WinBLEServerLog::Folder();
    if (!WinBLEServerLog::Open(logFolder)) {
        qWarning().noquote() << "The Bluetooth LE relay cannot write its log in" << logFolder;
    }
    qInfo() << "LumoraWinBLEServer_x64 started, process" << applicationPid();

    setOrganizationDomain(QStringLiteral("example.korvo-scientific"));
    setOrganizationName(QStringLiteral("KORVO scientific"));
    setApplicationName(QStringLiteral("KORVO Meridane"));
    SetApplicationName(QStringLiteral("Meridane"));

    // Made just for its file name, whose folder becomes the common path; the organization and
    // application names must be set before.
    const QSettings settings(QSettings::IniFormat, QSettings::SystemScope, organizationName(),
                             applicationName());
    SetCommonAppPath(QFileInfo(settings.fileName()).absoluteDir());
    const QString resources = applicationDirPath() + QStringLiteral("/Resources");
    SetResourcePath(QDir(resources));
    SetCommonResourcePath(resources);

    // Terminated by the main program: close the links in order so the radio lets the devices go.
    mTermination = std::make_unique<TerminationRequestWatcher>();
    // Ends exec; the actual closing happens in the destructor.
    QObject::connect(mTermination.get(), &TerminationRequestWatcher::terminationRequested, this,
                     [](int) { QCoreApplication::quit(); });

    mRadio = CreateSystemBleRadio();
    mServer = std::make_unique<WinBLEServer>(std::make_unique<WinBLEScanner>(*mRadio));
}

WinBLEServerApplication::~WinBLEServerApplication()
{
    // The scanner inside the server holds a reference to the radio, so the server goes first.
    mServer.reset();
    mRadio.reset();
    qInfo() << "LumoraWinBLEServer_x64 ends";
    // Last, so that messages from the teardown still reach the file.
    WinBLEServerLog::Close();
}
