#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>

class ICalculationProvider;
class ZCalcNode;
class ZCalcNodeList;
class ZNumberFormatter;
struct ZCalcDataInput;
struct ZCalcSymbol;

namespace ZCalculationSupport {
class ICalculationExpression;
}

namespace ZData {
class ICommonCalculationSource;
class IDataSource;
} // namespace ZData

// How the calculations reach the data sources of the repository by id: finding and describing them,
// creating the sources that hold calculation results, binding formulas to them and letting them go.
// Ids the repository does not know are offered to the calculation manager's providers where said.
// Every function answers an unknown id, a null source or a source of another kind neutrally (false,
// null, 0) and keeps no state; all run on the data-engine worker.
namespace ZCalcRepositoryAccess {

// ---- Finding and describing ----
// The first provider, in registration order, for which ask answers true; false when none does or
// there is no calculation manager.
bool AskProviders(const std::function<bool(ICalculationProvider&)>& ask);
ZData::IDataSource* FindDataSource(const QUuid& id);
// The calculation face of a source computed from a formula (kinds 101, 1005, 1007, 1016, 1017).
ZData::ICommonCalculationSource* FindCalculationSource(const QUuid& id);
// Brings a deleted source back and answers it; null when it was not deleted.
ZData::IDataSource* RestoreDataSource(const QUuid& id);
bool UndeleteDataSourceById(const QUuid& id);
// The repository's answer, else the first provider's.
bool GetDataSourceTypeOf(const QUuid& id, int& type);
// A measurement's number of data sets with its source flag (no measurement: 0 with the flag); an
// unknown id asks the providers; 0 and false when nobody knows it.
int GetDataSetCountOf(const QUuid& id, bool& sourceFlag);
// 1 immediate calculation, 2 calculation measurement, 3 model range (each plus 3 with the data-set
// flag); 0 for any other kind and an unknown id.
int GetCalculationResultCode(const QUuid& id, bool dataSetFlag);
// True for a measurement, with whether it is a model range; false for a null source or no measurement.
bool IsModelRangeDataMeasurement(const ZData::IDataSource* source, bool& isModelRange);
bool GetNumberFormatterOf(const QUuid& id, ZNumberFormatter& formatter);
bool FormatValueWithSourceFormat(const QUuid& id, double value, QString& text);
// A value of the source's base unit converted into the unit of that code; false (value untouched) when
// the source or a conversion between the two units is not known.
bool ConvertFromBaseUnit(const QUuid& sourceId, std::int32_t unitCode, double& value);
// Which id a symbol read back from a file belongs to: 1 the given id's source carries the symbol's
// name, else 2 the symbol's own source does, else 0 (also for a null or nameless symbol).
int ChooseDataSourceId(const QUuid& id, const ZCalcSymbol* symbol);

// ---- Calculation data sources ----
// A new source for a formula's results: a calculation measurement (parameter kinds 7 and 9 the
// run-parameter kind, 8 and 10 the trial-parameter kind) for data-set results or creation flag 0x80,
// a model range for creation flag 0x2, else an immediate calculation. With registerSource it is
// added to the repository as RegisterCalculationDataSource does; without, it belongs to the caller.
ZData::IDataSource* CreateCalculationDataSource(const QString& name, int parameterKind, const ZCalcNode* root,
                                                std::uint32_t creationFlags, bool dataSetResult,
                                                bool registerSource);
// Adds the source to the repository and answers its id; an assignment root's target takes the id.
// The null id when the repository does not take the source (another source holds its id); the
// source then stays the caller's.
QUuid RegisterCalculationDataSource(ZData::IDataSource* source, const ZCalcNode* root);
// Binds the formula to a calculation source; a source given a formula without a tree is hidden.
void AttachExpression(ZData::IDataSource* source, ZCalculationSupport::ICalculationExpression* expression);
// Binds the formula to the calculation source of that id, recomputing a calculation measurement when
// asked; null for an unknown id or a source that computes nothing.
ZData::IDataSource* AttachExpressionById(const QUuid& id,
                                         ZCalculationSupport::ICalculationExpression* expression,
                                         bool recalculate);
// The source of id gives up its formula to the formula whose source is otherId, which takes the name
// unless keepName is set.
bool HandOverDataSource(const QUuid& id, const QUuid& otherId, const QString& name, int32_t newType,
                        bool keepName);
// Detaches a calculation source's formula, then deletes the source; the repository's answer.
bool ReleaseDataSource(const QUuid& id, bool keepForUndo);
// The target takes the generic type and unit of the source of fromId when it accepts both.
bool CopyTypeAndUnit(const QUuid& fromId, ZData::IDataSource* target);
bool SetDataSourceLongName(const QUuid& id, const QString& name);
// Tells the subscribers of a calculation source that its formula was recomputed.
bool NotifyCalculationChanged(const QUuid& id);
void StopCalculationThreads(const QUuid& id);
void RecalculateDataSource(const QUuid& id);
void UpdateModelRange(const QUuid& id);
bool PassTesterValue(double value, const QUuid& id);

// Rebuilds the data inputs (owned records) from a formula's reference nodes: one input per distinct
// source, unit and data set; each node is bound to its input's index.
void CollectDataInputs(const ZCalcNodeList& nodes, QList<ZCalcDataInput*>& inputs);

} // namespace ZCalcRepositoryAccess
