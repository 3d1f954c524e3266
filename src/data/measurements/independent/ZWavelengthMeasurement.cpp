/*
 * Gives a wavelength source its fixed names, three-decimal format and unit codes, and tells the
 * class makers how to build one. The constructor writes these defaults to the object's own
 * ZDataSource fields, while a name query goes to the master when there is one. Data sets handed
 * over are destroyed, not kept.
 */
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"

#include "core/format/ZNumberFormatter.h"
#include "data/api/DataSourceEventArgs.h"

ZWavelengthMeasurement::ZWavelengthMeasurement(const QUuid& euid, ZWavelengthMeasurement* master)
    : ZIndependentMeasurementBinding(euid, kWavelengthKind, true, master)
{
    // Set on the own fields: a bundle measurement keeps them but shows its master's.
    const QString name = MeasurementString(QStringLiteral("Wavelength"));
    ZDataSource::SetMeasurementName(name);
    ZDataSource::SetLongName(name);
    ZDataSource::SetShortName(name);
    ZDataSource::SetSymbolName(SymbolString(QStringLiteral("wavelen")));
    ZNumberFormatter formatter = ZDataSource::GetNumberFormatter();
    formatter.SetFixedDecimals(3);
    ZDataSource::SetNumberFormatter(formatter);
    ApplyGenericTypeAndBaseUnit(kWavelengthGenericType, kNanometreUnit, true, false, false);
    mDataGroup = kRunDataGroup;
}

ZWavelengthMeasurement::~ZWavelengthMeasurement()
{
    // Detaching comes before the deletion event, and the event is raised while this object can
    // still be passed as its source.
    DetachAll();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

QString ZWavelengthMeasurement::GetMeasurementName() const
{
    return mMaster != nullptr ? mMaster->GetLongName() : ZDataSource::GetLongName();
}

void ZWavelengthMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // The cast gives null for a null master or one of another class, and the new object is
        // then a master itself.
        return new ZWavelengthMeasurement(args.mID, dynamic_cast<ZWavelengthMeasurement*>(args.mMaster));
    };
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* wavelength = dynamic_cast<ZWavelengthMeasurement*>(source);
        // The pointer travels as void*, so the receiver must cast it back to exactly
        // IIndependentMeasurement.
        return wavelength != nullptr ? static_cast<ZData::IIndependentMeasurement*>(wavelength) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::Wavelength, std::move(maker));
}

void ZWavelengthMeasurement::AddDataSet(ZDataSet* dataSet)
{
    delete dataSet;
}
