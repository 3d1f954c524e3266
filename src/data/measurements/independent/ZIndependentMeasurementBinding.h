#pragma once

#include "data/api/IIndependentMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/independent/ZIndependentMeasurement.h"

#include <QString>
#include <QUuid>

#include <cstdint>

// Binds the independent-measurement interface to its base: the axis operations forwarded, and the
// resource texts that the concrete axes (time, wavelength) take their names from.
class ZIndependentMeasurementBinding
    : public ZDataMeasurementBinding<ZData::IIndependentMeasurement, ZIndependentMeasurement>
{
public:
    using ZDataMeasurementBinding::ZDataMeasurementBinding;

    int32_t GetIndependentKind() const override { return ZIndependentMeasurement::GetIndependentKind(); }
    void AssociateDataSet(const ZDataToken& token) override
    {
        ZIndependentMeasurement::AssociateDataSet(token);
    }
    void RemoveAssociation(const ZDataToken& token) override
    {
        ZIndependentMeasurement::RemoveAssociation(token);
    }
    void ReplaceAssociationDataSet(const ZDataToken& token, const QUuid& dataSetId) override
    {
        ZIndependentMeasurement::ReplaceAssociationDataSet(token, dataSetId);
    }
    void SuspendRebuild() override { ZIndependentMeasurement::SuspendRebuild(); }
    void ResumeRebuild() override { ZIndependentMeasurement::ResumeRebuild(); }
    void SetIgnoreAssociations(bool ignore) override
    {
        ZIndependentMeasurement::SetIgnoreAssociations(ignore);
    }
    bool GetIgnoreAssociations() const override { return ZIndependentMeasurement::GetIgnoreAssociations(); }
    bool IsMaster() const override { return ZIndependentMeasurement::IsMaster(); }

protected:
    // The localised texts of a tag; the tag itself while no resource strings exist.
    static QString MeasurementString(const QString& tag);
    static QString SymbolString(const QString& tag);
};
