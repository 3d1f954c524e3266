/*
 * Writes a calculated measurement to XML and rebuilds it from there. Values held as stored data go
 * out whole, while computed data sets go out as attributes, plus their edit records if they have
 * any. Reading first stops computations and drops the old data sets, then creates new ones from
 * the attribute elements and afterwards from the full ones. Edits read back stay with the data set
 * and are also placed in mPendingTransactions for the recomputation, and saving falls back on that
 * copy when the data set holds none itself.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/xml/XmlAttributes.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/sets/TransactionRecord.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDebug>
#include <QDomElement>

namespace {

// Save and Open share these names, so changing one makes that item unreadable in files already
// written.
const QString kDataGroupAttribute = QStringLiteral("DataGroup");
const QString kIndVarTypeAttribute = QStringLiteral("MeasurementIndVarType");
const QString kDataSetElement = QStringLiteral("DataSet");
const QString kAttributesElement = QStringLiteral("DataSetAttributes");
const QString kTransactionsElement = QStringLiteral("DataSetTransactions");
const QString kCalcDataTypeAttribute = QStringLiteral("CalcDataType");
// Read from the element before a data set exists, because the id decides whether one is created at
// all.
const QString kDataSetIdAttribute = QStringLiteral("DataSetID");

int32_t ReadInt(const QDomElement& element, const QString& name, int32_t fallback)
{
    int value = 0;
    // The fallback replaces whatever a failed read left in value.
    return ReadIntAttribute(element, name, value) ? value : fallback;
}

// The state of a data set that comes with its values: a file without one, or with one this class does
// not know, keeps the values as stored data so that the next save writes them again.
int32_t ReadStoredState(const QDomElement& element)
{
    const int32_t state = ReadInt(element, kCalcDataTypeAttribute, ZCalculationMeasurement::kStoredData);
    // This relies on the known states lying between these two enumerators; a state added outside
    // them would be read as stored data.
    if (state < ZCalculationMeasurement::kComputed || state > ZCalculationMeasurement::kCreatedFromOutside) {
        return ZCalculationMeasurement::kStoredData;
    }
    return state;
}

} // namespace

bool ZCalculationMeasurement::Save(QDomElement& element)
{
    // The data source's items only: a calculated measurement writes its data sets itself.
    bool saved = ZDataSource::Save(element);
    WriteIntAttribute(element, kDataGroupAttribute, mDataGroup);
    WriteIntAttribute(element, kIndVarTypeAttribute, mIndVarType);
    for (const auto& entry : mDataSets) {
        ZDataSet& dataSet = *entry.second;
        // Skipping a data set here does not turn the result false.
        if (!IsStorable(dataSet)) {
            continue;
        }
        // Only the three states tested below write an element; a data set in another state leaves
        // nothing in the file.
        const int32_t state = GetCalcDataType(entry.first);
        if (state == kStoredData) {
            QDomElement child = CreateChildElement(element, kDataSetElement);
            // The call stands before "&& saved" so that this data set is still written after an
            // earlier one failed, while one failure keeps the result false.
            saved = dataSet.Save(child) && saved;
            WriteIntAttribute(child, kCalcDataTypeAttribute, kStoredData);
        } else if (state == kComputed || state == kComputedWithEdits) {
            // Computed values are computed again after opening; only the edits are kept.
            QDomElement child = CreateChildElement(element, kAttributesElement);
            dataSet.SaveAttributes(child);
            if (state == kComputedWithEdits) {
                QDomElement transactions = CreateChildElement(child, kTransactionsElement);
                // Records moved to a pending recomputation are still the data set's edits.
                const TransactionCarrier* pending = nullptr;
                if (!dataSet.HasTransactions() && mPendingTransactions) {
                    const auto found = mPendingTransactions->mTransactions.find(entry.first);
                    if (found != mPendingTransactions->mTransactions.end()) {
                        pending = found->second.get();
                    }
                }
                saved =
                    (pending != nullptr ? ZDataSet::SaveTransactionRecords(transactions, pending->mRecords)
                                        : dataSet.SaveTransactionRecords(transactions)) &&
                    saved;
            }
        }
    }
    SaveSnapshotMaps(element);
    return saved;
}

bool ZCalculationMeasurement::Open(const QDomElement& element)
{
    ZDataSource::Open(element);
    // Read before the loops because the data sets created from attributes take the group in their
    // constructor.
    mDataGroup = ReadInt(element, kDataGroupAttribute, 0);
    mIndVarType = ReadInt(element, kIndVarTypeAttribute, 0);
    // No thread may go on writing into a data set that is about to go.
    RemoveAllComputations();
    DeleteAllDataSets();
    // States and pending edits are keyed by data set id, so old entries would attach to newly
    // opened data sets with the same ids.
    mDataSetStates.clear();
    mPendingTransactions.reset();

    for (QDomElement child = element.firstChildElement(kAttributesElement); !child.isNull();
         child = child.nextSiblingElement(kAttributesElement)) {
        const QUuid id(child.attribute(kDataSetIdAttribute));
        if (id == FixedIds::kAllRunsDataSetID) {
            OpenReservedDataSet(child, true);
            continue;
        }
        if (id == FixedIds::kAllTrialsDataSetID) {
            OpenReservedDataSet(child, false);
            continue;
        }
        // A missing or malformed id attribute also gives a null QUuid and ends up here.
        if (id.isNull()) {
            qDebug() << "ZCalculationMeasurement::Open: data-set attributes without an id left out in"
                     << GetLongName();
            continue;
        }
        auto* dataSet = new ZDataSet(QUuid(), 0, mDataGroup, true, 2,
                                     StorageFactory::CreateStorageCache(1, 0, 1e-9, false, false),
                                     StorageFactory::CreateStorageCache(1, 0, 1e-9, false, false), this);
        dataSet->OpenAttributes(child);
        const QDomElement transactions = child.firstChildElement(kTransactionsElement);
        if (!transactions.isNull()) {
            dataSet->OpenTransactionRecords(transactions);
        }
        RegisterDataSet(dataSet);
        if (dataSet->HasTransactions()) {
            // Kept with the data set too, so that a save before the recomputation still writes them.
            mDataSetStates[id] = kComputedWithEdits;
            if (!mPendingTransactions) {
                // Created with the first edits found, so a null pointer means that no edits are
                // pending, which Save tests for.
                mPendingTransactions = std::make_unique<ZCalcPendingEdits>();
            }
            auto carrier = std::make_unique<TransactionCarrier>();
            if (dataSet->CopyTransactions(*carrier) != DataErrorCode::NoError) {
                qWarning() << "ZCalculationMeasurement::Open: the edits of" << id
                           << "could not be copied; they are moved to the recomputation";
                // After the move the data set reports no transactions, and a save before the
                // recomputation finds the records through mPendingTransactions under the same id.
                dataSet->TakeTransactions(*carrier);
            }
            mPendingTransactions->mTransactions[id] = std::move(carrier);
        }
    }

    for (QDomElement child = element.firstChildElement(kDataSetElement); !child.isNull();
         child = child.nextSiblingElement(kDataSetElement)) {
        auto* dataSet = new ZDataSet(this);
        dataSet->Open(child);
        if (dataSet->GetDataSetID().isNull()) {
            qDebug() << "ZCalculationMeasurement::Open: data set without an id left out in" << GetLongName();
            // Not registered yet, so it has to be deleted here.
            delete dataSet;
            continue;
        }
        mDataSetStates[dataSet->GetDataSetID()] = ReadStoredState(child);
        RegisterDataSet(dataSet);
    }
    OpenSnapshotMaps(element);
    return true;
}

void ZCalculationMeasurement::OpenReservedDataSet(const QDomElement&, bool) {}
