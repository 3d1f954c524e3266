// The bundle's settings and its inputs' state in the experiment XML.
#include "data/bundles/ZDataBundle.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "core/xml/XmlNumberFormatter.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"

#include <QDebug>
#include <QDomDocument>

#include <cmath>

namespace {

// These strings are the stored format, shared by the save and open code below; renaming one makes
// Open pass over the value in XML that was already written.
const QString kAlignmentMode = QStringLiteral("BundleAlignmentMode");
const QString kGenericTokenMode = QStringLiteral("BundleGenericTokenMode");
const QString kBurstMode = QStringLiteral("BundleBurstMode");
const QString kAllInputTrackingMode = QStringLiteral("AllInputTrackingMode");
// Read by Open but not written by Save, which stores the numeric AllInputTrackingMode instead.
const QString kAllInputLocked = QStringLiteral("BundleAllInputLocked");
const QString kInputElement = QStringLiteral("BundleInput");
const QString kIndex = QStringLiteral("BundleIndex");
const QString kSourceId = QStringLiteral("BundleMeasID");
const QString kDataSetId = QStringLiteral("BundleDataSetID");
const QString kTrackingMode = QStringLiteral("InputDataSetTrackingMode");
// The same arrangement for a single input: it is read as a flag, while SaveInputState writes
// InputDataSetTrackingMode.
const QString kTrackLatest = QStringLiteral("InputTrackLatestDataSet");
const QString kDefaultFormat = QStringLiteral("InputUsingDefaultNumberFormat");
const QString kFormatter = QStringLiteral("InputNumberFormatter");
const QString kAccuracyType = QStringLiteral("AccuracyType");
// MinAccuracy and MaxAccuracy hold either plain numbers or data source ids. AccuracyType decides
// which, so neither can be read without it.
const QString kMinAccuracy = QStringLiteral("MinAccuracy");
const QString kMaxAccuracy = QStringLiteral("MaxAccuracy");
const QString kMinErrorDataSet = QStringLiteral("MinErrorDataSetID");
const QString kMaxErrorDataSet = QStringLiteral("MaxErrorDataSetID");
const QString kGlobalAccuracy = QStringLiteral("UsingGlobalDefaultAccuracy");
const QString kAdapterElement = QStringLiteral("DataAdapter");
const QString kAdapterType = QStringLiteral("DataAdapterType");
const QString kAdapterRank = QStringLiteral("DataAdapterRank");

// The kind passed to the input's accuracy calls. Upper is 0 and lower is 1, so Max attributes pair
// with 0 and Min attributes with 1; swapping them exchanges the two bounds.
constexpr int32_t kUpperKind = 0;
constexpr int32_t kLowerKind = 1;
constexpr int32_t kAccuracyFromDataSets = 3;
constexpr int32_t kMaxGenericTokenMode = 7; // bits 1, 2 and 4
constexpr int32_t kMaxTrackingMode = 3;
constexpr int32_t kMaxAccuracyType = 3;

void LogRefused(const QString& attribute, const QString& text, const char* outcome)
{
    // The three texts are filled in by one arg call, so a stored value that itself contains "%3"
    // is printed as it stands rather than being replaced by the outcome.
    qWarning().noquote()
        << QStringLiteral("Data bundle: %1=\"%2\" refused, %3").arg(attribute, text, QLatin1String(outcome));
}

// A signed attribute: false when missing or empty; a text that is not a number is logged and reads 0.
bool ReadSigned(const QDomElement& element, const QString& name, int32_t& out)
{
    const QString text = element.attribute(name);
    // The result tells whether text was present, not whether it was valid: "abc" returns true with
    // 0 in out. When this returns false, out keeps the caller's default.
    if (text.isEmpty()) {
        return false;
    }
    if (!XmlTextToInt(text, out)) {
        LogRefused(name, text, "read as 0");
        out = 0;
    }
    return true;
}

// A signed attribute that must lie in [low, high]; false (and logged) for a value outside.
bool ReadSignedInRange(const QDomElement& element, const QString& name, int32_t low, int32_t high,
                       int32_t& out)
{
    // Reading into a local leaves out untouched on failure, so callers can pass a member directly
    // and keep its value. With limits 0 to 7, "9" returns false and changes nothing, while "abc"
    // has already become 0 and is accepted.
    int32_t value = 0;
    if (!ReadSigned(element, name, value)) {
        return false;
    }
    if (value < low || value > high) {
        LogRefused(name, element.attribute(name), "out of range");
        return false;
    }
    out = value;
    return true;
}

// A missing or unreadable id is the null id; an unreadable one is logged.
QUuid ReadId(const QDomElement& element, const QString& name)
{
    const QString text = element.attribute(name);
    const QUuid id(text);
    // QUuid turns unparsable text into the null id, so the id alone cannot show an error. The null
    // id's own text is legitimate, since SaveInputState writes it for an input without a source,
    // and it is therefore not logged.
    if (id.isNull() && !text.isEmpty() && text != QUuid().toString()) {
        LogRefused(name, text, "read as the null id");
    }
    return id;
}

// A finite double; a missing attribute gives 0, an unreadable or non-finite one is logged and gives 0.
double ReadAccuracy(const QDomElement& element, const QString& name)
{
    const QString text = element.attribute(name);
    double value = 0.0;
    if (text.isEmpty()) {
        return value;
    }
    // The finite test is separate because text can parse as a number and still give infinity or
    // NaN. The value is then set back to 0, as the parse may already have stored something in it.
    if (!XmlTextToDouble(text, value) || !std::isfinite(value)) {
        LogRefused(name, text, "read as 0");
        value = 0.0;
    }
    return value;
}

// Types that chains hold; those not read back are written for older readers.
bool IsAdapterTypeKnown(int32_t type)
{
    // A range test with two holes, which relies on the numeric order of the enumerators. It only
    // decides whether OpenInputAdapter logs a type that it skips.
    return type >= DataAdapterType::DataSet && type <= DataAdapterType::OffsetC &&
           type != DataAdapterType::Input && type != DataAdapterType::Input + 1;
}

// Adds the adapter to the input's chain; one the chain does not take is deleted.
void AddToChain(ZDataInput& input, ZDataAdapter* adapter)
{
    // The chain owns the adapter once it is linked. A missing downstream neighbour is the sign
    // that it was not taken, and then this function still owns it; callers must not use the
    // pointer afterwards in either case.
    input.AddUpstreamAdapter(adapter);
    if (adapter->GetDownstream() == nullptr) {
        qWarning() << "Data bundle: the chain of input" << input.GetIndex() << "did not take a stored adapter"
                   << adapter->GetAdapterType();
        delete adapter;
    }
}

// A linked adapter keeps its place: a stored rank would break the order of the chain. It changes under
// the input's write lock, as every change of the chain does: a statistics worker may be reading through it.
void OpenInPlace(ZDataInput& input, ZDataAdapter& adapter, const QDomElement& element)
{
    // A QDomElement is a handle to a shared node, so setting the rank on the element itself would
    // alter the caller's document. The deep clone keeps child elements available to the adapter's
    // Open.
    QDomElement copy = element.cloneNode(true).toElement();
    copy.setAttribute(kAdapterRank, QString::number(adapter.GetRank()));
    // The lambda refers to the local copy, so it has to run before this function returns.
    input.ChangeChain([&]() { adapter.Open(copy); });
}

} // namespace

// Appends one BundleInput child per input and does not remove earlier ones, so the element should
// not already hold any. It fails only for a null element.
bool ZDataBundle::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    WriteIntAttribute(element, kAlignmentMode, mAlignmentMode);
    WriteIntAttribute(element, kGenericTokenMode, mGenericTokenMode);
    WriteIntAttribute(element, kBurstMode, mBurstMode);
    WriteIntAttribute(element, kAllInputTrackingMode, mAllInputTrackingMode);
    QDomDocument document = element.ownerDocument();
    for (ZDataInput* input : mInputs) {
        QDomElement child = document.createElement(kInputElement);
        SaveInputState(input, child);
        element.appendChild(child);
    }
    return true;
}

// Restores the bundle's modes first, then the inputs, then aligns once. It creates no inputs: they
// must exist beforehand, and stored state for an index beyond them is skipped. Bad values are
// logged and replaced or ignored, so false is returned only for a null element.
bool ZDataBundle::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // Stays raised for the whole restore, including the final alignment. An early return added
    // below would have to lower it first.
    mOpening = true;
    uint32_t alignment = 0;
    const QString alignmentText = element.attribute(kAlignmentMode);
    if (!alignmentText.isEmpty() && !XmlTextToUInt(alignmentText, alignment)) {
        LogRefused(kAlignmentMode, alignmentText, "read as 0");
        alignment = 0;
    }
    // A mode the alignment does not know would never finish aligning.
    if (alignment > static_cast<uint32_t>(TimeInterpolated)) {
        LogRefused(kAlignmentMode, alignmentText, "aligned by index");
        alignment = Index;
    }
    mAlignmentMode = static_cast<int32_t>(alignment);
    int32_t generic = 0;
    // ReadSignedInRange returns false both for a missing attribute and for one out of range, and
    // the second test tells them apart. Missing gives 0, whereas "9" keeps the mode the bundle
    // already has.
    if (!ReadSignedInRange(element, kGenericTokenMode, 0, kMaxGenericTokenMode, generic) &&
        !element.attribute(kGenericTokenMode).isEmpty()) {
        generic = mGenericTokenMode;
    }
    mGenericTokenMode = generic;
    int32_t burst = BurstOff;
    // A burst mode out of range falls back to off instead of keeping the present one, which is why
    // the range is tested here and not by ReadSignedInRange. A missing attribute leaves the
    // initial BurstOff.
    if (ReadSigned(element, kBurstMode, burst) && (burst < BurstOff || burst > AsDataIsAvailable)) {
        LogRefused(kBurstMode, element.attribute(kBurstMode), "burst mode off");
        burst = BurstOff;
    }
    mBurstMode = burst;
    bool locked = false;
    // The lock flag takes precedence when it can be read: true becomes mode 3, false mode 0.
    // Otherwise the number is read straight into the member, which keeps its value if the
    // attribute is missing or outside 0 to 3.
    if (ReadBoolAttribute(element, kAllInputLocked, locked)) {
        mAllInputTrackingMode = locked ? 3 : 0;
    } else {
        ReadSignedInRange(element, kAllInputTrackingMode, 0, kMaxTrackingMode, mAllInputTrackingMode);
    }
    for (QDomElement child = element.firstChildElement(kInputElement); !child.isNull();
         child = child.nextSiblingElement(kInputElement)) {
        const QString text = child.attribute(kIndex);
        uint32_t index = 0;
        // Children are matched by their stored index, not by their position. With two inputs,
        // index 2 is refused and the loop goes on with the next child; if two children name the
        // same index, both are applied in document order.
        if (!XmlTextToUInt(text, index) || index >= mInputs.size()) {
            LogRefused(kIndex, text, "no such input");
            continue;
        }
        OpenInputState(mInputs[index], child);
    }
    // Alignment waits until every input has its source and adapters. Requests still pending are
    // dropped first, and the one alignment started here is completed before Open returns. An
    // info-only bundle skips this.
    if (!mInfoOnly) {
        mAlignmentRequests.clear();
        ResetAlignment(9, 0, false);
        CompleteAlignmentNow();
    }
    mOpening = false;
    return true;
}

// Writes into the given element itself, where Save makes a BundleInput child for each input. An
// index out of range leaves the element unchanged, without a log entry.
void ZDataBundle::SaveInput(uint32_t input, QDomElement& element)
{
    if (input < mInputs.size()) {
        SaveInputState(mInputs[input], element);
    }
}

// The target is chosen by the argument and the stored BundleIndex is not consulted, so state saved
// from input 0 can be opened into input 1. Unlike Open, this neither raises mOpening nor completes
// the alignment.
void ZDataBundle::OpenInput(uint32_t input, const QDomElement& element)
{
    if (input < mInputs.size()) {
        OpenInputState(mInputs[input], element);
    }
}

void ZDataBundle::SaveInputState(ZDataInput* input, QDomElement& element)
{
    if (input == nullptr || element.isNull()) {
        return;
    }
    element.setAttribute(kIndex, QString::number(static_cast<uint32_t>(input->GetIndex())));
    ZData::IDataSource* source = input->GetDataSource();
    QUuid sourceId;
    if (source != nullptr) {
        sourceId = source->GetEUID();
        // Independent sources are saved as the master measurement of their kind, which every run shares.
        if (IsIndependentMeasurementSourceType(source->GetDataSourceType())) {
            // The source's own id stays in use when the input's token carries no source id.
            const QUuid master = GetInputDataTokenOf(input).GetDataSourceID();
            if (!master.isNull()) {
                sourceId = master;
            }
        }
    }
    // Without a source this writes the null id, which OpenInputState reads as "no source" and does
    // not look up.
    element.setAttribute(kSourceId, sourceId.toString());
    element.setAttribute(kDataSetId, input->GetDataSetID().toString());
    WriteIntAttribute(element, kTrackingMode, input->mTrackingMode);
    WriteBoolAttribute(element, kDefaultFormat, input->FollowsSourceFormatter());
    const ZNumberFormatter formatter = input->GetNumberFormatter();
    // Written even when the input follows its source's formatter. OpenInputState then ignores it,
    // because the flag stored just above is tested first.
    WriteNumberFormatter(element, kFormatter, formatter);
    // The input's own type when it has settings of its own: the source's type would drop them.
    const int32_t accuracyType =
        input->FollowsSourceAccuracy() ? input->GetAccuracyType() : input->GetLocalAccuracyType();
    WriteIntAttribute(element, kAccuracyType, accuracyType);
    // This choice must match the one in OpenInputAccuracy: type 3 stores source and data set ids,
    // the other types store two numbers under the same attribute names.
    if (accuracyType == kAccuracyFromDataSets) {
        const ZDataToken lower = input->GetLocalAccuracySourceToken(kLowerKind);
        const ZDataToken upper = input->GetLocalAccuracySourceToken(kUpperKind);
        element.setAttribute(kMinAccuracy, lower.GetDataSourceID().toString());
        element.setAttribute(kMaxAccuracy, upper.GetDataSourceID().toString());
        element.setAttribute(kMinErrorDataSet, lower.GetDataSetID().toString());
        element.setAttribute(kMaxErrorDataSet, upper.GetDataSetID().toString());
    } else {
        WriteDoubleAttribute(element, kMinAccuracy, input->GetAccuracyValue(kLowerKind));
        WriteDoubleAttribute(element, kMaxAccuracy, input->GetAccuracyValue(kUpperKind));
    }
    WriteBoolAttribute(element, kGlobalAccuracy, input->FollowsSourceAccuracy());
    QDomDocument document = element.ownerDocument();
    // The walk starts next to the input and goes upstream, so the nearest adapter is written first
    // and is also the first to be opened again.
    for (ZDataAdapter* adapter = input->GetUpstream(); adapter != nullptr; adapter = adapter->GetUpstream()) {
        const int32_t type = adapter->GetAdapterType();
        // These two are not stored as adapters. The data set is named by the ids written above.
        if (type == DataAdapterType::DataSet || type == DataAdapterType::Constant) {
            continue;
        }
        QDomElement child = document.createElement(kAdapterElement);
        // OpenInputAdapter reads this type to choose the class before it opens anything else from
        // the child.
        WriteIntAttribute(child, kAdapterType, type);
        adapter->Save(child);
        element.appendChild(child);
    }
}

// Shared by Open and OpenInput. The source is set before the formatter and accuracy, because both
// can follow it, and the stored adapters are added last.
void ZDataBundle::OpenInputState(ZDataInput* input, const QDomElement& element)
{
    if (input == nullptr || element.isNull()) {
        return;
    }
    const QUuid sourceId = ReadId(element, kSourceId);
    const QUuid dataSetId = ReadId(element, kDataSetId);
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    // An id that is null, or a missing repository, leaves the source null. The call below is still
    // made, so the input does not silently keep its previous source.
    ZData::IDataSource* source =
        repository != nullptr && !sourceId.isNull() ? repository->GetDataSource(sourceId) : nullptr;
    SetInputDataSource(input, source, dataSetId, true, false, false, 0);

    bool trackLatest = false;
    // The same precedence as for the bundle's lock flag: a readable flag gives 3 or 0, otherwise
    // the number is used if it lies within 0 to 3.
    if (ReadBoolAttribute(element, kTrackLatest, trackLatest)) {
        input->mTrackingMode = trackLatest ? 3 : 0;
    } else {
        ReadSignedInRange(element, kTrackingMode, 0, kMaxTrackingMode, input->mTrackingMode);
    }

    bool followSource = false;
    // A missing flag counts as false, so the formatter is then taken from the element, starting
    // from a default-constructed one.
    ReadBoolAttribute(element, kDefaultFormat, followSource);
    if (followSource) {
        input->RefreshNumberFormatter();
    } else {
        ZNumberFormatter formatter;
        ReadNumberFormatter(element, kFormatter, formatter);
        input->SetNumberFormatter(formatter, false);
    }

    // MinAccuracy decides whether accuracy is restored at all; MaxAccuracy alone is ignored. An
    // empty type means type 0, but a type out of range, such as 4, skips the accuracy values
    // altogether.
    if (element.hasAttribute(kMinAccuracy)) {
        int32_t type = 0;
        if (element.attribute(kAccuracyType).isEmpty() ||
            ReadSignedInRange(element, kAccuracyType, 0, kMaxAccuracyType, type)) {
            OpenInputAccuracy(*input, element, type);
        }
    }
    // Applied after the values, so the stored flag has the last word over anything the setters
    // above do to it. If it cannot be read, the input's flag is left alone.
    bool followAccuracy = false;
    if (ReadBoolAttribute(element, kGlobalAccuracy, followAccuracy)) {
        input->SetFollowsSourceAccuracy(followAccuracy);
    }

    for (QDomElement child = element.firstChildElement(kAdapterElement); !child.isNull();
         child = child.nextSiblingElement(kAdapterElement)) {
        OpenInputAdapter(*input, child);
    }
}

void ZDataBundle::OpenInputAccuracy(ZDataInput& input, const QDomElement& element, int32_t type)
{
    input.SetAccuracyType(type);
    // Asks the input for its type rather than trusting the argument, so the attributes are read in
    // the form that suits the type the input really holds.
    if (input.GetLocalAccuracyType() != kAccuracyFromDataSets) {
        input.SetAccuracyValue(kLowerKind, ReadAccuracy(element, kMinAccuracy));
        input.SetAccuracyValue(kUpperKind, ReadAccuracy(element, kMaxAccuracy));
        return;
    }
    QUuid lowerSet;
    QUuid upperSet;
    // The upper data set is only trusted together with the lower one.
    if (element.hasAttribute(kMinErrorDataSet)) {
        lowerSet = ReadId(element, kMinErrorDataSet);
        upperSet = ReadId(element, kMaxErrorDataSet);
    }
    // MaxAccuracy holds a source id here, not a number. The pairing mirrors SaveInputState: Max
    // with the upper kind, Min with the lower.
    input.SetAccuracySourceToken(ZDataToken(ReadId(element, kMaxAccuracy), upperSet, 0, UnitCode::None),
                                 kUpperKind);
    input.SetAccuracySourceToken(ZDataToken(ReadId(element, kMinAccuracy), lowerSet, 0, UnitCode::None),
                                 kLowerKind);
}

void ZDataBundle::OpenInputAdapter(ZDataInput& input, const QDomElement& element)
{
    int32_t type = 0;
    ReadSigned(element, kAdapterType, type);
    switch (type) {
    case DataAdapterType::UnitConverter: {
        // Only the unit shown is restored; the chain keeps its own converter.
        ZUnitConverterAdapter stored;
        // This temporary adapter only parses the element and never joins the chain.
        stored.Open(element);
        SetInputUnit(static_cast<uint32_t>(input.GetIndex()), stored.GetConverter().GetConverterUnit());
        break;
    }
    case DataAdapterType::QuickCalc: {
        // An existing quick calculation is reopened rather than joined by a second one, so opening
        // the same state twice does not stack them.
        ZDataAdapter* existing = input.FindAdapterByType(DataAdapterType::QuickCalc, true);
        if (existing != nullptr) {
            OpenInPlace(input, *existing, element);
            break;
        }
        auto* adapter = new ZQuickCalcAdapter();
        // Opened before it is linked, so its stored settings, rank included, are in place when the
        // chain receives it. No write lock is needed because nothing else can reach it yet.
        adapter->Open(element);
        AddToChain(input, adapter);
        break;
    }
    case DataAdapterType::Offset:
    case DataAdapterType::OffsetB: {
        // The search uses the stored type, so an Offset element does not overwrite an OffsetB
        // adapter, or the reverse.
        ZDataAdapter* existing = input.FindAdapterByType(type, true);
        if (existing != nullptr) {
            OpenInPlace(input, *existing, element);
            break;
        }
        // Made with the stored type: a data set's zero offset undone must not come back as a user's
        // offset, which would be applied once more.
        auto* adapter = new ZAdapterOffset(type, 0.0);
        adapter->Open(element);
        AddToChain(input, adapter);
        break;
    }
    default:
        // Known types without a case above, such as OffsetC, are skipped silently, since
        // SaveInputState writes them as a matter of course. Only other numbers are logged.
        if (!IsAdapterTypeKnown(type)) {
            LogRefused(kAdapterType, element.attribute(kAdapterType), "adapter skipped");
        }
        break;
    }
}
