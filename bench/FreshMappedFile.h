#pragma once

// A memcpy peer's memory: a new file of the staging "data" folder, reserved and mapped whole, so that
// the peer writes into the same kind of fresh pages as a cache does, without the cache's growth.
#include "core/settings/ApplicationPaths.h"
#include "platform/mapping/IMappedFile.h"

#include <QFile>

#include <memory>

class FreshFile
{
public:
    FreshFile() = default;
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;
    ~FreshFile() { Close(); }
    // The view of a new file of size bytes, or null when it cannot be made.
    uint8_t* Open(size_t size)
    {
        static int sCounter = 0;
        Close();
        mPath = GetExperimentStagingSubfolder(kStagingData)
                    .filePath(QStringLiteral("peer%1.bin").arg(++sCounter));
        mFile = CreateMappedFile();
        if (mFile->Create(mPath) != 0 || mFile->Reserve(size) != 0 || mFile->Map(size) != 0) {
            return nullptr;
        }
        return mFile->GetView();
    }
    // The view of the file made last, or null.
    uint8_t* View() const { return mFile ? mFile->GetView() : nullptr; }
    void Close()
    {
        if (mFile) {
            mFile->Close();
            QFile::remove(mPath);
            mFile.reset();
        }
    }

private:
    std::unique_ptr<IMappedFile> mFile;
    QString mPath;
};
