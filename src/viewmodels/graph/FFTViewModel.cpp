/*
 * Adapts the scope display to spectra: it creates FFT bundles as data interfaces, keeps one
 * normalisation flag in step across them, and fixes the frame and trigger modes whatever the
 * caller asks for. Requests it has no case for go on to ScopeViewModel. The flag lives in
 * mFFTNormalizeData: a request pushes it to the bundles already present, ConfigureDataBundle hands
 * it to new ones, and the XML methods save and restore it.
 */
#include "viewmodels/graph/FFTViewModel.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IDataBundleFFT.h"
#include "data/api/IRepository.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"

#include <QDomDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kFrameOff = 0;
constexpr int32_t kFrameComplete = 1;
constexpr int32_t kUntriggered = 0;

const QString kNormalizeElement = QStringLiteral("FFTNormalizeData");

} // namespace

FFTViewModel::FFTViewModel(const QUuid& viewModelId) : ScopeViewModel(viewModelId, 8)
{
    // ExpandAxisToData skips an axis whose secondLock is set, so it never widens the x axis of a
    // spectrum. Both flags belong in this body, after the base constructors: ResetGraphState runs
    // there and clears mDisableInitialScaleToFit.
    mIndependentAxis.secondLock = true;
    mDisableInitialScaleToFit = true;
}

FFTViewModel::~FFTViewModel() = default;

ViewModelBase* FFTViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new FFTViewModel(viewModelId);
}

void FFTViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    // Without a readable function number the response stays untouched, as it does for function 0.
    if (!ViewModelTryInt(ViewModelMember(params, "Function"), function)) {
        return;
    }
    switch (function) {
    case 0:
        return;
    case 26: {
        const JsonValue* flag = ViewModelMember(params, "NormalizeData");
        // A missing or non-boolean flag keeps the current setting, yet the request is still
        // answered with an empty object.
        if (flag != nullptr && flag->is_boolean()) {
            SetFFTNormalizeData(flag->get<bool>());
        }
        response.result = JsonValue::object();
        return;
    }
    case 34: {
        const JsonValue* id = ViewModelMember(params, "measurementEUID");
        if (id == nullptr || !id->is_string()) {
            return;
        }
        response.result = JsonValue::object();
        SetMeasurementPeriodResult(QUuid::fromString(QString::fromStdString(id->get<std::string>())),
                                   response.result);
        return;
    }
    default:
        ScopeViewModel::HandleRequest(params, response);
        return;
    }
}

void FFTViewModel::SetFFTNormalizeData(bool normalize)
{
    mFFTNormalizeData = normalize;
    for (ZData::IDataBundle* bundle : mDataInterfaces) {
        // The map holds plain IDataBundle pointers; the cast passes over entries that are null or
        // no FFT bundle.
        if (auto* spectrum = dynamic_cast<ZData::IDataBundleFFT*>(bundle)) {
            spectrum->SetNormalization(normalize);
        }
    }
}

ZData::IDataBundle* FFTViewModel::CreateDataBundle()
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr ? repository->CreateDataBundleFFT(this) : nullptr;
}

// Replaces the GraphViewModel set-up instead of extending it, so the preview settings and
// selection scope made there are not applied to a spectrum bundle.
void FFTViewModel::ConfigureDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    if (auto* spectrum = dynamic_cast<ZData::IDataBundleFFT*>(bundle)) {
        spectrum->SetNormalization(mFFTNormalizeData);
    }
    bundle->SetAllInputsFixed(true);
    // The event keeps one subscription per handler.
    bundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(static_cast<GraphViewModel*>(this), &GraphViewModel::OnDataInterfaceDataChanged));
}

// The requested mode is ignored: burst mode is switched off, and only on the first bundle in id
// order.
void FFTViewModel::SetBundleFrameMode(int32_t)
{
    if (mDataInterfaces.isEmpty()) {
        return;
    }
    if (ZData::IDataBundle* bundle = mDataInterfaces.first()) {
        bundle->SetBurstMode(kFrameOff);
    }
}

void FFTViewModel::SetHardwareTriggerMode(int32_t)
{
    ScopeViewModel::SetHardwareTriggerMode(kUntriggered);
}

int32_t FFTViewModel::ChooseFrameMode(const ScopeTriggerOptions&) const
{
    return kFrameComplete;
}

bool FFTViewModel::SetIndependentAxisWithAbsoluteMargins(const QString& measurementIdText, int32_t unitType)
{
    bool unitChanged = false;
    const bool changed = SetIndependentAxis(measurementIdText, unitType, unitChanged);
    // Set even when the measurement did not change. ExpandAxisToData then reads margins as axis
    // units and not as a fraction of the range.
    mIndependentAxis.absoluteMargins = true;
    return changed;
}

// Needs count > 0, since the clamp has no valid range otherwise. With 1024 rows and nothing
// selected on input 1 the answer is row 512; a stored anchor of 700.8 gives row 700, and a stale
// one of 2000 gives 1023.
int32_t FFTViewModel::FindAnchorIndex(ZData::IDataBundle* bundle, const GraphAxis&, int32_t count) const
{
    if (bundle->GetInputSelections(1).isEmpty()) {
        return count / 2;
    }
    const ZSelectionPair* pair = mSelections.value(bundle->GetBundleId(), nullptr);
    const double anchor = pair != nullptr ? pair->anchorDataIndex : 0.0;
    const int32_t index = std::isfinite(anchor) ? static_cast<int32_t>(anchor) : 0;
    // A stale anchor never points outside the spectrum.
    return std::clamp(index, 0, count - 1);
}

void FFTViewModel::SaveToXml(QDomElement& element)
{
    ScopeViewModel::SaveToXml(element);
    // The child element and its attribute share one name, so LoadFromXml looks both up with the
    // same constant.
    QDomElement child = CreateChildElement(element, kNormalizeElement);
    WriteIntAttribute(child, kNormalizeElement, mFFTNormalizeData ? 1 : 0);
}

void FFTViewModel::LoadFromXml(const QDomElement& element)
{
    ScopeViewModel::LoadFromXml(element);
    const QDomElement child = element.firstChildElement(kNormalizeElement);
    if (!child.isNull() && !child.attribute(kNormalizeElement).isEmpty()) {
        bool normalize = false;
        // A missing element, an empty attribute or an unreadable value leaves the flag as it was.
        if (ReadBoolAttribute(child, kNormalizeElement, normalize)) {
            mFFTNormalizeData = normalize;
        }
    }
}
