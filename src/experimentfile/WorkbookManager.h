#pragma once

#include "core/json/Json.h"

#include <QDomDocument>
#include <QString>
#include <QUuid>

#include <atomic>
#include <string>

// One session's workbook: its working folder in the support area (the unpacked experiment file),
// opening a stored experiment file into the engine, writing the experiment XML and saving the folder
// back as a zip, the page files and the version file. Used on the data-engine worker; only the
// export-cancel flag is written from elsewhere.
class WorkbookManager
{
public:
    // The workbook file version this program writes, and the oldest that needs no conversion.
    static constexpr const char* kFileVersion = "2.2";
    static constexpr const char* kConversionThreshold = "2.0";

    explicit WorkbookManager(const QString& sessionId);

    // A session id may name a folder only when it cannot leave the support area: empty, or a name
    // with no separator of either kind, no "..", no control character.
    static bool IsSafeSessionId(const std::string& sessionId);

    const std::string& GetSessionId() const { return mSessionId; }
    // S, the session folder; W = S + "/korvo/workbook"; W + "/EPUB/config" (no trailing "/").
    const std::string& GetSessionFolder() const { return mSessionFolder; }
    const std::string& GetWorkbookFolder() const { return mWorkbookFolder; }
    std::string GetConfigFolder() const;
    std::string GetHtmlFolder() const;
    std::string GetImagesFolder() const;
    std::string GetDataFolder() const;

    // Opening and saving.
    bool openExperiment(const std::string& filePath, const std::string& appVersion);
    bool completeQRV2Conversion(const std::string& filePath, const std::string& appVersion);
    bool clearWorkingFolder();
    bool copyWorkingFolderToSession(const std::string& sessionId, bool clearAssessment);
    bool saveExperiment(const std::string& filePath, bool clearAssessment, const std::string& appVersion);
    std::string getFirstPageImage(const std::string& filePath);

    // The experiment XML, C + "main.xml".
    bool loadExperimentXml();
    bool reloadExperimentXml(bool persistDataFiles);
    bool updateExperimentXml();

    // Version file, C + "/versionInfo.json".
    // 0 equal, 1 when other is older than current, -1 when it is newer.
    static int compareVersions(const std::string& current, const std::string& other);
    int testFileVersion(const std::string& filePath, std::string& curVersion, std::string& fileVersion);
    bool validateExperimentForSharedSession(const std::string& experimentName);
    bool readVersionInfo(JsonValue& info) const;
    bool updateVersionInfo(const std::string& appVersion);

    // Pages.
    bool buildPage(const JsonValue& params);
    bool buildPageJson() { return true; }
    bool addWorkbookPage(int pageNumber, const std::string& fileName, const std::string& pageJson,
                         const std::string& pageHtml, bool ownsDashboard, bool needsConversion,
                         const std::string& appVersion);
    bool notifyHotSpotsAddedToPage(unsigned pageNumber, int numHotSpots, bool ownsDashboard);
    bool deleteWorkbookPage(int pageNumber);

    // Session notifications and export.
    QUuid getSenseAndControlEUID() const;
    void onWorkbookInitialized() {}
    void closeWorkbook() {}
    void setPageLoading(bool loading) { mPageLoading = loading; }
    bool IsPageLoading() const { return mPageLoading; }
    bool exportData(const std::string& filePath);
    void cancelExportData() { mExportCancelRequested = true; }
    bool IsExportCancelRequested() const { return mExportCancelRequested; }

private:
    // Makes C the engine's staging folder, with its "data", "images", "videos" and "sprites".
    void useAsStagingFolder() const;
    // The version file of another experiment file, extracted into S + "/korvo/versionTest/"; false
    // when it cannot be extracted or read as a JSON object.
    bool readArchivedVersionInfo(const std::string& filePath, JsonValue& info);
    bool writeMainXml(const QDomDocument& document);
    std::string tocPath() const;

    std::string mSessionId;
    std::string mSessionFolder;
    std::string mWorkbookFolder;
    bool mPageLoading = false;
    std::atomic<bool> mExportCancelRequested{false};
};

// The session's manager from the process-wide map, created on first use and kept until the process
// ends; null only for a session id that IsSafeSessionId refuses. Any thread.
WorkbookManager* GetWorkbookManagerForSession(const QString& sessionId);
