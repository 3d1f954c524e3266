#pragma once

#include "shell/update/VersionNumber.h"
#include "shell/update/ZUpdateManager.h"

#include <QStringList>
#include <QUrl>

#include <functional>

// Root of the maker's update service; a deployment value.
extern const char* const kDefaultSoftwareUpdateBaseAddress;

// The metadata address: the value of the first argument that contains "request-update-url" directly
// followed by "=" (with "/" appended when missing), else the default base, then "SoftwareUpdates.xml".
QUrl ComposeUpdateMetadataAddress(const QStringList& arguments, const QString& defaultBase);

// The program's update services: downloads go to the maker's support folder, and download results
// are handled on the data-engine worker, which serves the page's update requests.
ZUpdateManager::Services ProgramUpdateServices();

// Start-up's software-update step. updatesDisabled reads the machine-wide setting
// "Application/DisableSoftwareUpdates"; when it says true there is no update manager at all.
// Returns whether the manager was created.
bool InitializeSoftwareUpdates(const std::function<bool()>& updatesDisabled, const QStringList& arguments,
                               const VersionNumber& programVersion, const QString& programPath,
                               const ZUpdateManager::Services& services);
