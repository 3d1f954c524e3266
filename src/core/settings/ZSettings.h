#pragma once

#include <QSettings>

#include <atomic>

// The program's INI settings for one scope, for the organisation of the application object and the
// application name of the path services ("Lumora"). Per-user settings may live in an external
// folder that ChooseSettingsFile picks once at start-up.
class ZSettings : public QSettings
{
public:
    explicit ZSettings(QSettings::Scope scope);
    ~ZSettings() override;
};

// Decides where the per-user settings live: the default file, or the external file that it names
// ("UseExternalIni", "ExternalIniPath"). Only the first call of a chooser does anything.
class ZSettingsFileChooser
{
public:
    void Choose();

private:
    std::atomic<bool> mDone{false};
};

// The process's choice; called by start-up after the application object exists.
void ChooseSettingsFile();
