#include "data/repository/ZDataRepository.h"

// ---- Source deletion ----

bool ZDataRepository::DeleteDataSource(const QUuid& id, bool keepForUndo)
{
    for (int i = 0; i < mDataSources.size(); ++i) {
        ZData::IDataSource* source = mDataSources.at(i);
        if (source->GetEUID() == id) {
            mDataSources.removeAt(i);
            ZData::ZDataSourceDeletedEventArgs args(source, keepForUndo);
            DataSourceDeleted.Raise(*this, args);
            return true;
        }
    }
    return false;
}

bool ZDataRepository::UndeleteDataSource(const QUuid&)
{
    return false;
}

void ZDataRepository::ReplaceDataSource(const QUuid&, const QUuid&, uint32_t) {}

void ZDataRepository::DeleteSource(const QUuid&, bool) {}

bool ZDataRepository::PurgeSource(const QUuid&)
{
    return false;
}

void ZDataRepository::DeleteSourceLater(ZData::IDataSource*) {}

// ---- Start and teardown ----

void ZDataRepository::Initialize()
{
    mStarted = true;
}

void ZDataRepository::Teardown()
{
    mStarted = false;
}

void ZDataRepository::DeleteAllSources() {}

// ---- Hardware events ----

void ZDataRepository::OnMeasurementAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs&) {}

void ZDataRepository::OnMeasurementRemoved(Halyx::IHalyx&, Halyx::MeasurementRemovedEventArgs&) {}

void ZDataRepository::OnMeasurementReturned(Halyx::IHalyx&, Halyx::MeasurementEventArgs&) {}

void ZDataRepository::OnMeasurementQuery(Halyx::IHalyx&, Halyx::MeasurementQueryEventArgs&) {}

void ZDataRepository::OnMeasurementAvailabilityChanged(Halyx::IHalyx&, Halyx::MeasurementEventArgs&) {}

void ZDataRepository::OnSensorChangeBegins(Halyx::IHalyx&, Halyx::SensorEventArgs&) {}

void ZDataRepository::OnSensorChangeEnds(Halyx::IHalyx&, Halyx::SensorEventArgs&) {}

void ZDataRepository::OnSensorQuery(Halyx::IHalyx&, Halyx::SensorQueryEventArgs&) {}

void ZDataRepository::OnSensorNameChanged(Halyx::IHalyx&, Halyx::SensorEventArgs&) {}

void ZDataRepository::OnVideoMeasurementAdded(Halyx::IHalyx&, Halyx::VideoMeasurementEventArgs&) {}

void ZDataRepository::OnVideoMeasurementRemoved(Halyx::IHalyx&, Halyx::VideoMeasurementRemovedEventArgs&) {}

void ZDataRepository::OnVideoMeasurementReturned(Halyx::IHalyx&, Halyx::VideoMeasurementEventArgs&) {}

void ZDataRepository::OnVideoSensorQuery(Halyx::IHalyx&, Halyx::VideoSensorQueryEventArgs&) {}

void ZDataRepository::OnSensorStateChanged(Halyx::IHalyx&, Halyx::SensorEventArgs&) {}

void ZDataRepository::OnInterfaceSubtypeChanged(Halyx::IHalyx&, Halyx::InterfaceSubtypeChangedEventArgs&) {}
