#include "data/measurements/parameters/ZParameterInfoMaps.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QDomDocument>
#include <QDomElement>
#include <QVariant>

namespace {

const ZDataParameterManager* Manager()
{
    return ZDataParameterManager::GetInstance();
}

bool HasValue(int result, const QVariant& value)
{
    // A row without an entry for the parameter reads as an invalid value.
    return result == 0 && value.isValid();
}

bool RunHasValue(const ZDataParameterManager& manager, uint32_t run, const QUuid& parameter)
{
    QVariant value;
    return HasValue(manager.GetRunParameterValueByNumber(value, run, parameter), value);
}

bool TrialHasValue(const ZDataParameterManager& manager, uint32_t trial, const QUuid& parameter)
{
    QVariant value;
    return HasValue(manager.GetTrialParameterValueByNumber(value, trial, parameter), value);
}

} // namespace

template <class Info> ZParameterInfoMap<Info>::~ZParameterInfoMap()
{
    for (auto& entry : mLive) {
        delete static_cast<ZData::IDataInfo*>(entry.second);
    }
    for (auto& entry : mDeleted) {
        delete static_cast<ZData::IDataInfo*>(entry.second);
    }
}

template <class Info> bool ZParameterInfoMap<Info>::Insert(uint32_t number, Info* info)
{
    const bool existed = Contains(number);
    Store(mLive, number, info);
    return existed;
}

template <class Info> Info* ZParameterInfoMap<Info>::Recover(uint32_t number)
{
    const auto found = mDeleted.find(number);
    if (found == mDeleted.end()) {
        return nullptr;
    }
    Info* info = found->second;
    mDeleted.erase(found);
    if (info != nullptr) {
        Store(mLive, number, info);
    }
    return info;
}

template <class Info> Info* ZParameterInfoMap<Info>::TakeByDataSetID(const QUuid& id, bool keep)
{
    auto found = mLive.begin();
    while (found != mLive.end() && found->second->GetDataSetID() != id) {
        ++found;
    }
    if (found == mLive.end()) {
        return nullptr;
    }
    const uint32_t number = found->first;
    Info* info = found->second;
    mLive.erase(found);
    if (keep) {
        Store(mDeleted, number, info);
    }
    return info;
}

template <class Info>
void ZParameterInfoMap<Info>::Store(std::map<uint32_t, Info*>& map, uint32_t number, Info* info)
{
    // The map owns what it holds: an info it replaces would otherwise be lost.
    Info*& slot = map[number];
    if (slot != nullptr && slot != info) {
        delete static_cast<ZData::IDataInfo*>(slot);
    }
    slot = info;
}

template <class Info> Info* ZParameterInfoMap<Info>::Live(uint32_t number) const
{
    const auto found = mLive.find(number);
    return found == mLive.end() ? nullptr : found->second;
}

template <class Info> ZData::IDataRead* ZParameterInfoMap<Info>::GetDataReadByID(const QUuid& id) const
{
    const ZDataParameterManager* manager = Manager();
    const uint32_t number =
        manager == nullptr ? 0 : (kTrials ? manager->GetTrialNumber(id) : manager->GetRunNumber(id));
    Info* info = number == 0 ? nullptr : Live(number);
    return info == nullptr ? nullptr : info->GetDataRead();
}

template <class Info> Info* ZParameterInfoMap<Info>::GetDataInfoByID(const QUuid& id) const
{
    const ZDataParameterManager* manager = Manager();
    const uint32_t number =
        manager == nullptr ? 0 : (kTrials ? manager->GetTrialNumber(id) : manager->GetRunNumber(id));
    return Live(number);
}

template <class Info>
ZData::IDataInfo* ZParameterInfoMap<Info>::FindDataInfo(int32_t dataGroup, uint32_t number) const
{
    return dataGroup == kDataGroup ? Live(number) : nullptr;
}

template <class Info> void ZParameterInfoMap<Info>::GetDataSetIDs(QList<QUuid>& ids) const
{
    for (const auto& entry : mLive) {
        ids.append(entry.second->GetDataSetID());
    }
}

template <class Info> void ZParameterInfoMap<Info>::GetDataInfos(QList<ZData::IDataInfo*>& infos) const
{
    for (const auto& entry : mLive) {
        infos.append(entry.second);
    }
}

template <class Info> void ZParameterInfoMap<Info>::GetTrialInfos(QList<ZData::ITrialInfo*>& infos) const
{
    if constexpr (kTrials) {
        for (const auto& entry : mLive) {
            infos.append(entry.second);
        }
    }
}

template <class Info> uint32_t ZParameterInfoMap<Info>::GetLatestNumber() const
{
    const ZDataParameterManager* manager = Manager();
    if (manager == nullptr) {
        return 0;
    }
    uint32_t latest = 0;
    for (int32_t listed : kTrials ? manager->GetTrialNumbers() : manager->GetRunNumbers()) {
        const auto number = static_cast<uint32_t>(listed);
        if ((kTrials || number != ZDataParameterManager::kMonitorRunNumber) && number > latest &&
            Contains(number)) {
            latest = number;
        }
    }
    return latest;
}

template <class Info> ZData::IDataRead* ZParameterInfoMap<Info>::GetLatestDataRead(int32_t dataGroup) const
{
    const uint32_t latest = dataGroup == kDataGroup ? GetLatestNumber() : 0;
    return latest == 0 ? nullptr : Live(latest)->GetDataRead();
}

template <class Info> QUuid ZParameterInfoMap<Info>::GetLatestDataSetID() const
{
    const uint32_t latest = GetLatestNumber();
    if (latest == 0) {
        return QUuid();
    }
    return kTrials ? Manager()->GetTrialId(latest) : Manager()->GetRunId(latest);
}

template <class Info>
bool ZParameterInfoMap<Info>::Populate(ZData::IDataParameterReferenceMeasurementAccess* owner,
                                       const QUuid& parameterId)
{
    const ZDataParameterManager* manager = Manager();
    if (manager == nullptr) {
        return false;
    }
    for (int32_t listed : kTrials ? manager->GetTrialNumbers() : manager->GetRunNumbers()) {
        const auto number = static_cast<uint32_t>(listed);
        if ((!kTrials && number == ZDataParameterManager::kMonitorRunNumber) || Contains(number)) {
            continue;
        }
        if constexpr (kTrials) {
            if (TrialHasValue(*manager, number, parameterId)) {
                mLive[number] = new Info(owner, manager->GetTrialId(number), number);
            }
        } else {
            // A run has the value itself or through its trial.
            if (RunHasValue(*manager, number, parameterId) ||
                TrialHasValue(*manager, manager->GetTrialOfRun(listed), parameterId)) {
                mLive[number] = new Info(owner, manager->GetRunId(number), number);
            }
        }
    }
    return false;
}

template <class Info> void ZParameterInfoMap<Info>::Raise(Info& info, uint32_t number) const
{
    ZData::IDataMeasurement* measurement = info.GetDataMeasurement();
    if (measurement == nullptr) {
        return;
    }
    ZData::ITrialInfo* trialInfo = nullptr;
    if constexpr (kTrials) {
        trialInfo = &info;
    }
    ZData::ZDataSetSingletonValueChangedEventArgs args(info.GetDataSetID(), kDataGroup, number,
                                                       static_cast<ZData::IDataInfo*>(&info), trialInfo);
    measurement->DataSetSingletonValueChanged.Raise(*measurement, args);
}

template <class Info> void ZParameterInfoMap<Info>::NotifyValueChanged(int32_t dataGroup, uint32_t number)
{
    if (dataGroup == kDataGroup) {
        if (Info* info = Live(number)) {
            Raise(*info, number);
        }
        return;
    }
    // A trial value reaches the runs of the trial.
    const ZDataParameterManager* manager = Manager();
    if (kTrials || dataGroup != 2048 || manager == nullptr) {
        return;
    }
    for (int32_t run : manager->GetRunsOfTrial(number)) {
        if (Info* info = Live(static_cast<uint32_t>(run))) {
            Raise(*info, static_cast<uint32_t>(run));
        }
    }
}

namespace {

QString EntryName(bool trials)
{
    return trials ? QStringLiteral("TrialAttributes") : QStringLiteral("DataSetAttributes");
}

QString IdName(bool trials)
{
    return trials ? QStringLiteral("TrialID") : QStringLiteral("DataSetID");
}

} // namespace

template <class Info> bool ZParameterInfoMap<Info>::Save(QDomElement& element)
{
    QDomDocument document = element.ownerDocument();
    for (const auto& entry : mLive) {
        Info& info = *entry.second;
        QDomElement attributes = document.createElement(EntryName(kTrials));
        attributes.setAttribute(IdName(kTrials), info.GetDataSetID().toString());
        QDomElement symbol = document.createElement(QStringLiteral("DataSymbol"));
        info.GetSymbol().Save(symbol);
        attributes.appendChild(symbol);
        element.appendChild(attributes);
    }
    return true;
}

template <class Info> bool ZParameterInfoMap<Info>::Open(const QDomElement& element)
{
    const ZDataParameterManager* manager = Manager();
    if (manager == nullptr) {
        return true;
    }
    for (QDomElement child = element.firstChildElement(EntryName(kTrials)); !child.isNull();
         child = child.nextSiblingElement(EntryName(kTrials))) {
        const QUuid id(child.attribute(IdName(kTrials)));
        Info* info = Live(kTrials ? manager->GetTrialNumber(id) : manager->GetRunNumber(id));
        const QDomElement symbolElement = child.firstChildElement(QStringLiteral("DataSymbol"));
        if (info == nullptr || symbolElement.isNull()) {
            continue;
        }
        ZDataSymbol symbol;
        symbol.Open(symbolElement);
        info->SetSymbol(symbol);
    }
    return true;
}

template class ZParameterInfoMap<ZRunParameterDataInfo>;
template class ZParameterInfoMap<ZTrialParameterTrialInfo>;
