#include "data/bundles/ZDataBundlenD.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundleOwner.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IDebugTreeWriter.h"
#include "data/api/IRepositoryInternals.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"

#include <QDebug>

#include <algorithm>

ZDataBundlenD::ZDataBundlenD(ZData::IDataBundleOwner* owner)
    : mOwner(owner), mBundleId(ZExperimentUIDManager::GetInstance()->CreateUID())
{
}

ZDataBundlenD::~ZDataBundlenD()
{
    // Inputs go first: none may call back into a half-destroyed bundle.
    mInputs.clear();
}

void ZDataBundlenD::RegisterBundleClass()
{
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new ZDataBundlenD(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundleND, std::move(maker));
}

ZDataInput* ZDataBundlenD::InputAt(uint32_t input) const
{
    return input < mInputs.size() ? mInputs[input].get() : nullptr;
}

// ---- Settings ----

void ZDataBundlenD::SetAlignmentMode(int32_t mode)
{
    if (mode == mAlignmentMode) {
        return;
    }
    mAlignmentMode = mode;
    RefreshAlignmentMode();
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::AlignmentModeChanged);
}

void ZDataBundlenD::SetLengthMode(int32_t mode)
{
    if (mode == mLengthMode) {
        return;
    }
    mLengthMode = mode;
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::AlignmentModeChanged);
}

void ZDataBundlenD::PrepareForCalculation(int32_t mode)
{
    BeginInputChanges();
    while (!mInputs.empty()) {
        RemoveInput(static_cast<uint32_t>(mInputs.size() - 1));
    }
    mSelectedInput = -1;
    mLastReportedIndex = -1;
    mPendingChange = false;
    mPendingRow = -1;
    DisableInputStats();
    mLengthMode = 1;
    mAlignmentMode = mode;
    mGenericTokenMode = 0;
    mPreviewReadMode = true;
    RefreshAlignmentMode();
}

// ---- Inputs ----

QUuid ZDataBundlenD::ChooseDataSet(ZData::IDataSource* source, const QUuid& requested) const
{
    if (!requested.isNull() || source == nullptr) {
        return requested;
    }
    switch (source->GetDataSourceType()) {
    case 1006:
        return FixedIds::kIndexDataSetID;
    case 1008:
        return FixedIds::kFrequencyDataSetID;
    default:
        break;
    }
    const auto* measurement = dynamic_cast<const ZData::IDataMeasurement*>(source);
    if ((mGenericTokenMode & 1) != 0 && measurement != nullptr) {
        return measurement->GetDefaultLatestDataSetID();
    }
    return requested;
}

bool ZDataBundlenD::ConnectInput(ZDataInput& input, ZData::IDataSource* source, const QUuid& dataSetId)
{
    ZData::IDataSource* oldSource = input.GetDataSource();
    const QUuid oldDataSet = input.GetDataSetID();
    const bool wasReadable = input.CanRead();
    const UnitType oldUnit = input.GetUnit();
    input.SetDataSource(source, ChooseDataSet(source, dataSetId));
    if (source != nullptr && input.GetUnit() != oldUnit) {
        RaiseInputUnitChanged(input.GetIndex(), oldUnit, input.GetUnit());
    }
    if (source == oldSource && input.GetDataSetID() == oldDataSet && input.CanRead() == wasReadable) {
        return false;
    }
    RefreshAlignmentMode();
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::InputChangedDataConnection);
    return true;
}

int32_t ZDataBundlenD::AddInput(const ZDataToken& token)
{
    ZData::IDataSource* source = nullptr;
    if (!token.GetDataSourceID().isNull()) {
        const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
        source = repository != nullptr ? repository->GetDataSource(token.GetDataSourceID()) : nullptr;
        if (source == nullptr || IsVideoSourceType(source->GetDataSourceType())) {
            return -1;
        }
    }
    const auto index = static_cast<int32_t>(mInputs.size());
    mInputs.push_back(std::make_unique<ZDataInput>(this, index));
    ZDataInput& input = *mInputs.back();
    // Even an unconnected input changes the rows: it has none.
    if (!ConnectInput(input, source, token.GetDataSetID())) {
        RefreshAlignmentMode();
        Align(0, -1, DataChangeKind::Modified, DataChangeReason::InputAddedRemoved);
    }
    if (token.GetUnitType() != UnitCode::None) {
        SetInputUnit(static_cast<uint32_t>(index), token.GetUnitType());
    }
    return index;
}

void ZDataBundlenD::RemoveInput(uint32_t input)
{
    if (input >= mInputs.size()) {
        return;
    }
    const bool hadData = mInputs[input]->CanRead();
    mInputs.erase(mInputs.begin() + input);
    for (size_t i = input; i < mInputs.size(); ++i) {
        mInputs[i]->SetIndex(static_cast<int32_t>(i));
    }
    if (mSelectedInput == static_cast<int32_t>(input)) {
        mSelectedInput = -1;
    } else if (mSelectedInput > static_cast<int32_t>(input)) {
        --mSelectedInput;
    }
    RefreshAlignmentMode();
    if (hadData) {
        Align(0, -1, DataChangeKind::Modified, DataChangeReason::InputAddedRemoved);
    }
}

void ZDataBundlenD::SetInputSource(uint32_t input, const ZDataToken& token)
{
    ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return;
    }
    ZData::IDataSource* source = target->GetDataSource();
    if (token.GetDataSourceID() != FixedIds::kKeepSourceID) {
        const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
        source = repository != nullptr ? repository->GetDataSource(token.GetDataSourceID()) : nullptr;
    }
    ConnectInput(*target, source, token.GetDataSetID());
    if (token.GetUnitType() != UnitCode::None) {
        SetInputUnit(input, token.GetUnitType());
    }
}

void ZDataBundlenD::DisconnectInput(uint32_t input)
{
    if (ZDataInput* target = InputAt(input)) {
        ConnectInput(*target, nullptr, QUuid());
    }
}

void ZDataBundlenD::SetInputMeasurement(uint32_t input, const QUuid& sourceId)
{
    ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return;
    }
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSource(sourceId) : nullptr;
    ConnectInput(*target, source, target->GetDataSetID());
}

void ZDataBundlenD::SetInputDataSet(uint32_t input, const QUuid& dataSetId)
{
    if (ZDataInput* target = InputAt(input)) {
        ConnectInput(*target, target->GetDataSource(), dataSetId);
    }
}

void ZDataBundlenD::SetIndependentInput(uint32_t input, const QUuid& dataSetId)
{
    ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return;
    }
    if (target->GetDataSetID() != dataSetId) {
        ConnectInput(*target, target->GetDataSource(), dataSetId);
    }
    SelectInput(input);
}

void ZDataBundlenD::SelectInput(uint32_t input)
{
    if (input >= mInputs.size() || mSelectedInput == static_cast<int32_t>(input)) {
        return;
    }
    mSelectedInput = static_cast<int32_t>(input);
    RefreshAlignmentMode();
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::InputChangedDataConnection);
}

bool ZDataBundlenD::InputHasSource(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->GetDataSource() != nullptr;
}

bool ZDataBundlenD::IsInputConnected(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->CanRead();
}

ZDataToken ZDataBundlenD::GetInputDataTokenAt(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetDataToken() : ZDataToken();
}

ZDataToken ZDataBundlenD::GetInputDataToken(uint32_t input) const
{
    return GetInputDataTokenAt(input);
}

uint32_t ZDataBundlenD::SetInputUnit(uint32_t input, UnitType unit)
{
    ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    const UnitType old = target->GetUnit();
    if (!target->SetUnit(unit) || old == target->GetUnit()) {
        return DataErrorCode::NoError;
    }
    RaiseInputUnitChanged(target->GetIndex(), old, target->GetUnit());
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::UnitChanged);
    return DataErrorCode::NoError;
}

UnitType ZDataBundlenD::GetInputUnit(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetUnit() : UnitCode::None;
}

uint32_t ZDataBundlenD::GetInputSourceType(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr && target->GetDataSource() != nullptr
               ? static_cast<uint32_t>(target->GetDataSource()->GetDataSourceType())
               : 0;
}

ZData::IDataSource* ZDataBundlenD::GetInputDataSource(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetDataSource() : nullptr;
}

ZData::IDataInfo* ZDataBundlenD::GetInputDataInfo(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetDataInfo() : nullptr;
}

uint32_t ZDataBundlenD::GetInputValueCount(uint32_t input) const
{
    const ZDataInput* target = InputAt(input);
    return target != nullptr ? target->GetCount() : 0;
}

bool ZDataBundlenD::IsComplete() const
{
    if (mUpdateSuspended || mInputsChanging) {
        return false;
    }
    return std::none_of(mInputs.begin(), mInputs.end(), [](const std::unique_ptr<ZDataInput>& input) {
        return input->IsRecording() || input->IsDataArriving();
    });
}

void ZDataBundlenD::RaiseInputUnitChanged(int32_t input, UnitType oldUnit, UnitType newUnit)
{
    if (InputUnitChangedEvent.HasHandlers()) {
        ZData::ZInputUnitChangedEventArgs args(input, oldUnit, newUnit);
        InputUnitChangedEvent.Raise(*this, args);
    }
}

// ---- Notifications of the inputs ----

void ZDataBundlenD::OnInputDataSetDeleted(ZDataInput&, ZData::ZDataSetDeletedEventArgs&)
{
    RefreshAlignmentMode();
    Align(0, -1, DataChangeKind::Deleted, DataChangeReason::InputChangedDataConnection);
}

void ZDataBundlenD::OnInputUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args)
{
    if (InputSourceUnitChangedEvent.HasHandlers()) {
        ZData::ZInputUnitChangedEventArgs changed(input.GetIndex(), args.mOldUnit, args.mNewUnit);
        InputSourceUnitChangedEvent.Raise(*this, changed);
    }
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::UnitChanged);
}

void ZDataBundlenD::OnInputDisplayUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args)
{
    // An input that shows its source as the source is shown follows the source's new unit.
    if (input.GetUnit() != args.mOldUnit) {
        return;
    }
    SetInputUnit(static_cast<uint32_t>(input.GetIndex()), args.mNewUnit);
}

void ZDataBundlenD::OnInputDataSourceDeleted(ZDataInput&, ZData::ZDataSourceDeletedEventArgs&)
{
    RefreshAlignmentMode();
    Align(0, -1, DataChangeKind::Deleted, DataChangeReason::InputChangedDataConnection);
}

void ZDataBundlenD::OnInputDataChanged(ZDataInput& input, ZData::ZDataChangedEventArgs& args)
{
    const int32_t first = args.FirstIndex < 0 ? 0 : args.FirstIndex;
    const bool byIndex = mActiveAlignmentMode == TimeBaseKind::Index || input.GetIndex() == mDrivingInput;
    // The first two values of a time-aligned input also decide the rows before it (extrapolated).
    const int32_t row = !byIndex && first < 2 ? 0 : RowOfInputIndex(input, first);
    // Only a change in place keeps the rows behind it; in time alignment its end is not mapped.
    const bool inPlace = args.ChangeKind == DataChangeKind::Modified ||
                         (args.ChangeKind >= DataChangeKind::Attribute_Selection &&
                          args.ChangeKind <= DataChangeKind::Attribute_Preview);
    const int32_t last = inPlace && byIndex && args.LastIndex >= first ? args.LastIndex : -1;
    Align(row, last, args.ChangeKind, DataChangeReason::MeasurementDataChanged);
}

void ZDataBundlenD::OnInputSingletonValueChanged(ZDataInput&)
{
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::MeasurementDataChanged);
}

// ---- Reads ----

uint32_t ZDataBundlenD::GetInputValue(uint32_t input, uint32_t row, ZStoredValue& out) const
{
    const ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    return ReadAligned(*target, row, out);
}

uint32_t ZDataBundlenD::GetInputValues(uint32_t input, uint32_t first, uint32_t& n,
                                       std::vector<ZStoredValue>& out) const
{
    const ZDataInput* target = InputAt(input);
    if (target == nullptr) {
        n = 0;
        return DataErrorCode::InputIndexInvalid;
    }
    const auto count = static_cast<uint32_t>(std::max(0, GetAlignedCount()));
    if (first >= count) {
        n = 0;
        return DataErrorCode::InvalidIndex;
    }
    n = std::min(n, count - first);
    if (mActiveAlignmentMode == TimeBaseKind::Index || target->GetIndex() == mDrivingInput) {
        return target->GetValues(first, n, out);
    }
    out.resize(n);
    std::vector<uint32_t> codes(n);
    ReadAlignedRows(*target, first, n, out.data(), codes.data());
    // Delivered are the rows up to the first that could not be read.
    const auto failed = std::find_if(codes.begin(), codes.end(), [](uint32_t code) { return code != 0; });
    const uint32_t code = failed == codes.end() ? static_cast<uint32_t>(DataErrorCode::NoError) : *failed;
    n = static_cast<uint32_t>(failed - codes.begin());
    out.resize(n);
    return code;
}

void ZDataBundlenD::BuildDebugTree(ZData::IDebugTreeWriter* writer, int value)
{
    if (writer == nullptr) {
        return;
    }
    const int mode = std::clamp(mActiveAlignmentMode, 0, 3);
    const QString text = QStringLiteral("Bundle(0x%1)\nAligned:%2\nlast index=%3")
                             .arg(reinterpret_cast<quintptr>(this), 0, 16)
                             .arg(TimeBaseKindNames[mode])
                             .arg(GetLastAlignedIndex());
    ZData::IDebugTreeNode* node = writer->AddNode(0, 1, text, nullptr);
    if (node == nullptr) {
        return;
    }
    node->SetNodeValue(value);
    for (const auto& input : mInputs) {
        QString inputText = QStringLiteral("Input %1(0x%2)")
                                .arg(input->GetIndex())
                                .arg(reinterpret_cast<quintptr>(input.get()), 0, 16);
        if (input->GetDataSource() != nullptr) {
            inputText += QStringLiteral("\n%1\n%2")
                             .arg(input->GetDataSource()->GetShortName(),
                                  input->GetDataSource()->GetEUID().toString().left(10));
        }
        ZData::IDebugTreeNode* inputNode = writer->AddNode(1, 0, inputText, node);
        const ZDataSet* dataSet = input->GetDataSet();
        if (inputNode == nullptr) {
            continue;
        }
        const QString setText = dataSet != nullptr ? QStringLiteral("%1 (0x%2)\n%3/%4:%5\n%6")
                                                         .arg(dataSet->GetName())
                                                         .arg(reinterpret_cast<quintptr>(dataSet), 0, 16)
                                                         .arg(dataSet->GetDataSetID().toString().left(10))
                                                         .arg(dataSet->GetDataGroup())
                                                         .arg(dataSet->GetDataGroupNumber())
                                                         .arg(input->GetCount())
                                : input->IsSingleValue() ? QStringLiteral("Const%1").arg(input->GetIndex())
                                                         : QStringLiteral("DS%1").arg(input->GetIndex());
        writer->AddNode(2, dataSet != nullptr ? 2 : 1, setText, inputNode);
    }
}
