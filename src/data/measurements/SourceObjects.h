#pragma once

class ZDataMeasurement;
class ZDataSource;

namespace ZData {
class IDataSource;
}

// The implementing objects behind the source interfaces, by the source's DataMeasSourceType.
namespace SourceObjects {

// The kinds the factories know: single values, video sources and every measurement.
bool IsKnownSourceKind(int kind);
// The implementing object of a source; null outside the kind table.
ZDataSource* ToSourceObject(ZData::IDataSource* source);
// Kinds 1000-1017 except 1006 and 1008.
ZDataMeasurement* ToDataMeasurementObject(ZData::IDataSource* source);

} // namespace SourceObjects
