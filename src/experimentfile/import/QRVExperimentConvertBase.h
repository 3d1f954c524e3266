#pragma once

#include "core/json/Json.h"
#include "experimentfile/import/ImportCalcParser.h"
#include "experimentfile/import/ImportDataSet.h"
#include "experimentfile/import/ImportDataSource.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

class IQRVConversionHelper;

// What the converters of older experiment files share: the Header texts, the private calculation parser,
// factories of the ImportHelper records, old time units and page-JSON measurement descriptions.
// A converter derives from this first and from IExperimentFileImport second, and forwards that
// interface's WriteHeader here and its WriteCalculationManager to WriteCalculationContainer (the two
// WriteHeader have one signature: the converter's own override serves both).
class QRVExperimentConvertBase
{
public:
    QRVExperimentConvertBase(IQRVConversionHelper* helper, const QString& version);
    virtual ~QRVExperimentConvertBase();
    QRVExperimentConvertBase(const QRVExperimentConvertBase&) = delete;
    QRVExperimentConvertBase& operator=(const QRVExperimentConvertBase&) = delete;

    virtual QString GetSourceFormatLabel() const;
    virtual QString GetVersionText() const;
    // Kind 100 an experimental constant, 101 an immediate calculation, any other a plain source; base
    // unit from the unit's group, visible.
    virtual std::unique_ptr<ImportHelper::DataSource>
    CreateDataSource(int32_t kind, const QString& name, int32_t genericType, int32_t unit, const QUuid& euid);
    // Kind 1001 a typed-in column tracking runs (text when textColumn), 1007 a calculation of data
    // group 1, any other a plain measurement; fields as CreateDataSource sets them.
    virtual std::unique_ptr<ImportHelper::DataMeasurement>
    CreateMeasurement(int32_t kind, const QString& name, int32_t genericType, int32_t unit, bool textColumn,
                      const QUuid& euid);
    // Interval x values when useInterval and the period is finite and > 0, else value-cache ones; id,
    // group number and name from the run.
    virtual std::unique_ptr<ImportHelper::DataSet> CreateDataSet(int32_t kind, bool useInterval,
                                                                 double period, const QUuid& runId,
                                                                 int32_t runNumber, const QString& runName);
    // A span in an old time unit (256 s, 257 min, 258 h, 259 d, 260 ms, 261 us) in seconds, with the
    // native code of that unit in unit; any other old code gives 1.0 and 256.
    virtual double ConvertTimeUnit(double value, int32_t oldCode, int32_t& unit) const;
    // Sets "measurementEUID", "measurementName", "unitName" and "unitType" of object (made an object
    // first when it is not one); true.
    virtual bool FillMeasurementJson(JsonValue& object, const QUuid& euid, const QString& name,
                                     int32_t unitType, const QString& unitName) const;
    // See ImportCalcParser::ParseExpression.
    virtual bool ParseExpression(const QString& text, int32_t angleSetting, int32_t secondSetting,
                                 const QUuid& existingId, QUuid& newId);
    // "Version", and "Language" when there is a language text.
    virtual void WriteHeader(QDomElement& header);
    // The private container as the section's "Container" child.
    virtual void WriteCalculationContainer(QDomElement& calculations);

    // Lets the converter's formulas name an imported data source ("[name]").
    bool AddDataSourceSymbol(const QString& name, const QUuid& id);
    QString GetLanguage() const { return mLanguage; }
    IQRVConversionHelper* GetHelper() const { return mHelper; }
    ImportHelper::ImportCalcParser& GetCalcParser() { return mCalc; }

protected:
    void SetVersionText(const QString& version) { mVersion = version; }
    void SetSourceFormatLabel(const QString& label) { mSourceFormatLabel = label; }
    void SetLanguage(const QString& language) { mLanguage = language; }

private:
    // Not owned.
    IQRVConversionHelper* mHelper;
    QString mVersion;
    QString mSourceFormatLabel;
    QString mLanguage;
    ImportHelper::ImportCalcParser mCalc;
};
