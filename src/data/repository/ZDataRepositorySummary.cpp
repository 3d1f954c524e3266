/*
 * Fills a tree of summary nodes from the repository's data sources, following a second tree that
 * defines which node kinds appear under which. ConstructDataSummary clears the root,
 * ConstructDataSummaryGroup walks the children of a definition, and ConstructDataSummaryChild
 * picks the builder for each child kind. A builder adds a node, attaches its payload or record and
 * usually hands it back to ConstructDataSummaryGroup with the matching definition, so the
 * recursion ends where the definition has no more children. Payloads and records have to be set
 * before that step, because the deeper builders read them from the parent node. The caller's
 * filters for visibility, generic type, unit and excluded types travel down unchanged, except that
 * a hidden group forces its own visibility mode.
 */
#include "data/repository/ZDataRepository.h"

#include "core/values/UnitType.h"
#include "data/api/IDataInfo.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/IVideo.h"
#include "data/api/IVideoDataSource.h"
#include "data/api/IVideoAnalysisContext.h"
#include "data/api/IVideoAnalysisMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sources/ZDataSource.h"
#include "data/sources/ZDataSummary.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <QDebug>

#include <algorithm>

using namespace SummaryKinds;

// ---- The repository's summary builder ----

namespace {

// Mode 0 keeps visible sources, mode 1 keeps only those that are not visible, and 2 or more keeps
// both. This is a strict split: a visible source fails in mode 1.
bool PassesVisibility(const ZData::IDataSource* source, int32_t visibility)
{
    if (visibility >= 2) {
        return true;
    }
    return visibility == 1 ? !source->IsVisible() : source->IsVisible();
}

// Hidden is a flag apart from visible. Modes 0 to 2 reject hidden sources, so mode 2 lists a
// source that is not visible but still drops one that is hidden; mode 3 admits both.
bool PassesHidden(const ZData::IDataSource* source, int32_t visibility)
{
    return visibility >= 3 || !source->IsHidden();
}

// The looser visibility test of the calculation and single-value groups: only mode 0 asks for visible.
bool PassesVisibleInModeZero(const ZData::IDataSource* source, int32_t visibility)
{
    // Differs from PassesVisibility in mode 1, where a visible source passes here but fails there.
    return visibility != 0 || source->IsVisible();
}

// The list holds generic types, not source kinds or ids, so one entry removes every source of that
// type. An empty list excludes nothing.
bool IsExcluded(const ZData::IDataSource* source, const std::vector<int32_t>& excluded)
{
    return std::find(excluded.begin(), excluded.end(), source->GetGenericType()) != excluded.end();
}

// A generic type of -1 matches everything. The unit is not looked at here, unlike in
// SourcePassesFilter.
bool MatchesGenericType(const ZData::IDataSource* source, int32_t genericType)
{
    return genericType == -1 || source->GetGenericType() == genericType;
}

// The hardware sensor behind a sensor measurement; null for any other source.
Halyx::ISensor* HardwareSensorOf(ZData::IDataSource* source)
{
    if (source->GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
        return nullptr;
    }
    // The kind alone does not prove the interface, so a failed cast ends in null like any other
    // source without a sensor.
    auto* measurement = dynamic_cast<ZData::ISensorMeasurement*>(source);
    return measurement != nullptr ? measurement->GetSensor() : nullptr;
}

// An immediate calculation's formula answers the summary test: one that reads data is listed with the
// calculations, one that does not with the single values. False without a formula.
bool GetImmediateSummaryTest(ZData::IDataSource* source, bool& readsData)
{
    const auto* calculation = dynamic_cast<const ZData::IImmediateCalculation*>(source);
    const ZCalculationSupport::ICalculationExpression* expression =
        calculation != nullptr ? calculation->GetExpression() : nullptr;
    // readsData keeps the caller's value on this path, so callers must test the return value
    // before they read it. Sources that are not immediate calculations also end here, through the
    // failed cast.
    if (expression == nullptr) {
        return false;
    }
    readsData = expression->NeedsDataSource();
    return true;
}

// The video the analysis of a video-analysis measurement names; null for other sources.
ZData::IVideo* VideoOf(ZData::IDataSource* source)
{
    // Each link of the chain from measurement to context to video may be missing, and any gap
    // gives null.
    const auto* measurement = dynamic_cast<const ZData::IVideoAnalysisMeasurement*>(source);
    const ZData::IVideoAnalysisContext* context =
        measurement != nullptr ? measurement->GetAnalysisContext() : nullptr;
    return context != nullptr ? context->GetVideo() : nullptr;
}

// Measurements opened from a file each name their video through a context of their own: the video's
// id tells that two of them are the same video.
bool SameVideo(const ZData::IVideo* a, const ZData::IVideo* b)
{
    // Two different objects whose ids are both null count as different videos. Two null pointers
    // count as equal, so callers have to rule out null themselves.
    return a == b ||
           (a != nullptr && b != nullptr && !a->GetVideoID().isNull() && a->GetVideoID() == b->GetVideoID());
}

bool IsOfVideo(ZData::IDataSource* source, const ZData::IVideo* video)
{
    // Without the null check, a source that names no video would match a null video, because
    // SameVideo treats two nulls as equal.
    return video != nullptr && SameVideo(VideoOf(source), video);
}

bool IsSensorLeftOut(int32_t sensorID)
{
    // Applied only where AddSummarySensors walks the full sensor list; the special sensor is
    // looked up by its own id and does not pass through this test.
    return sensorID == 221 || sensorID == 266 || sensorID == 1129 || sensorID == 2055;
}

// The name of a group node's record, for the group kinds built with a record.
QString GroupName(const ZDataRepository& repository, int32_t kind)
{
    // Reached from the default branch of ConstructDataSummaryChild. A kind without a case is
    // logged and gets an empty name, but its group node is still created and filled.
    switch (kind) {
    case kIndexGroup:
        return repository.GetSpecialName(ZDataRepository::kIndexName);
    case kTimeGroup:
        return repository.GetSpecialName(ZDataRepository::kClockName);
    case kFrequencyGroup:
        return repository.GetSpecialName(ZDataRepository::kFrequencyName);
    case kUserEnteredGroup:
        return repository.GetSpecialName(ZDataRepository::kUserEnteredDataName);
    case kCalculationGroup:
    case kCalculationMeasurementsGroup:
        return repository.GetSpecialName(ZDataRepository::kCalculationsName);
    case kConstantsGroup:
        return repository.GetSpecialName(ZDataRepository::kExperimentConstantsName);
    case kVideoGroup:
    case kVideoSnapshotGroup:
        return repository.GetSpecialName(ZDataRepository::kVideoName);
    case kSnapshotGroup:
        return repository.GetSpecialName(ZDataRepository::kHistogramName);
    case kSenseAndControlGroup:
        return repository.GetSpecialName(ZDataRepository::kSenseAndControlName);
    case kTrialParameterMeasurementsGroup:
        return QStringLiteral("!Trial Parameters!");
    case kRunParameterMeasurementsGroup:
        return QStringLiteral("!Run Parameters!");
    default:
        qDebug().noquote()
            << QStringLiteral(
                   "ZDataRepository::ConstructDataSummaryGroup: Unexpected summary type %1 for childDef")
                   .arg(kind);
        return QString();
    }
}

// The one source kind a group lists; 0 for the groups of several kinds or none.
int32_t SingleSourceKindOfGroup(int32_t kind)
{
    // Groups that list several kinds are settled in IsListedInGroup before it falls back to this
    // table. The time group is missing because AddSummarySources handles it in a branch of its
    // own.
    switch (kind) {
    case kIndexGroup:
        return DataMeasSourceType::Index;
    case kFrequencyGroup:
        return DataMeasSourceType::Frequency;
    case kUserEnteredGroup:
        return DataMeasSourceType::UserEnteredData;
    case kConstantsGroup:
        return DataMeasSourceType::ExperimentalConstant;
    case kVideoGroup:
        return DataMeasSourceType::Video;
    case kVideoSnapshotGroup:
        return DataMeasSourceType::VideoSnapshot;
    case kVideoAnalysisGroup:
        return DataMeasSourceType::VideoAnalysis;
    case kSenseAndControlGroup:
        return DataMeasSourceType::SenseAndControl;
    case kCalculationMeasurementsGroup:
        return DataMeasSourceType::Calculation;
    case kSnapshotGroup:
        return DataMeasSourceType::Snapshot;
    default:
        return 0;
    }
}

// Decides by source kind alone; visibility and the other filters are applied by the caller.
// kCalculationGroup takes three kinds, while kCalculationMeasurementsGroup falls through to the
// single-kind table and takes plain calculations only.
bool IsListedInGroup(int32_t groupKind, int32_t sourceKind)
{
    switch (groupKind) {
    case kCalculationGroup:
        return sourceKind == DataMeasSourceType::Calculation ||
               sourceKind == DataMeasSourceType::ModelRange ||
               sourceKind == DataMeasSourceType::ImmediateCalculation;
    case kTrialParameterMeasurementsGroup:
        return sourceKind == DataMeasSourceType::TrialParameter ||
               sourceKind == DataMeasSourceType::TrialParameterCalculation;
    case kRunParameterMeasurementsGroup:
        return sourceKind == DataMeasSourceType::RunParameter ||
               sourceKind == DataMeasSourceType::RunParameterCalculation;
    default:
        return SingleSourceKindOfGroup(groupKind) == sourceKind;
    }
}

// Parameter measurements are listed only while their parameter is one the manager shows.
bool IsShownParameter(const QUuid& id)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    uint32_t attributes = 0;
    // A missing manager or a failed lookup counts as not shown. The attributes are read only after
    // the lookup reports Done, which the order of the conditions guarantees.
    return parameters != nullptr &&
           parameters->GetParameterAttributes(id, attributes) == ZData::ParameterResult::Done &&
           (attributes & 0x1) != 0;
}

} // namespace

// Entry point for a full rebuild. Clearing first matters because the builders only append, so a
// second call on the same root would otherwise list everything twice. A genericType or unit of -1
// switches that filter off.
void ZDataRepository::ConstructDataSummary(ZDataSummary& root, const ZDataSummaryDefinition& definition,
                                           int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                           int32_t unit, const std::vector<int32_t>& excluded)
{
    root.Clear();
    ConstructDataSummaryGroup(root, definition, visibility, dataSetKind, genericType, unit, excluded);
}

// Replaces whatever the caller's definition held. The order of the AddChild calls is the order of
// the groups in the finished summary, since ConstructDataSummaryGroup walks children by index. No
// data set nodes are defined, so the default summary stops at the sources.
void ZDataRepository::BuildDefaultSummaryDefinition(ZDataSummaryDefinition& definition)
{
    definition.Clear();
    // AddChild returns the new child, so the chained call puts the source level below the sensor
    // level rather than beside it.
    definition.AddChild(kUnrestrictedSensorNode)->AddChild(kSourceNode);
    definition.AddChild(kSpecialSensorNode)->AddChild(kSourceNode);
    // The video node has to sit under the analysis group, because ConstructDataSummaryChild
    // ignores kVideoNode and only AddVideoAnalysisGroup expands it.
    ZDataSummaryDefinition* video = definition.AddChild(kVideoAnalysisGroup)->AddChild(kVideoNode);
    video->AddChild(kSourceNode);
    // The hidden group must hang directly under a video node; AddHiddenVideoAnalysisSources lists
    // nothing when the parent is of another kind.
    video->AddChild(kHiddenSourcesGroup)->AddChild(kSourceNode);
    definition.AddChild(kUserEnteredGroup)->AddChild(kSourceNode);
    definition.AddChild(kSenseAndControlGroup)->AddChild(kSourceNode);
    // These three children carry no kSourceNode of their own, because their builders create the
    // source nodes themselves.
    ZDataSummaryDefinition* calculations = definition.AddChild(kCalculationGroup);
    calculations->AddChild(kCalculationsNode);
    calculations->AddChild(kImmediateCalculationsNode);
    calculations->AddChild(kConstantsNode);
    definition.AddChild(kSnapshotGroup)->AddChild(kSourceNode);
    definition.AddChild(kTimeGroup)->AddChild(kSourceNode);
}

// Here node is the parent that receives new nodes, and definition describes what may appear below
// it. A definition without children adds nothing, which is what ends the recursion.
void ZDataRepository::ConstructDataSummaryGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                                                int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                                int32_t unit, const std::vector<int32_t>& excluded)
{
    if (definition.GetKind() == ZDataSummaryDefinition::kInvalid) {
        return;
    }
    for (int32_t i = 0; i < definition.GetChildCount(); ++i) {
        ConstructDataSummaryChild(node, *definition.GetChild(i), visibility, dataSetKind, genericType, unit,
                                  excluded);
    }
}

// Chooses a builder from the kind of the definition child. Some builders add a group level first
// and others add their entries straight to node, so the depth of the result depends on the kind.
// Kinds without a case of their own become plain named groups.
void ZDataRepository::ConstructDataSummaryChild(ZDataSummary& node, const ZDataSummaryDefinition& child,
                                                int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                                int32_t unit, const std::vector<int32_t>& excluded)
{
    const int32_t kind = child.GetKind();
    switch (kind) {
    case kSensorNode:
    case kUnrestrictedSensorNode:
    case kSpecialSensorNode:
        // The three kinds share one builder, which tells them apart again by the kind of child.
        AddSummarySensors(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    case kVideoSensorNode:
        AddSummaryVideoSensors(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    // Videos come from the analysis group, parameters from the parameter groups.
    case kVideoNode:
    case kParameterNode:
        break;
    case kCalculationsNode:
        AddCalculationGroup(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    case kImmediateCalculationsNode:
        AddImmediateCalculationGroup(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    case kConstantsNode:
    case kImmediateValuesNode:
        AddSingleValueGroup(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    case kSourceNode:
        AddSummarySources(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    case kDataSetNode:
        AddSummaryDataSets(node, dataSetKind);
        break;
    case kVideoAnalysisGroup:
        AddVideoAnalysisGroup(node, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    case kTrialParametersNode:
    case kRunParametersNode:
        AddParameterGroup(node, kind);
        break;
    case kHiddenSourcesGroup: {
        ZDataSummary* hidden = node.AddChild(kind);
        // The record points back to the parent node, and AddHiddenVideoAnalysisSources follows it
        // to learn whose hidden sources to list. It must be in place before the recursion below,
        // and the parent must stay at the same address while the record is in use.
        hidden->SetGroupRecord(new SummaryGroupRecord{QStringLiteral("!Hidden Sources!"), &node});
        // The hidden group lists what is not visible, whatever the caller asked for.
        ConstructDataSummaryGroup(*hidden, child, 1, dataSetKind, genericType, unit, excluded);
        break;
    }
    default: {
        ZDataSummary* group = node.AddChild(kind);
        if (group == nullptr) {
            break;
        }
        // Ordinary groups need only a name; the null parent sets them apart from a hidden group,
        // whose record points to its parent.
        group->SetGroupRecord(new SummaryGroupRecord{GroupName(*this, kind), nullptr});
        ConstructDataSummaryGroup(*group, child, visibility, dataSetKind, genericType, unit, excluded);
        break;
    }
    }
}

// Adds one node per matching sensor and lets the child definition fill it, usually with the
// sensor's measurements. Without a hardware object no nodes are added.
void ZDataRepository::AddSummarySensors(ZDataSummary& node, const ZDataSummaryDefinition& child,
                                        int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                        int32_t unit, const std::vector<int32_t>& excluded)
{
    const Halyx::IHalyx* hardware = Halyx::GetHalyx();
    if (hardware == nullptr) {
        return;
    }
    const auto add = [&](int32_t kind, Halyx::ISensor* sensor) {
        ZDataSummary* sensorNode = node.AddChild(kind);
        // The sensor must be attached before the recursion, because AddSummarySources compares
        // each source with node.GetSensor().
        sensorNode->SetPayload(sensor);
        ConstructDataSummaryGroup(*sensorNode, child, visibility, dataSetKind, genericType, unit, excluded);
    };
    // The special branch yields at most one node, found by a fixed id, and returns before the walk
    // over the sensor list.
    if (child.GetKind() == kSpecialSensorNode) {
        Halyx::ISensor* special = hardware->FindSensorById(33002);
        if (special != nullptr && SensorHasMatchingMeasurement(special, genericType, unit)) {
            add(kSpecialSensorNode, special);
        }
        return;
    }
    for (Halyx::ISensor* sensor : hardware->GetSensors()) {
        if (sensor == nullptr || IsSensorLeftOut(sensor->GetSensorID()) ||
            !SensorHasMatchingMeasurement(sensor, genericType, unit)) {
            continue;
        }
        // Only the unrestricted kind drops restricted sensors; a definition that asks for
        // kSensorNode lists them as well.
        if (child.GetKind() == kUnrestrictedSensorNode && sensor->IsRestricted()) {
            continue;
        }
        // Unrestricted sensors are listed as plain sensor nodes.
        add(kSensorNode, sensor);
    }
}

// Adds a node for each camera the hardware returns. No source filter is applied at this level, so
// a camera without matching sources still gets a node.
void ZDataRepository::AddSummaryVideoSensors(ZDataSummary& node, const ZDataSummaryDefinition& child,
                                             int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                             int32_t unit, const std::vector<int32_t>& excluded)
{
    const Halyx::IHalyx* hardware = Halyx::GetHalyx();
    if (hardware == nullptr) {
        return;
    }
    for (Halyx::IVideoSensor* camera : hardware->GetEmptyListA()) {
        if (camera == nullptr) {
            continue;
        }
        ZDataSummary* cameraNode = node.AddChild(kVideoSensorNode);
        // Attached first because the source level below compares each video source's camera with
        // node.GetVideoSensor().
        cameraNode->SetPayload(camera);
        ConstructDataSummaryGroup(*cameraNode, child, visibility, dataSetKind, genericType, unit, excluded);
    }
}

// The kind of node, the parent, decides which sources belong; child only describes what hangs
// below each source once it is added. The same source can therefore appear under several parents,
// for example under its sensor and directly under the root.
void ZDataRepository::AddSummarySources(ZDataSummary& node, const ZDataSummaryDefinition& child,
                                        int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                        int32_t unit, const std::vector<int32_t>& excluded)
{
    const int32_t nodeKind = node.GetKind();
    // All filters have to agree. The label is taken from the parent node and matters only for
    // custom units, where SourcePassesFilter compares it with the unit text.
    const auto passes = [&](ZData::IDataSource* source) {
        return PassesVisibility(source, visibility) && PassesHidden(source, visibility) &&
               !IsDeleted(source) && SourcePassesFilter(source, genericType, unit, node.GetLabel()) &&
               !IsExcluded(source, excluded);
    };
    const auto add = [&](ZData::IDataSource* source) {
        ZDataSummary* sourceNode = node.AddChild(kSourceNode);
        sourceNode->SetPayload(source);
        ConstructDataSummaryGroup(*sourceNode, child, visibility, dataSetKind, genericType, unit, excluded);
    };
    // A shared copy: the walk never detaches the list, and nothing a source answers can change it.
    const QList<ZData::IDataSource*> sources = mDataSources;
    switch (nodeKind) {
    case ZDataSummaryDefinition::kRoot:
        for (ZData::IDataSource* source : sources) {
            if (passes(source)) {
                add(source);
            }
        }
        break;
    case kSensorNode:
    case kUnrestrictedSensorNode:
    case kSpecialSensorNode:
        for (ZData::IDataSource* source : sources) {
            // Sources without a hardware sensor are skipped before the other filters are asked.
            Halyx::ISensor* sensor = HardwareSensorOf(source);
            if (sensor == nullptr || !passes(source)) {
                continue;
            }
            // The special node collects measurements of any restricted sensor, not just of the one
            // in its payload. An ordinary sensor node takes only measurements of its own sensor,
            // compared by pointer.
            const bool belongs =
                nodeKind == kSpecialSensorNode ? sensor->IsRestricted() : sensor == node.GetSensor();
            if (belongs) {
                add(source);
            }
        }
        break;
    // The video sources of the camera; an analysis measurement knows its video, not the camera.
    case kVideoSensorNode:
        for (ZData::IDataSource* source : sources) {
            const int32_t kind = source->GetDataSourceType();
            // The kind is tested before the cast, so only videos and video snapshots are
            // considered, and a failed cast leaves the source out.
            const auto* video = kind == DataMeasSourceType::Video || kind == DataMeasSourceType::VideoSnapshot
                                    ? dynamic_cast<const ZData::IVideoDataSource*>(source)
                                    : nullptr;
            if (video != nullptr && node.GetVideoSensor() != nullptr &&
                video->GetVideoSensor() == node.GetVideoSensor() && passes(source)) {
                add(source);
            }
        }
        break;
    case kVideoNode:
        for (ZData::IDataSource* source : sources) {
            if (source->GetDataSourceType() == DataMeasSourceType::VideoAnalysis && passes(source) &&
                IsOfVideo(source, node.GetVideo())) {
                add(source);
            }
        }
        break;
    case kTimeGroup: {
        // The master time and date-time come first and are shown even when not visible.
        std::vector<ZData::IDataSource*> masters;
        for (ZDataSource* master : {mMasterTimeMeasurement, mMasterDateTimeMeasurement}) {
            ZData::IDataSource* source = master != nullptr ? master->GetDataSourceInterface() : nullptr;
            if (source == nullptr) {
                continue;
            }
            masters.push_back(source);
            // The masters skip the visible, hidden and deleted tests, but the generic type, unit
            // and excluded list still apply. In a summary limited to another generic type they do
            // not appear.
            if (SourcePassesFilter(source, genericType, unit, node.GetLabel()) &&
                !IsExcluded(source, excluded)) {
                add(source);
            }
        }
        for (ZData::IDataSource* source : sources) {
            if (source->GetDataSourceType() == DataMeasSourceType::Time && passes(source) &&
                std::find(masters.begin(), masters.end(), source) == masters.end()) {
                add(source);
            }
        }
        break;
    }
    case kHiddenSourcesGroup:
        // Neither the child definition nor the unit is passed on, so hidden sources are leaves and
        // are not filtered by unit.
        AddHiddenVideoAnalysisSources(node, genericType, excluded);
        break;
    case kIndexGroup:
    case kFrequencyGroup:
    case kUserEnteredGroup:
    case kCalculationGroup:
    case kCalculationMeasurementsGroup:
    case kConstantsGroup:
    case kVideoGroup:
    case kVideoSnapshotGroup:
    case kVideoAnalysisGroup:
    case kSnapshotGroup:
    case kTrialParameterMeasurementsGroup:
    case kRunParameterMeasurementsGroup:
    case kSenseAndControlGroup: {
        // Both parameter groups need a further check by id with the parameter manager; the other
        // groups skip that lookup.
        const bool parameters =
            nodeKind == kTrialParameterMeasurementsGroup || nodeKind == kRunParameterMeasurementsGroup;
        for (ZData::IDataSource* source : sources) {
            if (IsListedInGroup(nodeKind, source->GetDataSourceType()) && passes(source) &&
                (!parameters || IsShownParameter(source->GetEUID()))) {
                add(source);
            }
        }
        break;
    }
    // A source node defined under another source node ends here: it is logged and nothing is
    // added. Definitions for the calculation and value nodes should therefore hold data set nodes
    // below them, not a further source level.
    default:
        qDebug().noquote()
            << QStringLiteral(
                   "ZDataRepository::ConstructDataSummaryGroup: Unexpected data summary type %1 in "
                   "data summary")
                   .arg(nodeKind);
        break;
    }
}

// Adds the data sets of the measurement in node as leaves. dataSetKind is handed to the
// measurement, which chooses the ids.
void ZDataRepository::AddSummaryDataSets(ZDataSummary& node, int32_t dataSetKind)
{
    const int32_t nodeKind = node.GetKind();
    ZData::IDataSource* source = node.GetSource();
    const int32_t sourceKind = source != nullptr ? source->GetDataSourceType() : 0;
    // The range test depends on the order of the source kinds: all kinds from SensorMeasurement to
    // TrialParameterCalculation are tried as measurements. A kind added between them is included
    // as well, though the cast still has to succeed.
    auto* measurement = sourceKind >= DataMeasSourceType::SensorMeasurement &&
                                sourceKind <= DataMeasSourceType::TrialParameterCalculation
                            ? dynamic_cast<ZData::IDataMeasurement*>(source)
                            : nullptr;
    if (measurement != nullptr) {
        QList<QUuid> ids;
        measurement->GetDataSetIDs(ids, dataSetKind);
        for (const QUuid& id : ids) {
            ZData::IDataInfo* info = measurement->GetDataInfo(id);
            // An id without data info is passed over, so the node may end up with fewer children
            // than there were ids.
            if (info != nullptr) {
                node.AddChild(kDataSetNode)->SetPayload(info);
            }
        }
        return;
    }
    // Reached when node holds no measurement. The listed kinds can have no data sets without that
    // being unexpected, so they end quietly; the others are logged.
    switch (nodeKind) {
    case kCalculationsNode:
    case kSourceNode:
    case kUserEnteredGroup:
    case kCalculationGroup:
    case kCalculationMeasurementsGroup:
    case kVideoGroup:
    case kVideoSnapshotGroup:
    case kSenseAndControlGroup:
        break;
    default:
        qDebug().noquote()
            << QStringLiteral(
                   "ZDataRepository::ConstructDataSummaryGroup: Unexpected data summary type %1 in "
                   "data summary for data set.")
                   .arg(nodeKind);
        break;
    }
}

// Tests generic type first, then unit. With a genericType of -1 the unit is ignored altogether, so
// a call with -1 and a specific unit still accepts every source.
bool ZDataRepository::SourcePassesFilter(ZData::IDataSource* source, int32_t genericType, int32_t unit,
                                         const QString& label) const
{
    if (genericType == -1) {
        return true;
    }
    if (source->GetGenericType() != genericType) {
        return false;
    }
    // Compares the base unit by group, so sources shown in different units of one group pass
    // together.
    if (unit == -1 || AreUnitsInSameGroup(source->GetBaseUnit(), unit)) {
        return true;
    }
    // Custom units have no group: the unit text must be the one the caller labelled the tree with.
    return genericType == 0 && unit == UnitCode::Custom && source->GetUnit() == UnitCode::Custom &&
           source->GetUnitName() == label;
}

// Decides whether a sensor deserves a node. A disabled sensor is refused even when no generic type
// is asked for, while an enabled one then passes without having any measurements. Otherwise one
// source of the right type and a convertible unit is enough.
bool ZDataRepository::SensorHasMatchingMeasurement(Halyx::ISensor* sensor, int32_t genericType,
                                                   int32_t unit) const
{
    if (!sensor->IsEnabled()) {
        return false;
    }
    if (genericType == -1) {
        return true;
    }
    // Deleted measurements count: the sensor still measures that quantity.
    for (ZData::IDataSource* source : mDataSources) {
        if (HardwareSensorOf(source) == sensor && source->GetGenericType() == genericType &&
            (unit == -1 || AreUnitsConvertible(source->GetUnit(), unit))) {
            return true;
        }
    }
    return false;
}

// Lets the value builders find out whether they have anything to list before they add a group
// node. Only constants and immediate calculations whose formula reads no data count; a plain
// calculation gives false even with kind 0, which stands for any kind. The excluded list plays no
// part.
bool ZDataRepository::HasSummarySources(int32_t visibility, int32_t genericType, int32_t unit, int32_t kind,
                                        const QString& label) const
{
    for (ZData::IDataSource* source : mDataSources) {
        if (!PassesVisibleInModeZero(source, visibility) || !PassesHidden(source, visibility) ||
            IsDeleted(source) || !SourcePassesFilter(source, genericType, unit, label)) {
            continue;
        }
        const int32_t sourceKind = source->GetDataSourceType();
        if (kind != 0 && kind != sourceKind) {
            continue;
        }
        bool summaryTest = true;
        // An immediate calculation without a formula fails GetImmediateSummaryTest and so does not
        // count.
        if (sourceKind == DataMeasSourceType::ExperimentalConstant ||
            (sourceKind == DataMeasSourceType::ImmediateCalculation &&
             GetImmediateSummaryTest(source, summaryTest) && !summaryTest)) {
            return true;
        }
    }
    return false;
}

// Lists calculations, model ranges and those immediate calculations whose formula reads data. The
// group node is added first and without a check, so it is present even when no source qualifies.
void ZDataRepository::AddCalculationGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                                          int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                          int32_t unit, const std::vector<int32_t>& excluded)
{
    ZDataSummary* group = node.AddChild(kCalculationsNode);
    const QList<ZData::IDataSource*> sources = mDataSources;
    for (ZData::IDataSource* source : sources) {
        if (!PassesVisibleInModeZero(source, visibility) || !PassesHidden(source, visibility) ||
            IsDeleted(source) || IsExcluded(source, excluded)) {
            continue;
        }
        const int32_t sourceKind = source->GetDataSourceType();
        bool summaryTest = false;
        // An immediate calculation is listed only when it has a formula and that formula needs a
        // data source. With a formula such as a fixed number, summaryTest comes back false and the
        // source is left to the immediate group.
        const bool listed = sourceKind == DataMeasSourceType::Calculation ||
                            sourceKind == DataMeasSourceType::ModelRange ||
                            (sourceKind == DataMeasSourceType::ImmediateCalculation &&
                             GetImmediateSummaryTest(source, summaryTest) && summaryTest);
        // Only the generic type is compared; the unit does not narrow this group.
        if (listed && MatchesGenericType(source, genericType)) {
            ZDataSummary* sourceNode = group->AddChild(kSourceNode);
            sourceNode->SetPayload(source);
            // The group's own definition is passed on, so its children describe what hangs under
            // each calculation, not under the group.
            ConstructDataSummaryGroup(*sourceNode, definition, visibility, dataSetKind, genericType, unit,
                                      excluded);
        }
    }
}

// Counterpart of AddCalculationGroup for immediate calculations whose formula reads no data. When
// HasSummarySources finds none, it returns before adding a node, so no empty heading appears for
// lack of sources.
void ZDataRepository::AddImmediateCalculationGroup(ZDataSummary& node,
                                                   const ZDataSummaryDefinition& definition,
                                                   int32_t visibility, int32_t dataSetKind,
                                                   int32_t genericType, int32_t unit,
                                                   const std::vector<int32_t>& excluded)
{
    if (!HasSummarySources(visibility, genericType, unit, DataMeasSourceType::ImmediateCalculation,
                           node.GetLabel())) {
        return;
    }
    ZDataSummary* group = node.AddChild(kImmediateCalculationsNode);
    const QList<ZData::IDataSource*> sources = mDataSources;
    for (ZData::IDataSource* source : sources) {
        bool summaryTest = true;
        if (source->GetDataSourceType() == DataMeasSourceType::ImmediateCalculation &&
            PassesVisibleInModeZero(source, visibility) && PassesHidden(source, visibility) &&
            !IsDeleted(source) && !IsExcluded(source, excluded) &&
            GetImmediateSummaryTest(source, summaryTest) && !summaryTest) {
            ZDataSummary* sourceNode = group->AddChild(kSourceNode);
            sourceNode->SetPayload(source);
            ConstructDataSummaryGroup(*sourceNode, definition, visibility, dataSetKind, genericType, unit,
                                      excluded);
        }
    }
}

// Serves two definition kinds: kConstantsNode lists experiment constants, and the other lists
// immediate calculations. The new group node takes over the kind of the definition.
void ZDataRepository::AddSingleValueGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                                          int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                          int32_t unit, const std::vector<int32_t>& excluded)
{
    const bool constants = definition.GetKind() == kConstantsNode;
    const int32_t sourceKind =
        constants ? DataMeasSourceType::ExperimentalConstant : DataMeasSourceType::ImmediateCalculation;
    // For constants this check uses the same conditions as the loop below, so a constants group
    // that is created has at least one source.
    if (!HasSummarySources(visibility, genericType, unit, sourceKind, node.GetLabel())) {
        return;
    }
    ZDataSummary* group = node.AddChild(definition.GetKind());
    const QList<ZData::IDataSource*> sources = mDataSources;
    for (ZData::IDataSource* source : sources) {
        // The excluded list applies to immediate calculations only; a constant stays listed even
        // if its generic type is excluded.
        if (source->GetDataSourceType() == sourceKind && PassesVisibleInModeZero(source, visibility) &&
            PassesHidden(source, visibility) && !IsDeleted(source) &&
            SourcePassesFilter(source, genericType, unit, node.GetLabel()) &&
            (constants || !IsExcluded(source, excluded))) {
            ZDataSummary* sourceNode = group->AddChild(kSourceNode);
            sourceNode->SetPayload(source);
            ConstructDataSummaryGroup(*sourceNode, definition, visibility, dataSetKind, genericType, unit,
                                      excluded);
        }
    }
}

// Adds the analysis group and expands its video children itself, because it has to reduce many
// measurements to one node per video. Other child kinds go through the normal dispatch with the
// new group as parent.
void ZDataRepository::AddVideoAnalysisGroup(ZDataSummary& node, const ZDataSummaryDefinition& definition,
                                            int32_t visibility, int32_t dataSetKind, int32_t genericType,
                                            int32_t unit, const std::vector<int32_t>& excluded)
{
    ZDataSummary* group = node.AddChild(kVideoAnalysisGroup);
    group->SetGroupRecord(new SummaryGroupRecord{GetSpecialName(kVideoAnalysisName), nullptr});
    for (int32_t i = 0; i < definition.GetChildCount(); ++i) {
        const ZDataSummaryDefinition& child = *definition.GetChild(i);
        if (child.GetKind() != kVideoNode) {
            ConstructDataSummaryChild(*group, child, visibility, dataSetKind, genericType, unit, excluded);
            continue;
        }
        // One node per video, however many measurements analyse it; a video is shown when one of its
        // own measurements has the generic type asked for.
        std::vector<ZData::IVideo*> shown;
        const QList<ZData::IDataSource*> sources = mDataSources;
        for (ZData::IDataSource* source : sources) {
            // Uses the looser visibility test, so in mode 1 a video whose measurements are all
            // visible still gets a node, although the strict test then leaves those measurements
            // out below it.
            if (source->GetDataSourceType() != DataMeasSourceType::VideoAnalysis ||
                !PassesVisibleInModeZero(source, visibility) || !PassesHidden(source, visibility) ||
                IsDeleted(source) || IsExcluded(source, excluded)) {
                continue;
            }
            ZData::IVideo* video = VideoOf(source);
            const auto known = [video](const ZData::IVideo* other) { return SameVideo(video, other); };
            // Measurements of videos A, A and B give two nodes, since the second A is already
            // known. A measurement of the wrong generic type is skipped without recording its
            // video, so a later measurement of the same video can still add the node.
            if (video == nullptr || std::any_of(shown.begin(), shown.end(), known) ||
                !MatchesGenericType(source, genericType)) {
                continue;
            }
            shown.push_back(video);
            ZDataSummary* videoNode = group->AddChild(kVideoNode);
            // The video is attached before the recursion because the source level and the hidden
            // group both read it from this node.
            videoNode->SetPayload(video);
            ConstructDataSummaryGroup(*videoNode, child, visibility, dataSetKind, genericType, unit,
                                      excluded);
        }
    }
}

// Fills a hidden group with the analysis measurements of the video one level up, which it reaches
// through the group record. Under any parent other than a video node it adds nothing.
void ZDataRepository::AddHiddenVideoAnalysisSources(ZDataSummary& node, int32_t genericType,
                                                    const std::vector<int32_t>& excluded)
{
    const SummaryGroupRecord* record = node.GetGroupRecord();
    const ZDataSummary* parent = record != nullptr ? record->mParent : nullptr;
    if (parent == nullptr || parent->GetKind() != kVideoNode) {
        return;
    }
    // Mode 1 selects sources that are not visible, yet PassesHidden still rejects those flagged
    // hidden. The group therefore shows the measurements missing from the video's normal list in
    // mode 0.
    const int32_t hiddenMode = 1;
    for (ZData::IDataSource* source : mDataSources) {
        if (source->GetDataSourceType() == DataMeasSourceType::VideoAnalysis &&
            IsOfVideo(source, parent->GetVideo()) && PassesVisibility(source, hiddenMode) &&
            PassesHidden(source, hiddenMode) && !IsDeleted(source) && !IsExcluded(source, excluded) &&
            MatchesGenericType(source, genericType)) {
            node.AddChild(kSourceNode)->SetPayload(source);
        }
    }
}

// Lists parameters from the parameter manager rather than from the repository's sources, so the
// source filters do not apply. The group node is added before the manager is checked and stays
// empty when there is none.
void ZDataRepository::AddParameterGroup(ZDataSummary& node, int32_t kind)
{
    ZDataSummary* group = node.AddChild(kind);
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (group == nullptr || parameters == nullptr) {
        return;
    }
    // Any kind other than kTrialParametersNode is read as the run group, so callers must pass one
    // of the two parameter kinds.
    const int32_t dataGroup =
        kind == kTrialParametersNode ? ZData::ParameterGroupKind::Trial : ZData::ParameterGroupKind::Run;
    QList<QUuid> ids;
    parameters->GetParameterIds(dataGroup, ids);
    for (const QUuid& id : ids) {
        int32_t parameterKind = 0;
        QString name;
        uint32_t attributes = 0;
        // name and attributes are used only after the lookup reports Done; an id the manager
        // cannot resolve is skipped.
        if (parameters->GetParameterInfo(id, parameterKind, name, attributes) ==
                ZData::ParameterResult::Done &&
            (attributes & 0x1) == 0) {
            group->AddChild(kParameterNode)
                ->SetParameterRecord(new SummaryParameterRecord{name, dataGroup, id});
        }
    }
}
