#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace Halyx {
class ISensor;
class IVideoSensor;
} // namespace Halyx

namespace ZData {
class IDataInfo;
class IDataSource;
class IVideo;
} // namespace ZData

class ZDataSummary;

// Node kinds of a data summary.
namespace SummaryKinds {
enum SummaryKind : int32_t
{
    kSensorNode = 2,
    kUnrestrictedSensorNode = 3,
    kSpecialSensorNode = 4,
    kVideoSensorNode = 5,
    kVideoNode = 6,
    kCalculationsNode = 7,
    kImmediateCalculationsNode = 8,
    kConstantsNode = 9,
    kImmediateValuesNode = 10,
    kSourceNode = 11,
    kDataSetNode = 12,
    kParameterNode = 13,
    kIndexGroup = 14,
    kTimeGroup = 15,
    kFrequencyGroup = 16,
    kUserEnteredGroup = 17,
    kCalculationGroup = 18,
    kCalculationMeasurementsGroup = 19,
    kConstantsGroup = 20,
    kVideoGroup = 21,
    kVideoSnapshotGroup = 22,
    kVideoAnalysisGroup = 23,
    kSnapshotGroup = 24,
    kTrialParameterMeasurementsGroup = 25,
    kTrialParametersNode = 26,
    kRunParameterMeasurementsGroup = 27,
    kRunParametersNode = 28,
    kSenseAndControlGroup = 29,
    kHiddenSourcesGroup = 30
};
} // namespace SummaryKinds

// Payload of a group node (kinds 14-30); the parent is set only for the hidden-sources group (30).
struct SummaryGroupRecord
{
    QString mName;
    ZDataSummary* mParent = nullptr; // not owned
};

// Payload of a run or trial parameter node (kind 13): data group 1 run, 2048 trial.
struct SummaryParameterRecord
{
    QString mName;
    int32_t mDataGroup = 0;
    QUuid mParameterID;
};

// The shape of a data summary that a caller asks for: which kinds of nodes, nested how. Kind 1 is
// the root, 2-30 the node kinds, 0 invalid.
class ZDataSummaryDefinition
{
public:
    static constexpr int32_t kInvalid = 0;
    static constexpr int32_t kRoot = 1;

    // The root of a definition.
    ZDataSummaryDefinition();
    // Kinds outside 2-30 become 0.
    explicit ZDataSummaryDefinition(int32_t kind);
    virtual ~ZDataSummaryDefinition();
    ZDataSummaryDefinition(const ZDataSummaryDefinition&) = delete;
    ZDataSummaryDefinition& operator=(const ZDataSummaryDefinition&) = delete;

    // Clears and deletes every child.
    virtual void Clear();
    // Null, and nothing added, for a kind outside 2-30.
    virtual ZDataSummaryDefinition* AddChild(int32_t kind);
    // Null for a kind outside 2-30, a negative index or one not below the number of children.
    virtual ZDataSummaryDefinition* InsertChild(int32_t index, int32_t kind);
    virtual ZDataSummaryDefinition* GetChild(int32_t index) const;

    int32_t GetKind() const { return mKind; }
    int32_t GetChildCount() const { return mChildren.size(); }
    // Index of the last child of that kind, -1 when there is none.
    int32_t FindLastChildOfKind(int32_t kind) const;

protected:
    int32_t mKind = kRoot;
    QList<ZDataSummaryDefinition*> mChildren; // owned
};

// A node of a filled data summary: the definition's shape with a label and a payload. Payloads other
// than the two records are borrowed from the repository and the hardware root.
class ZDataSummary : public ZDataSummaryDefinition
{
public:
    ZDataSummary();
    explicit ZDataSummary(int32_t kind);
    ~ZDataSummary() override;

    void Clear() override;
    // A summary node of that kind whose label is a copy of this node's.
    ZDataSummary* AddChild(int32_t kind) override;
    ZDataSummary* InsertChild(int32_t index, int32_t kind) override;
    // Null when out of range or not a summary.
    ZDataSummary* GetChild(int32_t index) const override;

    QString GetText() const;
    const QString& GetLabel() const { return mLabel; }
    void SetLabel(const QString& label) { mLabel = label; }
    // A borrowed payload: the sensor, video, source or data set of the node's kind.
    void SetPayload(void* payload) { mPayload = payload; }
    // The node takes the records and deletes them with itself.
    void SetGroupRecord(SummaryGroupRecord* record);
    void SetParameterRecord(SummaryParameterRecord* record);

    // Each returns the payload only for its kinds, else null.
    Halyx::ISensor* GetSensor() const;
    Halyx::IVideoSensor* GetVideoSensor() const;
    ZData::IVideo* GetVideo() const;
    ZData::IDataSource* GetSource() const;
    ZData::IDataInfo* GetDataSet() const;
    SummaryParameterRecord* GetParameterRecord() const;
    SummaryGroupRecord* GetGroupRecord() const;

    // The text of each descendant on a line of its own, indented by its depth.
    QString DumpTree() const;

private:
    QString mLabel;
    void* mPayload = nullptr; // not owned
    std::unique_ptr<SummaryGroupRecord> mGroupRecord;
    std::unique_ptr<SummaryParameterRecord> mParameterRecord;
};
