#pragma once

#include "files/FileAdapter.h"

#include <string>
#include <vector>

// Receives the file manager's results that arrive after the call that asked for them: the file
// dialog's choice and the outcome of copies to and from content addresses.
class FileManagerDelegate
{
public:
    virtual ~FileManagerDelegate() = default;
    // Empty when the dialog was cancelled.
    virtual void OnFilePicked(const std::string& path) {}
    virtual void OnExperimentFileReady(const std::string& path, bool isBundledExperiment, int errorCode) {}
    virtual void OnCopiedToContentUri(int errorCode) {}
    virtual void OnCopiedFromContentUri(const std::string& path, int errorCode) {}
    virtual void OnFolderContents(const std::vector<FolderRecord>& entries) {}
    virtual void OnEmailResponse(const std::string& jsonText) {}
};
