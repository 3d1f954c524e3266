#pragma once

#include "core/json/Json.h"

#include <QDomElement>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class IQRVConversionHelper;

// A converter of an older experiment package: the workbook manager hands it each section element
// of the experiment XML it writes, once each, in the order declared here.
class IExperimentFileImport
{
public:
    virtual ~IExperimentFileImport() = default;
    virtual void WriteHeader(QDomElement& header) = 0;
    virtual void WriteHardware(QDomElement& hardware) = 0;
    virtual void WriteDataRepository(QDomElement& repository) = 0;
    virtual void WriteCalculationManager(QDomElement& calculations) = 0;
    virtual void WriteExperimentControl(QDomElement& control) = 0;
    virtual void WriteWorkbook(QDomElement& workbook) = 0;
    // Called once the experiment XML is on disk: files the converter read and may now delete go
    // here, so a conversion that fails on the way keeps every file of the package.
    virtual void OnWritten() {}
    // A further text of the converter about the import; empty unless a converter has one.
    virtual QString GetExtraText() const { return QString(); }
};

// Makes the converter of an older package: the JSON value it fills, the helper it reads the
// package through and the program version the page passed. Registered by the importer at start-up;
// until one is, older packages are refused.
using ExperimentFileImportMaker = std::function<std::unique_ptr<IExperimentFileImport>(
    JsonValue& state, IQRVConversionHelper& helper, const std::string& appVersion)>;

void SetExperimentFileImportMaker(ExperimentFileImportMaker maker);
ExperimentFileImportMaker GetExperimentFileImportMaker();
