#pragma once

#include "core/strings/Latin1Literal.h"

#include <QLatin1String>
#include <QUuid>

// Identifiers and keys fixed in the stored experiment format: files name the built-in data sources
// and parameters by these values, so they never change.

namespace FixedIds {

// 220b6554-b900-48d4-af7c-c26c715b1d8a: run number parameter, named "!Number!".
inline constexpr QUuid kRunNumberParameterID =
    QUuid(0x220b6554, 0xb900, 0x48d4, 0xaf, 0x7c, 0xc2, 0x6c, 0x71, 0x5b, 0x1d, 0x8a);
// 6146dbbd-4655-4ef2-8e97-41077f540fc8: run name parameter, "!Name!".
inline constexpr QUuid kRunNameParameterID =
    QUuid(0x6146dbbd, 0x4655, 0x4ef2, 0x8e, 0x97, 0x41, 0x07, 0x7f, 0x54, 0x0f, 0xc8);
// 41d3da07-5078-4629-9782-ff43029a85e3: start time parameter, "!Start Time!".
inline constexpr QUuid kStartTimeParameterID =
    QUuid(0x41d3da07, 0x5078, 0x4629, 0x97, 0x82, 0xff, 0x43, 0x02, 0x9a, 0x85, 0xe3);
// ecbdf5bb-eb82-4582-8911-6c8a4dff66ad: stop time parameter, "!Stop Time!".
inline constexpr QUuid kStopTimeParameterID =
    QUuid(0xecbdf5bb, 0xeb82, 0x4582, 0x89, 0x11, 0x6c, 0x8a, 0x4d, 0xff, 0x66, 0xad);
// 149d498d-e8f6-4fb8-87d9-b758b638fc99: recording start parameter, "!Recording Start!".
inline constexpr QUuid kRecordingStartParameterID =
    QUuid(0x149d498d, 0xe8f6, 0x4fb8, 0x87, 0xd9, 0xb7, 0x58, 0xb6, 0x38, 0xfc, 0x99);
// fb92178f-ac57-4584-85f8-6811bc7dde57: rates parameter, "!Rates!".
inline constexpr QUuid kRatesParameterID =
    QUuid(0xfb92178f, 0xac57, 0x4584, 0x85, 0xf8, 0x68, 0x11, 0xbc, 0x7d, 0xde, 0x57);
// d40562c1-14e5-4e12-a093-f0bc8de69b67: mode parameter, "!Mode!".
inline constexpr QUuid kModeParameterID =
    QUuid(0xd40562c1, 0x14e5, 0x4e12, 0xa0, 0x93, 0xf0, 0xbc, 0x8d, 0xe6, 0x9b, 0x67);
// cd5d1d79-9546-4f6f-81a8-0e634c61d264: trial id parameter, "!TrialID!".
inline constexpr QUuid kTrialIDParameterID =
    QUuid(0xcd5d1d79, 0x9546, 0x4f6f, 0x81, 0xa8, 0x0e, 0x63, 0x4c, 0x61, 0xd2, 0x64);
// ed54804f-c3e7-4f21-877a-094d5778bdb4: run comment parameter, "!RunComment!".
inline constexpr QUuid kRunCommentParameterID =
    QUuid(0xed54804f, 0xc3e7, 0x4f21, 0x87, 0x7a, 0x09, 0x4d, 0x57, 0x78, 0xbd, 0xb4);
// 975395ad-82cf-40e4-8854-6dfa4e36ce14: trial number parameter, "!Number!".
inline constexpr QUuid kTrialNumberParameterID =
    QUuid(0x975395ad, 0x82cf, 0x40e4, 0x88, 0x54, 0x6d, 0xfa, 0x4e, 0x36, 0xce, 0x14);
// e3fb4bb1-dfd8-4788-af33-fb8721665f9c: trial name parameter, "!Name!".
inline constexpr QUuid kTrialNameParameterID =
    QUuid(0xe3fb4bb1, 0xdfd8, 0x4788, 0xaf, 0x33, 0xfb, 0x87, 0x21, 0x66, 0x5f, 0x9c);
// dda94ba9-0a86-441f-bf48-b4db4dbf23e8: the engine's reserved (automatic, merged) data set.
inline constexpr QUuid kAutomaticDataSetID =
    QUuid(0xdda94ba9, 0x0a86, 0x441f, 0xbf, 0x48, 0xb4, 0xdb, 0x4d, 0xbf, 0x23, 0xe8);
// f88ead6d-7984-4edf-9f34-67fcfb3dfd1f: the all-runs data set.
inline constexpr QUuid kAllRunsDataSetID =
    QUuid(0xf88ead6d, 0x7984, 0x4edf, 0x9f, 0x34, 0x67, 0xfc, 0xfb, 0x3d, 0xfd, 0x1f);
// 00d9c033-7e90-47c6-b2e6-cd79881d2dc2: the all-trials data set.
inline constexpr QUuid kAllTrialsDataSetID =
    QUuid(0x00d9c033, 0x7e90, 0x47c6, 0xb2, 0xe6, 0xcd, 0x79, 0x88, 0x1d, 0x2d, 0xc2);
// 7ccc2ef6-49bc-4761-8470-aa7c8aef7a14: the "latest" data-set marker.
inline constexpr QUuid kLatestDataSetMarkerID =
    QUuid(0x7ccc2ef6, 0x49bc, 0x4761, 0x84, 0x70, 0xaa, 0x7c, 0x8a, 0xef, 0x7a, 0x14);
// af301ef8-d96e-4f20-91b8-e0de8a42b7a4: the index measurement's data set.
inline constexpr QUuid kIndexDataSetID =
    QUuid(0xaf301ef8, 0xd96e, 0x4f20, 0x91, 0xb8, 0xe0, 0xde, 0x8a, 0x42, 0xb7, 0xa4);
// c5afb57e-0eaf-42a5-b765-80343c225c82: the frequency measurement's data set.
inline constexpr QUuid kFrequencyDataSetID =
    QUuid(0xc5afb57e, 0x0eaf, 0x42a5, 0xb7, 0x65, 0x80, 0x34, 0x3c, 0x22, 0x5c, 0x82);
// 5c6e25b5-d97c-4272-a606-6f0d90ed0b9e: as an input's source: keep the current source.
inline constexpr QUuid kKeepSourceID =
    QUuid(0x5c6e25b5, 0xd97c, 0x4272, 0xa6, 0x06, 0x6f, 0x0d, 0x90, 0xed, 0x0b, 0x9e);
// da3ad186-f6ed-4e83-bd4e-51e095f10e7a: the repository's master index measurement.
inline constexpr QUuid kMasterIndexMeasurementID =
    QUuid(0xda3ad186, 0xf6ed, 0x4e83, 0xbd, 0x4e, 0x51, 0xe0, 0x95, 0xf1, 0x0e, 0x7a);
// e84ffdb8-b59b-4345-a43f-f3e60defb16a: the repository's master wavelength measurement.
inline constexpr QUuid kWavelengthMeasurementID =
    QUuid(0xe84ffdb8, 0xb59b, 0x4345, 0xa4, 0x3f, 0xf3, 0xe6, 0x0d, 0xef, 0xb1, 0x6a);

// The null identifier: the absence of an identifier everywhere.
inline constexpr QUuid kNullID = QUuid();

} // namespace FixedIds

// Localisation keys of the built-in parameters' names, paired with their ids.
struct ParameterNameKey
{
    QUuid mID;
    QLatin1String mKey;
};
inline constexpr ParameterNameKey kParameterNameKeys[] = {
    {FixedIds::kRunNumberParameterID, QLatin1String("!Number!")},
    {FixedIds::kRunNameParameterID, QLatin1String("!Name!")},
    {FixedIds::kStartTimeParameterID, QLatin1String("!Start Time!")},
    {FixedIds::kStopTimeParameterID, QLatin1String("!Stop Time!")},
    {FixedIds::kRecordingStartParameterID, QLatin1String("!Recording Start!")},
    {FixedIds::kRatesParameterID, QLatin1String("!Rates!")},
    {FixedIds::kModeParameterID, QLatin1String("!Mode!")},
    {FixedIds::kTrialIDParameterID, QLatin1String("!TrialID!")},
    {FixedIds::kRunCommentParameterID, QLatin1String("!RunComment!")},
    {FixedIds::kTrialNumberParameterID, QLatin1String("!Number!")},
    {FixedIds::kTrialNameParameterID, QLatin1String("!Name!")},
};

// Attribute names of the "Sensor" elements of the saved hardware settings.
inline constexpr QLatin1String kInterfaceEUIDKey = Latin1Literal("IEUID");
inline constexpr QLatin1String kSensorEUIDKey = Latin1Literal("SEUID");
// Keys of the sensor lists of the interface families.
inline constexpr QLatin1String kSensorListIndexKey = Latin1Literal("index");
inline constexpr QLatin1String kSensorListValueKey = Latin1Literal("value");
inline constexpr QLatin1String kSensorListSensorKey = Latin1Literal("sensor");
inline constexpr QLatin1String kSensorListSensorNameKey = Latin1Literal("SensorName");
