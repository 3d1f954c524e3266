
/*
 * Holds a tree of nodes, each with a kind that fixes what the node may carry. The definition class
 * keeps the shape alone; the summary class overrides the child methods so that its tree is made of
 * summary nodes with a label and a payload. A caller adds a node, then hands it a borrowed payload
 * or an owned record. The getters check the kind before they give it back, and the text and dump
 * methods read through them. A parent owns its children, so pointers returned by the child methods
 * die with the parent or on a clear.
 */
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IVideo.h"
#include "data/sources/ZDataSummary.h"

#include "hardware/api/IVideoSensor.h"
#include "hardware/api/ISensor.h"

#include <QDebug>

#include <algorithm>

using namespace SummaryKinds;

namespace {

// The range is 2 to 30 with both ends included. The root kind 1 fails the test, so a root can
// never be added as a child.
bool IsNodeKind(int32_t kind)
{
    return kind >= kSensorNode && kind <= kHiddenSourcesGroup;
}

} // namespace

// ---- ZDataSummaryDefinition ----

ZDataSummaryDefinition::ZDataSummaryDefinition() = default;

// Passing 1 here gives an invalid node, not a root; only the default constructor leaves the kind
// at root.
ZDataSummaryDefinition::ZDataSummaryDefinition(int32_t kind) : mKind(IsNodeKind(kind) ? kind : kInvalid) {}

// The destructor is virtual, so deleting a child through the base pointer runs its own destructor,
// which deletes the next level in turn.
ZDataSummaryDefinition::~ZDataSummaryDefinition()
{
    qDeleteAll(mChildren);
}

// Empties each subtree before its node is deleted. The node itself keeps its kind, and the emptied
// list lets it be filled again.
void ZDataSummaryDefinition::Clear()
{
    for (ZDataSummaryDefinition* child : mChildren) {
        child->Clear();
        delete child;
    }
    mChildren.clear();
}

ZDataSummaryDefinition* ZDataSummaryDefinition::AddChild(int32_t kind)
{
    if (!IsNodeKind(kind)) {
        return nullptr;
    }
    mChildren.append(new ZDataSummaryDefinition(kind));
    return mChildren.last();
}

// The index must name an existing child, which moves one place back together with those after it.
// With three children, 0 to 2 are accepted and 3 is refused; an empty list refuses every index, so
// the first child has to come from AddChild.
ZDataSummaryDefinition* ZDataSummaryDefinition::InsertChild(int32_t index, int32_t kind)
{
    if (!IsNodeKind(kind) || index < 0 || index >= mChildren.size()) {
        return nullptr;
    }
    mChildren.insert(index, new ZDataSummaryDefinition(kind));
    return mChildren.at(index);
}

ZDataSummaryDefinition* ZDataSummaryDefinition::GetChild(int32_t index) const
{
    return index >= 0 && index < mChildren.size() ? mChildren.at(index) : nullptr;
}

// Searches from the back and looks at direct children only. For children of kinds 15, 21, 15,
// asking for 15 gives 2 and asking for 21 gives 1.
int32_t ZDataSummaryDefinition::FindLastChildOfKind(int32_t kind) const
{
    for (int32_t i = mChildren.size() - 1; i >= 0; --i) {
        if (mChildren.at(i)->mKind == kind) {
            return i;
        }
    }
    return -1;
}

// ---- ZDataSummary ----

ZDataSummary::ZDataSummary() = default;

ZDataSummary::ZDataSummary(int32_t kind) : ZDataSummaryDefinition(kind) {}

ZDataSummary::~ZDataSummary() = default;

// Removes the children only; the label, the payload and the records of this node stay.
void ZDataSummary::Clear()
{
    ZDataSummaryDefinition::Clear();
}

// Creates a summary node instead of the plain definition node the base would append. The label is
// copied at this moment, so a later SetLabel on the parent does not reach children that already
// exist.
ZDataSummary* ZDataSummary::AddChild(int32_t kind)
{
    if (!IsNodeKind(kind)) {
        return nullptr;
    }
    auto* child = new ZDataSummary(kind);
    child->mLabel = mLabel;
    mChildren.append(child);
    return child;
}

ZDataSummary* ZDataSummary::InsertChild(int32_t index, int32_t kind)
{
    if (!IsNodeKind(kind) || index < 0 || index >= mChildren.size()) {
        return nullptr;
    }
    auto* child = new ZDataSummary(kind);
    child->mLabel = mLabel;
    mChildren.insert(index, child);
    return child;
}

// The list stores base pointers, hence the cast. An index out of range gives null from the base,
// and the cast passes that null on.
ZDataSummary* ZDataSummary::GetChild(int32_t index) const
{
    return dynamic_cast<ZDataSummary*>(ZDataSummaryDefinition::GetChild(index));
}

// The kind picks the getter, and a node whose payload has not been set gives an empty string.
QString ZDataSummary::GetText() const
{
    switch (mKind) {
    case kSensorNode:
        return GetSensor() != nullptr ? GetSensor()->GetName() : QString();
    case kSourceNode:
        return GetSource() != nullptr ? GetSource()->GetLongName() : QString();
    case kDataSetNode:
        return GetDataSet() != nullptr ? GetDataSet()->GetName() : QString();
    case kTimeGroup:
    case kUserEnteredGroup:
    case kCalculationGroup:
    case kCalculationMeasurementsGroup:
    case kConstantsGroup:
    case kVideoGroup:
    case kVideoAnalysisGroup:
    case kSnapshotGroup:
    case kSenseAndControlGroup:
        return mGroupRecord ? mGroupRecord->mName : QString();
    case kVideoNode:
        return GetVideo() != nullptr ? GetVideo()->GetVideoName() : QString();
    case kVideoSensorNode:
        return GetVideoSensor() != nullptr ? GetVideoSensor()->GetName() : QString();
    default:
        return QString();
    }
}

// Deletes the record held before; null just drops it. The parent node named in the record is not
// deleted with it.
void ZDataSummary::SetGroupRecord(SummaryGroupRecord* record)
{
    mGroupRecord.reset(record);
}

void ZDataSummary::SetParameterRecord(SummaryParameterRecord* record)
{
    mParameterRecord.reset(record);
}

// Covers kinds 2 to 4. The payload is kept as a void pointer, so the cast is right only if the
// caller passed SetPayload a pointer of exactly this interface type; a pointer to a concrete class
// may have another address.
Halyx::ISensor* ZDataSummary::GetSensor() const
{
    // A video-sensor node holds a camera, which is no hardware sensor.
    return mKind >= kSensorNode && mKind < kVideoSensorNode ? static_cast<Halyx::ISensor*>(mPayload)
                                                            : nullptr;
}

Halyx::IVideoSensor* ZDataSummary::GetVideoSensor() const
{
    return mKind == kVideoSensorNode ? static_cast<Halyx::IVideoSensor*>(mPayload) : nullptr;
}

ZData::IVideo* ZDataSummary::GetVideo() const
{
    return mKind == kVideoNode ? static_cast<ZData::IVideo*>(mPayload) : nullptr;
}

ZData::IDataSource* ZDataSummary::GetSource() const
{
    return mKind == kSourceNode ? static_cast<ZData::IDataSource*>(mPayload) : nullptr;
}

ZData::IDataInfo* ZDataSummary::GetDataSet() const
{
    return mKind == kDataSetNode ? static_cast<ZData::IDataInfo*>(mPayload) : nullptr;
}

SummaryParameterRecord* ZDataSummary::GetParameterRecord() const
{
    return mKind == kParameterNode ? mParameterRecord.get() : nullptr;
}

// Answers for kinds 14 to 30 and is null for those too until a record is set.
SummaryGroupRecord* ZDataSummary::GetGroupRecord() const
{
    return mKind >= kIndexGroup && mKind <= kHiddenSourcesGroup ? mGroupRecord.get() : nullptr;
}

namespace {
// Walks depth first, so a node's line comes before those of its children. A child of the starting
// node gets no indent, a grandchild one space, and so on. A node with empty text still takes a
// line.
void DumpChildren(const ZDataSummary& node, int depth, QString& text)
{
    for (int32_t i = 0; i < node.GetChildCount(); ++i) {
        const ZDataSummary* child = node.GetChild(i);
        if (child == nullptr) {
            continue;
        }
        text += QString(depth, QLatin1Char(' ')) + child->GetText() + QLatin1Char('\n');
        DumpChildren(*child, depth + 1, text);
    }
}
} // namespace

// The node it is called on is not printed, only what lies below it.
QString ZDataSummary::DumpTree() const
{
    QString text;
    DumpChildren(*this, 0, text);
    return text;
}
