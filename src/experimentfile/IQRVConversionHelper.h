#pragma once

#include "core/json/Json.h"

#include <string>

// What the converters of older experiment files reach of the workbook they write into: its folders,
// its JSON files and the code maps. The workbook manager implements it; converters hold a plain
// pointer and never own it.
class IQRVConversionHelper
{
public:
    virtual int GetHelperKind() = 0;
    virtual std::string GetConfigFolder() const = 0;
    virtual std::string GetHtmlFolder() const = 0;
    virtual std::string GetDataFolder() const = 0;
    virtual std::string GetImagesFolder() const = 0;
    virtual std::string GetRunNameFormat() = 0;
    virtual std::string GetNoMeasurementName() = 0;
    virtual bool ReadExperimentJSON(JsonValue& out) = 0;
    virtual bool DeleteExperimentJSON() = 0;
    virtual bool ReadTableOfContents(JsonValue& out) = 0;
    virtual bool ReadPageJSON(const std::string& fileName, JsonValue& out) = 0;
    virtual bool WritePageJSON(const std::string& fileName, const JsonValue& page) = 0;
    virtual int MapUnitId(int unitId) = 0;
    virtual int MapStandardMeasurementId(int measurementId) = 0;

protected:
    ~IQRVConversionHelper() = default;
};
