#pragma once

#include "core/xml/ISavable.h"
#include "data/measurements/parameters/ZParameterDataInfos.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <map>
#include <type_traits>

namespace ZData {
class IDataRead;
class IDataParameterReferenceMeasurementAccess;
} // namespace ZData

// A parameter measurement's infos by run or trial number: the live ones, and those of deleted runs or
// trials kept so that an undo brings the same info back. Owns every info in both.
template <class Info> class ZParameterInfoMap : public ISavable
{
public:
    static constexpr bool kTrials = std::is_same<Info, ZTrialParameterTrialInfo>::value;
    static constexpr int32_t kDataGroup = kTrials ? 2048 : 1;

    ZParameterInfoMap() = default;
    ZParameterInfoMap(const ZParameterInfoMap&) = delete;
    ZParameterInfoMap& operator=(const ZParameterInfoMap&) = delete;
    ~ZParameterInfoMap() override;

    // True when the number had an entry; an info it replaces is deleted.
    bool Insert(uint32_t number, Info* info);
    bool Contains(uint32_t number) const { return mLive.count(number) != 0; }
    Info* Recover(uint32_t number);
    // Out of the live map by data-set id, kept for undo or handed to the caller to delete.
    Info* TakeByDataSetID(const QUuid& id, bool keep);

    ZData::IDataRead* GetDataReadByID(const QUuid& id) const;
    Info* GetDataInfoByID(const QUuid& id) const;
    ZData::IDataInfo* FindDataInfo(int32_t dataGroup, uint32_t number) const;
    void GetDataSetIDs(QList<QUuid>& ids) const;
    void GetDataInfos(QList<ZData::IDataInfo*>& infos) const;
    void GetTrialInfos(QList<ZData::ITrialInfo*>& infos) const;
    uint32_t GetLatestNumber() const;
    ZData::IDataRead* GetLatestDataRead(int32_t dataGroup) const;
    QUuid GetLatestDataSetID() const;
    int32_t GetCount() const { return static_cast<int32_t>(mLive.size()); }

    // Adds an info for each run or trial that has a value of the parameter and none yet; always false.
    bool Populate(ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& parameterId);
    // Tells the measurement's listeners that a run's or trial's value changed.
    void NotifyValueChanged(int32_t dataGroup, uint32_t number);

    // The symbols of the live infos, as children of the measurement's element.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

private:
    Info* Live(uint32_t number) const;
    static void Store(std::map<uint32_t, Info*>& map, uint32_t number, Info* info);
    void Raise(Info& info, uint32_t number) const;

    std::map<uint32_t, Info*> mLive;    // owned
    std::map<uint32_t, Info*> mDeleted; // owned
};

using ZDataParameterMeasurementRunToDataInfoMap = ZParameterInfoMap<ZRunParameterDataInfo>;
using ZDataParameterMeasurementTrialNumberToInfoMap = ZParameterInfoMap<ZTrialParameterTrialInfo>;

extern template class ZParameterInfoMap<ZRunParameterDataInfo>;
extern template class ZParameterInfoMap<ZTrialParameterTrialInfo>;
