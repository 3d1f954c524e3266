#pragma once

#include <string>

// Receives the result of a file dialog opened through the file adapter.
class FileAdapterDelegate
{
public:
    virtual ~FileAdapterDelegate() = default;
    // The chosen path, empty when nothing was chosen or the choice could not be prepared.
    virtual void OnFilePicked(const std::string& path) {}
};
