/*
 * Replaces the storage and the experiment that a page upgrade reads from, so that tests need no
 * files. A test fills the public maps directly; the upgrade then gets pages and unit codes through
 * InMemoryPagesHelper, and measurements and runs through FixedMeasurementLookup, which hands out
 * ListedPoints. A search that finds nothing answers false or a null pointer and leaves its output
 * argument untouched. The maps are not checked against each other, and largestRun is not derived
 * from runs but set by hand.
 */
#pragma once

#include "experimentfile/IQRVConversionHelper.h"
#include "experimentfile/import/QRV2PageUpgrade.h"

#include <QUuid>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Pages kept in memory behind the conversion helper; the folders and the experiment are empty.
class InMemoryPagesHelper : public IQRVConversionHelper
{
public:
    static constexpr int kCustomUnitId = 99;

    int GetHelperKind() override { return 7; }
    std::string GetConfigFolder() const override { return {}; }
    std::string GetHtmlFolder() const override { return {}; }
    std::string GetDataFolder() const override { return {}; }
    std::string GetImagesFolder() const override { return {}; }
    std::string GetRunNameFormat() override { return "Run %1"; }
    std::string GetNoMeasurementName() override { return "None"; }
    bool ReadExperimentJSON(JsonValue&) override { return false; }
    bool DeleteExperimentJSON() override { return false; }
    bool ReadTableOfContents(JsonValue&) override { return false; }
    bool ReadPageJSON(const std::string& fileName, JsonValue& out) override
    {
        const auto found = pages.find(fileName);
        if (found == pages.end()) {
            return false;
        }
        out = found->second;
        return true;
    }
    bool WritePageJSON(const std::string& fileName, const JsonValue& page) override
    {
        // A refused write leaves the stored page and the count as they were, so writes counts only
        // pages that were stored.
        if (refuseWrites) {
            return false;
        }
        pages[fileName] = page;
        ++writes;
        return true;
    }
    // Unit id u is engine code 0x100 + u; kCustomUnitId is the custom unit; no unit is 0.
    int MapUnitId(int unitId) override
    {
        // The custom unit is tested first because 99 also lies within 0 to 0xff and would
        // otherwise become 0x163. Unit 1 gives 0x101, which is 257; -1 and 256 give 0.
        return unitId == kCustomUnitId ? 0x8000 : unitId < 0 || unitId > 0xff ? 0 : 0x100 + unitId;
    }
    int MapStandardMeasurementId(int measurementId) override { return measurementId; }

    std::map<std::string, JsonValue> pages;
    int writes = 0;
    bool refuseWrites = false;
};

// Points of one run as a plain list.
class ListedPoints : public IQRV2PointSet
{
public:
    // Needed by the map of runs: runs[key] = points first creates an empty entry.
    ListedPoints() = default;
    explicit ListedPoints(std::vector<std::pair<double, double>> points) : mPoints(std::move(points)) {}

    int64_t GetCount() const override { return static_cast<int64_t>(mPoints.size()); }
    void GetPoint(int64_t k, double& x, double& y) const override
    {
        // at() throws std::out_of_range for a k past the end, and for a negative k too, since the
        // cast turns it into a huge index.
        x = mPoints.at(static_cast<size_t>(k)).first;
        y = mPoints.at(static_cast<size_t>(k)).second;
    }

    std::vector<std::pair<double, double>> mPoints;
};

// Measurements and runs fixed by the test; unit names are "u" + the code.
class FixedMeasurementLookup : public IQRV2MeasurementLookup
{
public:
    bool FindMeasurement(int index, QRV2MeasurementInfo& info) override
    {
        const auto found = measurements.find(index);
        if (found == measurements.end()) {
            return false;
        }
        info = found->second;
        return true;
    }
    const IQRV2PointSet* FindRunDataSet(const QUuid& measurementId, int runNumber) override
    {
        const auto found = runs.find({measurementId, runNumber});
        // The pointer refers to the entry inside the map, which keeps ownership; it holds until
        // that run is erased or the lookup is destroyed.
        return found == runs.end() ? nullptr : &found->second;
    }
    int GetLargestRunNumber() override { return largestRun; }
    QString GetUnitName(int unitCode) override { return QStringLiteral("u%1").arg(unitCode); }

    std::map<int, QRV2MeasurementInfo> measurements;
    std::map<std::pair<QUuid, int>, ListedPoints> runs;
    int largestRun = 0;
};
