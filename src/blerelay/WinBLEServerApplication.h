#pragma once

#include <QCoreApplication>

#include <memory>

class IBleRadio;
class WinBLEServer;
class TerminationRequestWatcher;

// The relay program: its log, names and folders, then the radio and the server over the radio's
// scanner. It has no window and ends when the main program terminates it.
class WinBLEServerApplication : public QCoreApplication
{
public:
    WinBLEServerApplication(int& argc, char** argv);
    ~WinBLEServerApplication() override;

private:
    std::unique_ptr<TerminationRequestWatcher> mTermination;
    std::unique_ptr<IBleRadio> mRadio;
    // Goes before the radio: its devices hold the radio's links.
    std::unique_ptr<WinBLEServer> mServer;
};
