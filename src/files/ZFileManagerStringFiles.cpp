#include "files/ZFileManagerStringFiles.h"

#include "files/FileManager.h"

std::string ZFileManagerStringFiles::GetLocaleFilePath()
{
    return FileManager::getLocaleFilePath(std::string());
}

std::string ZFileManagerStringFiles::GetBundleResourcesPath()
{
    return FileManager::getBundleResourcesPath();
}

bool ZFileManagerStringFiles::Exists(const std::string& path)
{
    return FileManager::exists(path);
}

std::string ZFileManagerStringFiles::ReadTextFile(const std::string& path)
{
    return FileManager::readTextFile(path);
}

void ZFileManagerStringFiles::Install()
{
    static ZFileManagerStringFiles files;
    ZLocalizedStrings::InstallFiles(&files);
}
