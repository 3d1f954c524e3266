#pragma once

#include "core/ids/ZDataToken.h"
#include "data/api/IDataMeasurement.h"

#include <QUuid>

#include <cstdint>

namespace ZData {

// A measurement that supplies the common independent axis (time, date-time, wavelength) of the data
// sets it is associated with: one merged data set per run or snapshot of those sources.
class IIndependentMeasurement : public IDataMeasurement
{
public:
    ~IIndependentMeasurement() override = default;

    // 1 time, 2 date-time, 4 wavelength.
    virtual int32_t GetIndependentKind() const = 0;
    // Follows the token's data set, or every data set of its source when the token names none.
    virtual void AssociateDataSet(const ZDataToken& token) = 0;
    virtual void RemoveAssociation(const ZDataToken& token) = 0;
    virtual void ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& dataSetId) = 0;
    virtual void SuspendRebuild() = 0;
    virtual void ResumeRebuild() = 0;
    virtual void SetIgnoreAssociations(bool ignore) = 0;
    virtual bool GetIgnoreAssociations() const = 0;
    virtual bool IsMaster() const = 0;
};

} // namespace ZData
