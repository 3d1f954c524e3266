/*
 * Keeps bound symbol records for data sources, so that formulas can name a source as "[name]", and
 * carries changes of the sources into the calculation scopes. mSymbols finds a record by bracketed
 * name, mBySourceId by source id; when two sources share a name, one is in the table and the other
 * only in the map. Repository and source events enter through the handlers, which bind, rename or
 * take out records and tell the scopes. Records removed with undo wait in mDeleted and replaced
 * ones in mRetired, because formulas may still point to them.
 */
#include "calc/manager/ZCalcDataSourceManager.h"

#include "calc/ICalculationProvider.h"
#include "calc/ICalcManagerServices.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSummary.h"

#include <QDebug>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr int kFirstMeasurementType = 1000;
constexpr int kLastMeasurementType = 1017;
constexpr int kConstantType = 100;
constexpr int kImmediateCalculationType = 101;
constexpr int kSummarySourceNode = 11;
// Scope kind of the data-source records themselves.
constexpr int kDataSourceScopeKind = 4;
// Data sets of every kind.
constexpr int kAllDataSets = 13;

// Both ends belong to the range: 1000 and 1017 are measurements, 1018 is not.
bool IsMeasurementType(int type)
{
    return type >= kFirstMeasurementType && type <= kLastMeasurementType;
}

// A measurement type without a case of its own, such as 1003, becomes kSymbolOtherMeasurement; a
// type outside the range, such as 100 or 101, becomes a constant.
std::uint32_t SymbolKindOf(int type)
{
    switch (type) {
    case 1000:
        return kSymbolSensorMeasurement;
    case 1001:
        return kSymbolUserDataMeasurement;
    case 1002:
        return kSymbolTimeMeasurement;
    case 1005:
        return kSymbolModelRangeMeasurement;
    case 1007:
        return kSymbolCalculationMeasurement;
    case 1014:
    case 1016:
        return kSymbolRunParameter;
    case 1015:
    case 1017:
        return kSymbolTrialParameter;
    default:
        return IsMeasurementType(type) ? kSymbolOtherMeasurement : kSymbolConstant;
    }
}

// A source called Speed is entered as "[Speed]", which keeps it apart from a scope's own symbol
// Speed; the two are joined through mLink instead.
std::string Bracketed(const QString& name)
{
    return "[" + name.toUtf8().toStdString() + "]";
}

// A symbol holds one real number, so an imaginary result is stored as NaN rather than as a
// misleading real value.
double ValueOf(const ZStoredValue& value)
{
    return value.GetState() == ZStoredValue::StateImaginary ? std::numeric_limits<double>::quiet_NaN()
                                                            : value.GetValue();
}

// Also used on a record that is already in use: it refreshes kind, id and value but leaves name,
// link and reference list as they are.
void MakeBound(ZCalcSymbol* record, std::uint32_t kind, const QUuid& id, double value)
{
    record->mKind = kind;
    record->mScopeKind = kDataSourceScopeKind;
    record->mSourceId = id;
    record->mBound = true;
    record->mValue = value;
}

// Copies what identifies a symbol. A definition the source owns stays with it: a tree has one owner.
void CopyFields(ZCalcSymbol* to, const ZCalcSymbol* from)
{
    to->mKind = from->mKind;
    to->mScopeKind = from->mScopeKind;
    to->mValue = from->mValue;
    to->mBound = from->mBound;
    if (from->mBound)
        to->mBody = from->mBody;
    to->mSourceId = from->mSourceId;
    // The link is copied in one direction only. The partner still points back to from until the
    // caller uses Link or redirects it, as RenameSymbol does.
    to->mLink = from->mLink;
}

// Dissolves the record's link from both ends. A record taken out for good keeps no partner that points to
// it, so freeing it later touches no live symbol.
void Unlink(ZCalcSymbol* record)
{
    // The partner is cleared only if it still points back here. After a rename it may already
    // belong to the new record, and that link must survive.
    if (record->mLink != nullptr && record->mLink->mLink == record)
        record->mLink->mLink = nullptr;
    record->mLink = nullptr;
}

// Sets both ends at once. Former partners of a and b are not told, and with a null b only a's own
// side is cleared.
void Link(ZCalcSymbol* a, ZCalcSymbol* b)
{
    a->mLink = b;
    if (b != nullptr)
        b->mLink = a;
}

// Takes the first cell of symbol out of owner's reference list; whether there was one.
bool TakeReference(ZCalcSymbol* owner, const ZCalcSymbol* symbol)
{
    // Walking the address of each pointer lets the head and an inner cell be taken out by the same
    // assignment.
    for (ZCalcReferenceCell** cell = &owner->mReferences; *cell != nullptr; cell = &(*cell)->mNext) {
        if ((*cell)->mSymbol == symbol) {
            ZCalcReferenceCell* found = *cell;
            *cell = found->mNext;
            // The cell is cut from its successors first, so that only this one is handed over for
            // freeing and not the rest of the owner's list.
            found->mNext = nullptr;
            FreeReferenceList(found);
            return true;
        }
    }
    return false;
}

void PrependReference(ZCalcSymbol* owner, ZCalcSymbol* symbol)
{
    auto* cell = new ZCalcReferenceCell;
    cell->mSymbol = symbol;
    cell->mNext = owner->mReferences;
    owner->mReferences = cell;
}

// Looks at the owner's own list only; a dependency through a third symbol is not found.
bool References(const ZCalcSymbol* owner, const ZCalcSymbol* symbol)
{
    for (const ZCalcReferenceCell* cell = owner->mReferences; cell != nullptr; cell = cell->mNext) {
        if (cell->mSymbol == symbol)
            return true;
    }
    return false;
}

ZData::IDataSource* FindDataSource(const QUuid& id)
{
    return id.isNull() ? nullptr : ZCalcRepositoryAccess::FindDataSource(id);
}

// Answers null for a null id and also while there is no repository, so callers need only the one
// test.
ZData::IDataMeasurement* FindDataMeasurement(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && !id.isNull() ? repository->GetDataMeasurement(id) : nullptr;
}

} // namespace

ZCalcDataSourceManager::ZCalcDataSourceManager(ZCalcParser* parser) : mParser(parser)
{
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DataSourceAdded.AddHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceAdded));
        repository->DataSourceDeleted.AddHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceDeleted));
        repository->DataSourceUndeleted.AddHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceUndeleted));
        repository->DataSourceReplaced.AddHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceReplaced));
    }
    // Measurements that were in the repository before the handlers were attached are picked up by
    // one sweep; later sources arrive through OnDataSourceAdded.
    BindAllMeasurements();
}

// Event handlers are detached before any record is freed, so no event can reach this object while
// its records are going. The repository is asked for again, and tested, because it need not exist
// any more.
ZCalcDataSourceManager::~ZCalcDataSourceManager()
{
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DataSourceAdded.RemoveHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceAdded));
        repository->DataSourceDeleted.RemoveHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceDeleted));
        repository->DataSourceUndeleted.RemoveHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceUndeleted));
        repository->DataSourceReplaced.RemoveHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnDataSourceReplaced));
    }
    // The data set is looked up anew from the two ids, since an entry holds no pointer to it; one
    // that is gone has no handler left to remove.
    for (ZCalcDataSetNameSubscription* entry : mDataSetNameSubscriptions) {
        if (ZData::IDataInfo* dataSet = FindDataSet(entry->mSourceId, entry->mDataSetId))
            dataSet->mNameChangedEvent.RemoveHandler(
                MakeDelegate(this, &ZCalcDataSourceManager::OnDataSetNameChanged));
        delete entry;
    }
    mDataSetNameSubscriptions.clear();
    for (ZCalcSymbol* record = mSymbols.Next(nullptr); record != nullptr; record = mSymbols.Next(record)) {
        UnsubscribeFromSource(FindDataSource(record->mSourceId));
        // The map can hold another record for the same id, when two were in use; only an entry
        // that points to this very record is dropped.
        if (mBySourceId.value(record->mSourceId) == record)
            mBySourceId.remove(record->mSourceId);
    }
    // The scopes of the registry are gone before its data-source manager, so no tree is left to point
    // to a record. Each record is freed once, whichever places it was listed in.
    std::set<ZCalcSymbol*> owned;
    for (ZCalcSymbol* record : mBySourceId)
        owned.insert(record);
    for (ZCalcSymbol* record : mDeleted)
        owned.insert(record);
    for (int i = 0; i < mRetired.Count(); ++i)
        owned.insert(mRetired.At(i));
    for (ZCalcSymbol* record : owned) {
        // Out of the name table first, so the table never holds a pointer to a freed record.
        mSymbols.TakeRecord(record);
        DeleteSymbol(record);
    }
    mBySourceId.clear();
    mDeleted.clear();
    mRetired.Clear();
}

ZCalcScopeRegistry* ZCalcDataSourceManager::Registry() const
{
    return mParser != nullptr ? mParser->GetScopeRegistry() : nullptr;
}

// Null without a parser, which is why callers test the container before they use it.
ZCalcScopeContainer* ZCalcDataSourceManager::Container(int scopeKind) const
{
    return mParser != nullptr ? mParser->GetScopeContainer(scopeKind) : nullptr;
}

// ---- Binding ----

bool ZCalcDataSourceManager::BindAllMeasurements()
{
    ZData::IRepository* repository = ZData::GetRepository();
    // Having nothing to bind counts as success.
    if (repository == nullptr)
        return true;
    // The summary is asked for source nodes alone, so its direct children are the sources and no
    // deeper level has to be walked.
    ZDataSummaryDefinition definition;
    definition.AddChild(kSummarySourceNode);
    ZDataSummary summary;
    repository->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
    for (int i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* child = summary.GetChild(i);
        if (child == nullptr || child->GetKind() != kSummarySourceNode)
            continue;
        // A source that is no data measurement is passed over. False marks an ordinary binding, so
        // the scopes get no notice of a restored source.
        if (auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(child->GetSource()))
            BindDataSource(*measurement, false);
    }
    return true;
}

// Name and id must both match: a parked record kept under a former name, or one of another source
// with the same name, is not handed out. The caller takes over the record, which is no longer in
// mDeleted.
ZCalcSymbol* ZCalcDataSourceManager::TakeParked(const std::string& name, const QUuid& id)
{
    for (int i = 0; i < mDeleted.size(); ++i) {
        ZCalcSymbol* record = mDeleted.at(i);
        if (record->mName == name && record->mSourceId == id)
            return mDeleted.takeAt(i);
    }
    return nullptr;
}

void ZCalcDataSourceManager::Park(ZCalcSymbol* record)
{
    // The whole list is searched for the record itself before equal ones are looked for. In a
    // single pass an equal record further up could send one to mRetired that is parked already.
    for (const ZCalcSymbol* parked : mDeleted) {
        if (parked == record)
            return;
    }
    for (ZCalcSymbol* parked : mDeleted) {
        // Another record of the same name and id is kept already: this one is no longer wanted.
        if (parked->mName == record->mName && parked->mSourceId == record->mSourceId) {
            mRetired.AppendUnique(record);
            return;
        }
    }
    mDeleted.append(record);
}

// Finds the record a source is to use under a name, trying in turn the table, the parked records,
// the map and a new record. If sources A and B are both called Speed, A gets the table entry
// "[Speed]", and B gets a record outside the table that can be reached only through mBySourceId.
// The caller therefore has to follow with MakeBound and SetMapped. The answer can be null.
ZCalcSymbol* ZCalcDataSourceManager::AcquireSymbol(const std::string& name, const QUuid& id)
{
    bool created = false;
    ZCalcSymbol* record = mSymbols.Find(name.c_str());
    if (record == nullptr) {
        record = TakeParked(name, id);
        if (record != nullptr) {
            // A restored record goes back into the table because its name is free, so formulas
            // that kept a pointer to it and new ones meet at the same record.
            mSymbols.Insert(record);
        } else {
            record = mSymbols.Find(name.c_str(), true, created);
            // A new entry does not carry the source's id yet; created lets it pass the id test
            // below, where it would otherwise be taken for another source's record.
            created = true;
        }
    } else if (record->mSourceId != id) {
        // The name belongs to another source by now, so the parked record is used again without
        // being entered in the table.
        if (ZCalcSymbol* parked = TakeParked(name, id))
            return parked;
    }
    if (record == nullptr)
        return nullptr;
    if (created || record->mSourceId == id)
        return record;
    // Another source holds the name: this source keeps its own record beside the table.
    if (ZCalcSymbol* mapped = mBySourceId.value(id, nullptr))
        return mapped;
    return CreateSymbol(name.c_str());
}

// Keeps one record for each id. It comes after the record has been filled in, since from here on
// lookups by id answer it.
void ZCalcDataSourceManager::SetMapped(const QUuid& id, ZCalcSymbol* record)
{
    ZCalcSymbol* earlier = mBySourceId.value(id, nullptr);
    if (earlier != nullptr && earlier != record) {
        // Formulas may still point to the earlier record: it is retired, not freed.
        mSymbols.TakeRecord(earlier);
        Unlink(earlier);
        mRetired.AppendUnique(earlier);
    }
    mBySourceId.insert(id, record);
}

ZCalcSymbol* ZCalcDataSourceManager::FindProducingSymbol(const ZCalcSymbol* record,
                                                         ZData::IDataSource* source) const
{
    // A record that has a link keeps it: binding a source again does not look for its producing
    // symbol a second time.
    if (record == nullptr || record->mLink != nullptr || source == nullptr)
        return nullptr;
    ZData::ICommonCalculationSource* calculation = nullptr;
    // The record's kind chooses the interface, so MakeBound must have set it before this is
    // called.
    if (record->mKind == kSymbolCalculationMeasurement)
        calculation = dynamic_cast<ZData::ICalculationMeasurement*>(source);
    else if (record->mKind == kSymbolModelRangeMeasurement)
        calculation = dynamic_cast<ZData::IModelRangeMeasurement*>(source);
    else if (record->mKind == kSymbolConstant && source->GetDataSourceType() == kImmediateCalculationType)
        calculation = dynamic_cast<ZData::IImmediateCalculation*>(source);
    // Null for a sensor measurement or a plain constant, which no calculation line produces, and
    // for a source without the expected interface.
    if (calculation == nullptr)
        return nullptr;
    // The source sees its formula through the evaluation face; the access face of the same line knows
    // the symbol it assigns.
    const ICalcManagerServices* manager = CalcManagerServices();
    const ZCalcParserLib::ICalculationExpressionAccess* expression =
        manager != nullptr ? manager->AccessFaceOf(calculation->GetExpression()) : nullptr;
    return expression != nullptr ? expression->GetAssignedSymbol() : nullptr;
}

void ZCalcDataSourceManager::BindDataSource(ZData::IDataSource& source, bool restored)
{
    const QString name = source.GetDisplayLongName();
    const QUuid id = source.GetEUID();
    const int type = source.GetDataSourceType();
    // Types outside the measurement range other than 100 and 101 get no record and no handlers.
    if (IsMeasurementType(type)) {
        ZCalcSymbol* record = AcquireSymbol(Bracketed(name), id);
        if (record == nullptr)
            return;
        // A measurement has no single value, so its record holds 0; formulas reach its data
        // through the source id.
        MakeBound(record, SymbolKindOf(type), id, 0.0);
        if (ZCalcSymbol* producing = FindProducingSymbol(record, &source))
            Link(record, producing);
        // A source restored by undo usually gets its parked record back, to which the scopes kept
        // their references; this tells them that it has data again. Calculation measurements are
        // left out.
        if (restored && record->mKind != kSymbolCalculationMeasurement) {
            if (ZCalcScopeRegistry* registry = Registry())
                registry->NotifyDataSourceChanged(record);
        }
        SetMapped(id, record);
        SubscribeToSource(&source);
    } else if (type == kConstantType || type == kImmediateCalculationType) {
        // The handlers are attached only once there is a record that they can update.
        if (BindConstant(Bracketed(name), id, source))
            SubscribeToSource(&source);
    }
}

bool ZCalcDataSourceManager::BindConstant(const std::string& name, const QUuid& id,
                                          ZData::IDataSource& source)
{
    ZCalcSymbol* record = AcquireSymbol(name, id);
    if (record == nullptr)
        return false;
    double value = 0.0;
    ZData::IRepository* repository = ZData::GetRepository();
    if (ZData::ISingleValueDataSource* single =
            repository != nullptr ? repository->GetSingleValueDataSource(id) : nullptr) {
        ZStoredValue stored;
        // A result of 0 from GetValue counts as success here; after any other result, or without
        // the interface, the record starts with 0.
        if (single->GetValue(stored) == 0)
            value = ValueOf(stored);
    }
    MakeBound(record, kSymbolConstant, id, value);
    // Of the two types bound here only an immediate calculation comes from a line that assigns a
    // symbol.
    if (source.GetDataSourceType() == kImmediateCalculationType) {
        if (ZCalcSymbol* producing = FindProducingSymbol(record, &source))
            Link(record, producing);
    }
    SetMapped(id, record);
    return true;
}

bool ZCalcDataSourceManager::BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId,
                                                  std::uint32_t kind)
{
    // For a caller that knows a name, an id and a kind but has no source object at hand. Nothing
    // is subscribed or linked here, and the value starts at 0.
    if (displayName.isEmpty() || sourceId.isNull())
        return false;
    ZCalcSymbol* record = AcquireSymbol(Bracketed(displayName), sourceId);
    if (record == nullptr)
        return false;
    MakeBound(record, kind, sourceId, 0.0);
    SetMapped(sourceId, record);
    return true;
}

// ---- Renaming and deletion ----

std::pair<ZCalcSymbol*, bool> ZCalcDataSourceManager::TakeMapped(const QUuid& id)
{
    // Takes the source's record out of both the map and the name table. The second part of the
    // answer is true when the record was not in the table, false when it was. The two places can
    // hold different records for one id; the entered one is then answered.
    ZCalcSymbol* mapped = mBySourceId.take(id);
    ZCalcSymbol* entered = mSymbols.TakeBySourceId(id);
    if (mapped != nullptr && mapped->HasName()) {
        // Another source holds this name in the table and keeps it; only the record beside the
        // table leaves.
        if (entered == nullptr && mSymbols.Find(mapped->mName.c_str()) != nullptr)
            return {mapped, true};
        // A source of the same display name takes the name over.
        if (mSymbols.Find(mapped->mName.c_str()) == nullptr) {
            // With A in the table and B beside it, both "[Speed]", taking A frees the name. B is
            // entered now, so that a formula naming "[Speed]" still finds a source.
            for (ZCalcSymbol* other : mBySourceId) {
                if (other != mapped && other->mName == mapped->mName) {
                    mSymbols.Insert(other);
                    break;
                }
            }
        }
    }
    if (entered != nullptr) {
        if (mapped != nullptr && mapped != entered) {
            // Only one record can be answered, so the mapped one gives up its link and is retired,
            // not freed.
            Unlink(mapped);
            mRetired.AppendUnique(mapped);
        }
        return {entered, false};
    }
    return {mapped, true};
}

std::pair<ZCalcSymbol*, bool> ZCalcDataSourceManager::TakeSymbol(const QUuid& id, const QString& oldName)
{
    // The id is the surer key; the old name is used only when neither the map nor the table knows
    // the id.
    const std::pair<ZCalcSymbol*, bool> mapped = TakeMapped(id);
    if (mapped.first != nullptr)
        return mapped;
    const std::string name = Bracketed(oldName);
    ZCalcSymbol* found = mSymbols.Find(name.c_str());
    if (found == nullptr)
        return {nullptr, false};
    // The name alone proves nothing, as another source may bear it. The entry is taken only if the
    // id agrees and is otherwise left in the table.
    if (found->mSourceId == id)
        return {mSymbols.Take(name.c_str()), false};
    // A parked record of this source is of no use once the source is gone for good; formulas that
    // still point to it keep it until they let go.
    if (ZCalcSymbol* parked = TakeParked(name, id))
        DeleteSymbol(parked);
    return {nullptr, false};
}

// Gives the record that is to carry the source under its new name. RenameSymbol has taken the id
// out of the map before, so normally the name decides: a free name gets a new table entry, a name
// held by another source leads to a clone beside the table.
ZCalcSymbol* ZCalcDataSourceManager::FindOrCloneForRename(ZData::IDataSource& source)
{
    const QUuid id = source.GetEUID();
    if (ZCalcSymbol* mapped = mBySourceId.value(id, nullptr))
        return mapped;
    const std::string name = Bracketed(source.GetDisplayLongName());
    bool created = false;
    ZCalcSymbol* found = mSymbols.Find(name.c_str(), true, created);
    if (found == nullptr || created || found->mSourceId == id)
        return found;
    ZCalcSymbol* clone = CreateSymbol(name.c_str());
    CopyFields(clone, found);
    // The copied fields include the other source's id, so the clone's own must be set after the
    // copy.
    clone->mSourceId = id;
    return clone;
}

void ZCalcDataSourceManager::MoveAssignment(int scopeKind, ZCalcSymbol* from, ZCalcSymbol* to,
                                            bool copyFields, bool expected)
{
    // Redirects the lines that use from to to. The fields are copied even when scopeKind is
    // outside 0 to 2; only the lines are then left alone.
    if (from == nullptr || to == nullptr)
        return;
    if (copyFields)
        CopyFields(to, from);
    if (scopeKind < 0 || scopeKind > 2)
        return;
    // From the scope of the assignment inwards.
    for (int kind = scopeKind; kind >= 0; --kind) {
        // For an assignment in scope 2 the containers 2, 1 and 0 are visited, for one in scope 0
        // only that one: scopes further out are not touched.
        if (ZCalcScopeContainer* container = Container(kind))
            container->ReplaceSymbolInLines(from, to, expected, false);
    }
    // An expected replacement had a record waiting in the assignment's scope; it has served its
    // purpose once the lines are redirected.
    if (expected) {
        if (ZCalcScopeContainer* container = Container(scopeKind))
            container->PopReplacementRecord();
    }
}

// Moves a source to the record of its new name and, if a calculation line produces the source,
// moves the symbol assigned there as well. For Speed renamed to Velocity, formulas go from
// "[Speed]" to "[Velocity]", and the assigned symbol goes from Speed to Velocity in its own scope
// and those within it. The source must already bear its new name, since that is read from it. The
// old record is retired at the end, not freed.
void ZCalcDataSourceManager::RenameSymbol(ZData::IDataSource& source, const QString& oldName)
{
    const QUuid id = source.GetEUID();
    // An event without an old name leaves only the id to go by.
    ZCalcSymbol* old = (oldName.isEmpty() ? TakeMapped(id) : TakeSymbol(id, oldName)).first;
    if (old == nullptr)
        return;
    const QString newName = source.GetDisplayLongName();

    // The symbol the source's calculation assigns, and the scope that holds it.
    ZCalcSymbol* assigned = old->mLink;
    int scopeKind = -1;
    if (assigned != nullptr) {
        // A scope kind of -1 means that the symbol does not know its scope; the loop then looks
        // for the first scope that holds this very record, not merely one of the same name.
        scopeKind = assigned->mScopeKind;
        for (int kind = 0; kind <= 2 && scopeKind == -1; ++kind) {
            const ZCalcScopeContainer* container = Container(kind);
            if (container != nullptr && container->FindLocalSymbol(assigned->mName.c_str()) == assigned)
                scopeKind = kind;
        }
    }
    ZCalcScopeContainer* scope = assigned != nullptr && scopeKind != -1 ? Container(scopeKind) : nullptr;

    ZCalcSymbol* renamed = FindOrCloneForRename(source);
    ZCalcSymbol* target = nullptr;
    bool createdTarget = false;
    bool expected = false;
    bool recorded = false;
    if (scope != nullptr) {
        // Scope symbols bear the plain name without brackets, unlike the source records.
        const std::string plain = newName.toUtf8().toStdString();
        target = scope->FindLocalSymbol(plain.c_str());
        const bool existed = target != nullptr;
        if (target == nullptr) {
            target = scope->FindOrCreateSymbol(plain.c_str());
            createdTarget = target != nullptr;
            // A symbol made here was not read from formula text, so its quoting class is worked
            // out from the name.
            if (target != nullptr)
                target->mQuoteClass = ClassifyName(plain);
        }
        // The scope may have noted this replacement beforehand. MoveAssignment then passes that on
        // to the lines and removes the note.
        if (scope->IsReplacementOf(assigned, newName)) {
            // Formulas may have used the new name before anything defined it. That undefined
            // symbol now takes over the assignment's kind and source, and the replacement is
            // recorded so that it can be reapplied at the end.
            expected = true;
        } else if (existed && target->mKind == kSymbolUndefined) {
            recorded = scope->RecordReplacement(assigned, target);
            target->mKind = assigned->mKind;
            target->mSourceId = assigned->mSourceId;
        }
    }

    if (renamed == nullptr) {
        // Nothing to carry the source on: the record, detached or not, is kept for the formulas that
        // still point to it.
        Park(old);
        return;
    }
    // Asked before lines and fields are changed, because the steps below alter the very lists and
    // symbols it looks at.
    const bool dependsOnAssigned = target != nullptr && References(target, assigned);
    // The new record takes over kind, value, id and link but keeps its own name, which is the
    // point of the rename.
    CopyFields(renamed, old);
    // The source record can be used in any scope, so all three are redirected, whatever scope
    // holds the assignment.
    for (int kind : {0, 1, 2}) {
        if (ZCalcScopeContainer* container = Container(kind))
            container->ReplaceSymbolInLines(old, renamed, false, false);
    }
    if (dependsOnAssigned) {
        // The target's cell for the assigned symbol is out of the list while the lines are moved
        // and goes back to the front afterwards. Here the fields are copied even if the target
        // existed before.
        TakeReference(target, assigned);
        MoveAssignment(scopeKind, assigned, target, true, expected);
        PrependReference(target, assigned);
    } else if (target != nullptr) {
        // A target that existed before keeps its own kind and value; just one created above is
        // filled from the assigned symbol. The source id is taken over in both cases.
        MoveAssignment(scopeKind, assigned, target, createdTarget, expected);
        target->mSourceId = assigned->mSourceId;
        // The references are carried over only where the target has none, so a list of its own is
        // not replaced.
        if (target->mReferences == nullptr && assigned->mReferences != nullptr)
            target->mReferences = CopyReferenceList(assigned->mReferences);
    }
    // Taking the old record removed the id from the map; without this entry the source could no
    // longer be found by its id.
    mBySourceId.insert(renamed->mSourceId, renamed);
    if (target != nullptr) {
        Link(renamed, target);
    } else if (renamed->mLink != nullptr && renamed->mLink->mLink == old) {
        // Copying the fields gave the new record the link, but the partner still points to the old
        // one. It has to be turned round before Unlink, which would otherwise clear it.
        renamed->mLink->mLink = renamed;
    }
    Unlink(old);
    mRetired.AppendUnique(old);
    // Left to the end, when map and links already lead to the new records.
    if (recorded)
        scope->ReapplyReplacement(assigned, target);
}

// ---- Repository events ----

void ZCalcDataSourceManager::OnDataSourceAdded(ZData::IRepository&, ZData::ZDataSourceEventArgs& args)
{
    // An event without a source is ignored.
    if (args.mSource != nullptr)
        BindDataSource(*args.mSource, false);
}

void ZCalcDataSourceManager::OnDataSourceUndeleted(ZData::IRepository&,
                                                   ZData::ZDataSourceUndeletedEventArgs& args)
{
    // True makes BindDataSource tell the scopes that the source is back.
    if (args.mSource != nullptr)
        BindDataSource(*args.mSource, true);
}

void ZCalcDataSourceManager::OnDataSourceDeleted(ZData::IRepository&,
                                                 ZData::ZDataSourceDeletedEventArgs& args)
{
    ZData::IDataSource* source = args.mSource;
    if (source == nullptr)
        return;
    const QUuid id = source->GetEUID();
    ZCalcSymbol* old = TakeSymbol(id, source->GetDisplayLongName()).first;
    // Done before the test for a record, so the handlers come off even if the source had none. An
    // undelete attaches them anew through BindDataSource.
    UnsubscribeFromSource(source);
    if (old == nullptr)
        return;
    // The record answers to another id than the deleted source, so the scopes are not told that
    // its source is gone; it is only unlinked and retired.
    if (old->mSourceId != id) {
        Unlink(old);
        mRetired.AppendUnique(old);
        return;
    }
    // The scopes are told while the record still has its link and fields, before it is parked or
    // unlinked.
    if (ZCalcScopeRegistry* registry = Registry())
        registry->NotifyDataSourceDeleted(old, args.mUndoable);
    if (args.mUndoable) {
        // The scopes keep their references for the undo, detached records too: the restore hands
        // them the very record again.
        Park(old);
        return;
    }
    // Without undo nothing will ask for the record again, but formulas may still hold pointers to
    // it, so it is retired rather than freed.
    Unlink(old);
    mSymbols.TakeRecord(old);
    mRetired.AppendUnique(old);
}

void ZCalcDataSourceManager::OnDataSourceReplaced(ZData::IRepository&,
                                                  ZData::ZDataSourceReplacedEventArgs& args)
{
    // Both sources must be bound already. Only the references in the formulas are moved: the two
    // records stay in map and table, each under its own id.
    ZCalcSymbol* replaced = mBySourceId.value(args.mReplacedID, nullptr);
    ZCalcSymbol* replacement = mBySourceId.value(args.mReplacementID, nullptr);
    if (replaced == nullptr || replacement == nullptr)
        return;
    for (int kind : {2, 1, 0}) {
        if (ZCalcScopeContainer* container = Container(kind))
            container->ReplaceSymbolReferences(replaced, replacement);
    }
}

// ---- Events of one data source ----

void ZCalcDataSourceManager::OnNameChanged(ZData::IDataSource& source, ZData::ZNameChangedEventArgs& args)
{
    // Only the long name is part of the symbol's name.
    if (args.mKind == 2)
        RenameSymbol(source, args.mOldName);
}

// This event brings no old name, so an empty one is passed and the record is sought by id alone.
void ZCalcDataSourceManager::OnDisplayNameChanged(ZData::IDataSource& source)
{
    RenameSymbol(source, QString());
}

void ZCalcDataSourceManager::OnBaseUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs&)
{
    const ZCalcSymbol* record = FindByName(Bracketed(source.GetDisplayLongName()));
    ZCalcScopeContainer* main = Container(1);
    // Without a link no calculation line produces the source, so no line has to be marked.
    if (record == nullptr || record->mLink == nullptr || main == nullptr)
        return;
    const int line = main->FindAssignment(record->mLink, true, nullptr);
    if (line >= 0) {
        // Marked first and notified afterwards, since the notice goes out only for lines that are
        // already marked as changed.
        main->MarkChanged(line, false);
        main->NotifyIfChanged();
    }
}

void ZCalcDataSourceManager::OnNumberFormatterChanged(ZData::IDataSource& source,
                                                      ZData::ZNumberFormatterChangedEventArgs&)
{
    const ZCalcSymbol* record = FindByName(Bracketed(source.GetDisplayLongName()));
    if (record == nullptr || record->mLink == nullptr)
        return;
    ZCalcScopeContainer* scope = Container(record->mLink->mScopeKind);
    // Here the line is found by the source it fills and not by its symbol, in whichever scope the
    // linked symbol names.
    const int line = scope != nullptr ? scope->FindExpressionByDataSourceId(source.GetEUID()) : -1;
    if (line < 0)
        return;
    // The line's renderings show the value in the source's format.
    scope->GetLine(line)->ClearCachedTexts();
    scope->MarkChanged(line, true);
}

void ZCalcDataSourceManager::OnSingleValueChanged(ZData::ISingleValueDataSource& source,
                                                  ZData::ZSingleValueChangedEventArgs& args)
{
    if (mParser == nullptr)
        return;
    ZCalcSymbol* record = FindByName(Bracketed(source.GetLongName()));
    if (record == nullptr)
        return;
    // Stored before the scopes are told, so that a line worked out again from this record meets
    // the new value.
    record->mValue = ValueOf(args.mNewValue);
    for (int kind : {0, 1, 2}) {
        if (ZCalcScopeContainer* container = Container(kind))
            container->PropagateSymbolChange(record, 1, nullptr);
    }
}

// Which handlers are attached depends on the type: type 101 gets the number-format handler, types
// 100 and 101 the value handler, while measurements get only the three common ones.
void ZCalcDataSourceManager::SubscribeToSource(ZData::IDataSource* source)
{
    if (source == nullptr)
        return;
    source->NameChanged.AddHandler(MakeDelegate(this, &ZCalcDataSourceManager::OnNameChanged));
    source->BaseUnitChanged.AddHandler(MakeDelegate(this, &ZCalcDataSourceManager::OnBaseUnitChanged));
    source->DataSourceChanged.AddHandler(MakeDelegate(this, &ZCalcDataSourceManager::OnDisplayNameChanged));
    const int type = source->GetDataSourceType();
    if (type == kImmediateCalculationType)
        source->NumberFormatterChanged.AddHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnNumberFormatterChanged));
    if (type == kConstantType || type == kImmediateCalculationType) {
        if (auto* single = dynamic_cast<ZData::ISingleValueDataSource*>(source))
            single->SingleValueChanged.AddHandler(
                MakeDelegate(this, &ZCalcDataSourceManager::OnSingleValueChanged));
    }
}

// Does not ask for the type as SubscribeToSource does: it takes off every handler that could have
// been attached there.
void ZCalcDataSourceManager::UnsubscribeFromSource(ZData::IDataSource* source)
{
    if (source == nullptr)
        return;
    source->NameChanged.RemoveHandler(MakeDelegate(this, &ZCalcDataSourceManager::OnNameChanged));
    source->BaseUnitChanged.RemoveHandler(MakeDelegate(this, &ZCalcDataSourceManager::OnBaseUnitChanged));
    source->DataSourceChanged.RemoveHandler(
        MakeDelegate(this, &ZCalcDataSourceManager::OnDisplayNameChanged));
    source->NumberFormatterChanged.RemoveHandler(
        MakeDelegate(this, &ZCalcDataSourceManager::OnNumberFormatterChanged));
    if (auto* single = dynamic_cast<ZData::ISingleValueDataSource*>(source))
        single->SingleValueChanged.RemoveHandler(
            MakeDelegate(this, &ZCalcDataSourceManager::OnSingleValueChanged));
}

// ---- Data-set names ----

ZData::IDataInfo* ZCalcDataSourceManager::FindDataSet(const QUuid& sourceId, const QUuid& dataSetId)
{
    ZData::IDataSource* source = FindDataSource(sourceId);
    // Only measurements have data sets; for any other source, or an unknown one, the answer is
    // null.
    if (source == nullptr || !IsMeasurementType(source->GetDataSourceType()))
        return nullptr;
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    return measurement != nullptr ? measurement->GetDataInfo(dataSetId) : nullptr;
}

void ZCalcDataSourceManager::AddDataSetNameSubscription(const QUuid& sourceId, const QUuid& dataSetId)
{
    for (ZCalcDataSetNameSubscription* entry : mDataSetNameSubscriptions) {
        if (entry->mSourceId == sourceId && entry->mDataSetId == dataSetId) {
            // Further requests for the same pair are only counted; the event handler is attached
            // with the first one.
            ++entry->mCount;
            return;
        }
    }
    ZData::IDataInfo* dataSet = FindDataSet(sourceId, dataSetId);
    // An unknown data set leaves no entry behind, so a later release of the same pair finds
    // nothing and answers false.
    if (dataSet == nullptr)
        return;
    mDataSetNameSubscriptions.append(new ZCalcDataSetNameSubscription{sourceId, dataSetId, 1});
    dataSet->mNameChangedEvent.AddHandler(MakeDelegate(this, &ZCalcDataSourceManager::OnDataSetNameChanged));
}

bool ZCalcDataSourceManager::ReleaseDataSetNameSubscription(const QUuid& sourceId, const QUuid& dataSetId)
{
    for (int i = 0; i < mDataSetNameSubscriptions.size(); ++i) {
        ZCalcDataSetNameSubscription* entry = mDataSetNameSubscriptions.at(i);
        if (entry->mSourceId != sourceId || entry->mDataSetId != dataSetId)
            continue;
        // The test sees the count before it is lowered: with 2 it becomes 1 and the entry stays,
        // with 1 the entry goes. True is therefore answered only for the last release.
        if (entry->mCount-- > 1)
            return false;
        delete mDataSetNameSubscriptions.takeAt(i);
        // Another entry may still want the same data set's event: it is one subscription for all.
        bool stillWanted = false;
        for (const ZCalcDataSetNameSubscription* other : mDataSetNameSubscriptions)
            stillWanted = stillWanted || FindDataSet(other->mSourceId, other->mDataSetId) ==
                                             FindDataSet(sourceId, dataSetId);
        ZData::IDataInfo* dataSet = FindDataSet(sourceId, dataSetId);
        // For a data set that no longer exists there is no event to detach from, whatever the
        // other entries say.
        if (dataSet != nullptr && !stillWanted)
            dataSet->mNameChangedEvent.RemoveHandler(
                MakeDelegate(this, &ZCalcDataSourceManager::OnDataSetNameChanged));
        return true;
    }
    return false;
}

void ZCalcDataSourceManager::OnDataSetNameChanged(ZData::IDataInfo& dataSet,
                                                  ZData::ZDataSetNameChangedEventArgs&)
{
    if (mParser == nullptr)
        return;
    const ZDataToken token = dataSet.GetDataToken();
    // The scopes know data sets by their ids, not by object, so each one is given the pair taken
    // from the token.
    for (int kind : {0, 1, 2}) {
        if (ZCalcScopeContainer* container = Container(kind))
            container->DataSetNameChanged(token.GetDataSourceID(), token.GetDataSetID());
    }
}

// ---- Lookups ----

bool ZCalcDataSourceManager::LinkSymbol(ZCalcSymbol* symbol)
{
    if (symbol == nullptr)
        return false;
    ZCalcSymbol* record = nullptr;
    // The id is tried first because it stays the same through a rename. Only without a match does
    // the name count: a symbol Speed is joined to the record "[Speed]".
    if (!symbol->mSourceId.isNull())
        record = mBySourceId.value(symbol->mSourceId, nullptr);
    if (record == nullptr)
        record = mSymbols.Find(("[" + symbol->mName + "]").c_str());
    // A record must not become its own partner, so finding the symbol itself counts as not found.
    if (record == nullptr || record == symbol)
        return false;
    Link(record, symbol);
    return true;
}

// Goes through the map first; for an id that is not mapped, the repository is asked for the source
// and its display name is looked up in the table.
ZCalcSymbol* ZCalcDataSourceManager::FindBySourceId(const QUuid& sourceId) const
{
    if (!sourceId.isNull()) {
        if (ZCalcSymbol* record = mBySourceId.value(sourceId, nullptr))
            return record;
    }
    const ZData::IDataSource* source = FindDataSource(sourceId);
    return source != nullptr ? FindByName(Bracketed(source->GetDisplayLongName())) : nullptr;
}

ZCalcSymbol* ZCalcDataSourceManager::FindByName(const std::string& bracketedName) const
{
    return mSymbols.Find(bracketedName.c_str());
}

// A measurement of that name is not an answer here: null is returned just as for an unknown name.
ZCalcSymbol* ZCalcDataSourceManager::FindConstant(const std::string& bracketedName) const
{
    ZCalcSymbol* symbol = FindByName(bracketedName);
    return symbol != nullptr && symbol->mKind == kSymbolConstant ? symbol : nullptr;
}

std::int32_t ZCalcDataSourceManager::GetSourceUnit(const ZCalcSymbol* symbol) const
{
    const ZData::IDataSource* source = symbol != nullptr ? FindDataSource(symbol->mSourceId) : nullptr;
    // -1 stands for an unknown source, the same answer that FindUnitByName gives for an unknown
    // unit.
    return source != nullptr ? static_cast<std::int32_t>(source->GetUnit()) : -1;
}

std::int32_t ZCalcDataSourceManager::GetSourceType(const ZCalcSymbol* symbol)
{
    const ZData::IDataSource* source = symbol != nullptr ? FindDataSource(symbol->mSourceId) : nullptr;
    return source != nullptr ? source->GetDataSourceType() : 0;
}

std::int32_t ZCalcDataSourceManager::FindUnitByName(const ZCalcSymbol* symbol,
                                                    const std::string& unitName) const
{
    if (symbol == nullptr || unitName.empty())
        return -1;
    // If the repository knows the source, its own list of units decides, and a name missing there
    // gives -1. The providers are asked only about sources the repository does not have.
    if (const ZData::IDataSource* source = FindDataSource(symbol->mSourceId)) {
        QList<UnitChoice> units;
        source->GetAvailableUnits(units);
        const QString name = QString::fromStdString(unitName);
        for (const UnitChoice& unit : units) {
            if (unit.mName == name)
                return static_cast<std::int32_t>(unit.mUnitType);
        }
        return -1;
    }
    const QUuid id = symbol->mSourceId;
    int code = -1;
    if (ZCalcRepositoryAccess::AskProviders([&](ICalculationProvider& provider) {
            return provider.FindUnitByName(id, QString::fromStdString(unitName), code);
        }))
        return code;
    return -1;
}

QUuid ZCalcDataSourceManager::FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const
{
    if (symbol == nullptr || runName.empty())
        return QUuid();
    const QString name = QString::fromStdString(runName);
    if (auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(FindDataSource(symbol->mSourceId))) {
        QList<ZData::IDataInfo*> dataSets;
        measurement->GetDataSets(dataSets, kAllDataSets);
        for (const ZData::IDataInfo* dataSet : dataSets) {
            if (dataSet != nullptr && dataSet->GetName() == name)
                return dataSet->GetDataSetID();
        }
        // A measurement that has data sets settles the question even when no name matched. One
        // without any may have them with a provider, so the search goes on there.
        if (!dataSets.isEmpty())
            return QUuid();
    }
    const QUuid id = symbol->mSourceId;
    QUuid found;
    if (ZCalcRepositoryAccess::AskProviders(
            [&](ICalculationProvider& provider) { return provider.FindDataSetIdByName(id, name, found); }))
        return found;
    return QUuid();
}

// The way back from FindUnitByName, but answered from the repository alone; providers are not
// asked.
std::optional<std::string> ZCalcDataSourceManager::FindUnitName(const ZCalcSymbol* symbol,
                                                                std::int32_t unitCode) const
{
    const ZData::IDataSource* source = symbol != nullptr ? FindDataSource(symbol->mSourceId) : nullptr;
    if (source == nullptr)
        return std::nullopt;
    QList<UnitChoice> units;
    source->GetAvailableUnits(units);
    for (const UnitChoice& unit : units) {
        if (static_cast<std::int32_t>(unit.mUnitType) == unitCode)
            return unit.mName.toUtf8().toStdString();
    }
    return std::nullopt;
}

std::optional<std::string> ZCalcDataSourceManager::FindDataSetName(const ZCalcSymbol* symbol,
                                                                   std::int32_t group,
                                                                   std::int32_t number) const
{
    const ZData::IDataMeasurement* measurement =
        symbol != nullptr ? FindDataMeasurement(symbol->mSourceId) : nullptr;
    const ZData::IDataInfo* dataSet =
        measurement != nullptr ? measurement->FindDataSet(group, number) : nullptr;
    if (dataSet == nullptr)
        return std::nullopt;
    return dataSet->GetName().toUtf8().toStdString();
}

bool ZCalcDataSourceManager::GetDataSetGroup(bool askProviders, const QUuid& sourceId, const QUuid& dataSetId,
                                             std::int32_t& group, std::int32_t& number)
{
    // Follows the rule of FindDataSetIdByName: a measurement with data sets of its own has the
    // last word. On that refusal group and number are left as the caller set them.
    if (ZData::IDataMeasurement* measurement = FindDataMeasurement(sourceId)) {
        if (const ZData::IDataInfo* dataSet = measurement->GetDataInfo(dataSetId)) {
            group = dataSet->GetDataGroup();
            number = dataSet->GetDataGroupNumber();
            return true;
        }
        if (measurement->GetDataSetCount(kAllDataSets) > 0)
            return false;
    }
    if (!askProviders)
        return false;
    return ZCalcRepositoryAccess::AskProviders([&](ICalculationProvider& provider) {
        return provider.GetDataSetGroup(sourceId, dataSetId, group, number);
    });
}

bool ZCalcDataSourceManager::ConvertFromBaseUnit(const QUuid& sourceId, std::int32_t unitCode, double& value)
{
    return ZCalcRepositoryAccess::ConvertFromBaseUnit(sourceId, unitCode, value);
}

// ---- Clearing ----

void ZCalcDataSourceManager::ClearAll()
{
    // Every record but the parked ones goes; a record listed in more than one place is freed once.
    std::set<ZCalcSymbol*> freed;
    // The table is only read in this first pass, as taking records out would disturb the walk;
    // freeing waits until all of them are collected.
    ZCalcScopeRegistry* registry = Registry();
    for (ZCalcSymbol* record = mSymbols.Next(nullptr); record != nullptr; record = mSymbols.Next(record)) {
        UnsubscribeFromSource(FindDataSource(record->mSourceId));
        // The scopes hear of each entered record while it still exists, so they can let go of it
        // before it is freed below.
        if (registry != nullptr)
            registry->NotifyDataSourceSymbolDropped(record);
        freed.insert(record);
    }
    for (int i = 0; i < mRetired.Count(); ++i)
        freed.insert(mRetired.At(i));
    for (ZCalcSymbol* record : mBySourceId)
        freed.insert(record);
    // Map and retired list are emptied before the first record is freed, so neither keeps a
    // pointer to freed memory.
    mRetired.Clear();
    mBySourceId.clear();
    for (ZCalcSymbol* record : freed) {
        // Parked records are still needed for an undo and stay, even if they were listed elsewhere
        // as well.
        if (mDeleted.contains(record))
            continue;
        mSymbols.TakeRecord(record);
        DeleteSymbol(record);
    }
}

// Parked records outlive the clearing, so a measurement bound again under the name and id of one
// gets that very record back.
bool ZCalcDataSourceManager::Rebuild()
{
    ClearAll();
    return BindAllMeasurements();
}

void ZCalcDataSourceManager::DumpSymbols(bool detailed) const
{
    if (!detailed) {
        mSymbols.ListSymbols(0);
        return;
    }
    const auto line = [](int number, const ZCalcSymbol* record) {
        return QStringLiteral("%1: %2 ( stype = %3, ftype = %4, value = %5 ) ID = %6")
            .arg(number)
            .arg(QString::fromStdString(record->mName))
            .arg(record->mKind)
            .arg(record->mFunctionId)
            .arg(record->mValue)
            .arg(record->mSourceId.toString());
    };
    qDebug().noquote() << QStringLiteral("# Mapped symbols found = %1").arg(mBySourceId.size());
    int number = 0;
    for (auto it = mBySourceId.constBegin(); it != mBySourceId.constEnd(); ++it) {
        const ZCalcSymbol* record = it.value();
        if (record == nullptr || !record->HasName())
            continue;
        const ZCalcSymbol* entered = mSymbols.Find(record->mName.c_str());
        // A star marks a record that is not the one its name finds in the table, as happens to the
        // second of two sources with the same display name.
        const bool inTable = entered != nullptr && entered->mSourceId == it.key();
        qDebug().noquote() << (inTable ? QString() : QStringLiteral("*")) + line(number++, record);
    }
    qDebug().noquote() << QStringLiteral("# Deleted symbols found = %1").arg(mDeleted.size());
    number = 0;
    for (const ZCalcSymbol* record : mDeleted)
        qDebug().noquote() << line(number++, record);
}
