/*
 * Serves analysis requests on graph data: statistics, curve fits, region selections, point lookups
 * and steps to a neighbouring x value. Request methods find a bundle by id, put it to work and
 * fill a JSON response, while the event handlers turn results into script text and raise a view
 * model event. The two sides share maps keyed by data interface id, and the statistics, fit and
 * selection handlers stay quiet when their id has no entry. A fit bundle holds only a raw pointer
 * to its fit function, which is owned here, so the function must be detached from the bundle
 * before it is destroyed.
 */
#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundle2D.h"
#include "data/api/IDataBundleCurveFit.h"
#include "data/api/IDataCurveFitFunction.h"
#include "data/api/IRepository.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

// Gives fifteen digits after the point, so 0.5 becomes 0.500000000000000. NaN and infinities take
// the JsNumber route because Qt would write them as "nan" or "inf", which are not script literals.
QString AnalysisFixed15(double value)
{
    return std::isfinite(value) ? QString::number(value, 'f', 15) : JsNumber(value);
}

QString AnalysisBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The result already carries its single quotes, so callers append it to the script text as it is.
QString AnalysisQuotedId(const QUuid& id)
{
    return QLatin1Char('\'') + JsEscape(id.toString()) + QLatin1Char('\'');
}

// Page flag bits -> stored statistics bits; 0x20 and 0x40 have no statistic.
uint32_t TranslateStatisticsFlags(uint32_t flags)
{
    // Bit 0x01 moves up to 0x10 while the other listed bits move down by one, so a plain shift
    // cannot replace the table. For example 0x83 gives 0x10 | 0x01 | 0x40 = 0x51, and 0x60 gives
    // 0.
    static constexpr uint32_t kMap[][2] = {{0x01, 0x10}, {0x02, 0x01}, {0x04, 0x02},
                                           {0x08, 0x04}, {0x10, 0x08}, {0x80, 0x40}};
    uint32_t stored = 0;
    for (const auto& entry : kMap) {
        if ((flags & entry[0]) != 0) {
            stored |= entry[1];
        }
    }
    return stored;
}

// CurveFitType -> fit function id; -1 for a type outside the table.
int32_t FitTypeOfCurveFitType(int32_t curveFitType)
{
    // The position is the page's type, so entries must not be reordered. Types 1 to 4 share id 0,
    // and types 14 and 15 share id 12; code that must tell those apart needs the page's type as
    // well as the id.
    static constexpr int32_t kIds[] = {-1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 11, 6, 10, 8, 12, 12, 13, 17, 7, 16};
    if (curveFitType < 0 || curveFitType >= static_cast<int32_t>(std::size(kIds))) {
        return -1;
    }
    return kIds[curveFitType];
}

// NaN is not tested explicitly here, so callers that compute with the value check for it as well.
bool IsUsableStoredValue(const ZStoredValue& value)
{
    return !value.IsEmpty() && !value.IsImaginary() &&
           (value.GetAttribute() & ZStoredValue::kUnusableMask) == 0;
}

} // namespace

GraphViewModel::CurveFitFunctions::CurveFitFunctions() = default;

GraphViewModel::CurveFitFunctions::~CurveFitFunctions()
{
    // Entries go one at a time through Release, because letting the map destroy itself would
    // delete functions that bundles still point to.
    while (!mEntries.empty()) {
        // The key passed here lives inside the entry being removed, so Release must not read its
        // argument after the erase.
        Release(mEntries.begin()->first);
    }
}

// An unknown id is a no-op, so callers need not check first whether a fit exists.
void GraphViewModel::CurveFitFunctions::Release(const QUuid& dataInterfaceId)
{
    const auto it = mEntries.find(dataInterfaceId);
    if (it == mEntries.end()) {
        return;
    }
    // The pointer is null once Forget has seen the bundle deleted; then only the function is left
    // to free.
    if (ZData::IDataBundleCurveFit* bundle = it->second.bundle) {
        // Setting the parameters waits for a running fit to end; then the bundle lets go of the function.
        bundle->SetInitialParameters(bundle->GetFitParameters());
        bundle->SetFitFunction(nullptr);
    }
    // Erasing destroys the owned function, so this has to stay after the bundle has been told to
    // drop it.
    mEntries.erase(it);
}

// Takes ownership of the function. An earlier entry is released first, since overwriting it would
// destroy its function while the old bundle still pointed to it.
void GraphViewModel::CurveFitFunctions::Keep(const QUuid& dataInterfaceId, ZData::IDataBundleCurveFit* bundle,
                                             std::unique_ptr<ZData::IDataCurveFitFunction> function)
{
    Release(dataInterfaceId);
    mEntries[dataInterfaceId] = CurveFitFunctionEntry{bundle, std::move(function)};
}

// Clears the pointer but leaves the entry, so the function lives on until Release. The whole map
// is searched because its key is the source's id, not that of the fit bundle.
void GraphViewModel::CurveFitFunctions::Forget(const ZData::IDataBundle* bundle)
{
    for (auto& entry : mEntries) {
        if (entry.second.bundle != nullptr &&
            static_cast<const ZData::IDataBundle*>(entry.second.bundle) == bundle) {
            entry.second.bundle = nullptr;
        }
    }
}

void GraphViewModel::OnCurveFitBundleDeleted(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs&)
{
    mCurveFitFunctions.Forget(&bundle);
}

void GraphViewModel::SetStatistics(const QUuid& axisId, const QUuid& dataInterfaceId, uint32_t flags, bool,
                                   JSONRPCResponse& response)
{
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    // With an unknown axis or bundle the stored flags go too, which silences OnStatisticsComplete
    // for this id.
    if (!mDependentAxes.contains(axisId) || bundle == nullptr) {
        mStatisticsFlags.remove(dataInterfaceId);
        response.result = JsonValue::object();
        return;
    }
    mStatisticsFlags.insert(dataInterfaceId, TranslateStatisticsFlags(flags));
    ZDataStatsResult result;
    // Input 1 holds the y values and input 0 the x values; the completion handler likewise accepts
    // only input 1.
    bundle->GetInputStatistics(1, result);
    QStringList texts;
    QList<double> values;
    GetStatisticsText(dataInterfaceId, result, texts, values);
    JsonValue textList = JsonValue::array();
    for (const QString& text : texts) {
        // Raw text is right here because the JSON value does its own escaping.
        // OnStatisticsComplete builds script text by hand and so must call JsEscape.
        textList.push_back(text.toStdString());
    }
    JsonValue valueList = JsonValue::array();
    for (double value : values) {
        valueList.push_back(value);
    }
    response.result = {{"StatisticsList", textList}, {"StatisticsValues", valueList}};
}

void GraphViewModel::OnStatisticsComplete(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args)
{
    const QUuid id = bundle.GetBundleId();
    const auto flagsIt = mStatisticsFlags.constFind(id);
    // Passes only finished results for input 1 of a bundle with stored flags. Flags of 0 still
    // pass when mStatisticsEnabled is set.
    if (flagsIt == mStatisticsFlags.constEnd() || !args.mResult.mComplete || args.mResult.mInputIndex != 1 ||
        (flagsIt.value() == 0 && !mStatisticsEnabled)) {
        return;
    }
    QStringList texts;
    QList<double> values;
    GetStatisticsText(id, args.mResult, texts, values);
    QStringList escaped;
    for (const QString& text : texts) {
        escaped.append(JsEscape(text));
    }
    RaiseViewModelEvent(QStringLiteral("StatisticsComplete"),
                        QStringLiteral("StatisticsList:'") + escaped.join(QLatin1Char(';')) +
                            QStringLiteral("',DataInterfaceID:") + AnalysisQuotedId(id));
}

void GraphViewModel::SetCurveFit(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t curveFitType,
                                 bool midPoint, JSONRPCResponse& response)
{
    // The empty object is the whole answer when the axis is unknown or the bundle is not
    // two-dimensional.
    response.result = JsonValue::object();
    auto* source = dynamic_cast<ZData::IDataBundle2D*>(GetDataInterface(dataInterfaceId));
    if (!mDependentAxes.contains(axisId) || source == nullptr) {
        return;
    }
    if (curveFitType == 0) {
        response.result = {{"CurveFitType", 0}};
        mCurveFitFunctions.Release(dataInterfaceId);
        RemoveCurveFit(dataInterfaceId);
        return;
    }
    // Release calls into the old fit bundle, so it comes before RemoveCurveFit. A new request thus
    // replaces the earlier fit on the same data.
    mCurveFitFunctions.Release(dataInterfaceId);
    RemoveCurveFit(dataInterfaceId);
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataBundle* created =
        repository != nullptr ? repository->CreateDataBundleCurveFit(this) : nullptr;
    auto* fit = dynamic_cast<ZData::IDataBundleCurveFit*>(created);
    if (fit == nullptr) {
        // A bundle of the wrong kind was still created, so it is handed back to the repository
        // before the error is reported.
        if (created != nullptr) {
            repository->DeleteDataBundle(created);
        }
        SetConnectError(response, 17, 23);
        return;
    }
    const int32_t fitType = FitTypeOfCurveFitType(curveFitType);
    std::unique_ptr<ZData::IDataCurveFitFunction> function(
        fitType >= 0 ? CreateCurveFitFunction(static_cast<unsigned int>(fitType)) : nullptr);
    if (function == nullptr) {
        // Nothing would ever fit: the bundle goes straight back.
        repository->DeleteDataBundle(fit);
        SetConnectError(response, 17, 22);
        return;
    }
    fit->SetSourceBundle(source);
    fit->BundleDataChangedEvent.AddHandler(MakeDelegate(this, &GraphViewModel::OnCurveFitDataChanged));
    fit->BundleDeletedEvent.AddHandler(MakeDelegate(this, &GraphViewModel::OnCurveFitBundleDeleted));
    QVector<CurveFitParameter> parameters;
    InitCurveFitParameters(function.get(), curveFitType, parameters);
    fit->SetFitFunction(function.get());
    fit->SetInitialParameters(parameters);
    // Moving the unique_ptr does not move the function itself, so the raw pointer given to the
    // bundle above stays valid. From here mCurveFitFunctions owns it.
    mCurveFitFunctions.Keep(dataInterfaceId, fit, std::move(function));
    fit->StartFit();
    mCurveFits.insert(dataInterfaceId, fit);
    response.result = {{"CurveFitType", curveFitType}};
    // The middle point is added to the response, so this must follow the assignment above, which
    // would overwrite it.
    if (midPoint) {
        GetMiddleDataPoint(dataInterfaceId, response.result);
    }
}

void GraphViewModel::InitCurveFitParameters(ZData::IDataCurveFitFunction* function, int32_t curveFitType,
                                            QVector<CurveFitParameter>& parameters)
{
    if (function == nullptr) {
        return;
    }
    // Page types 1 to 4 differ only in their term count: type 3 asks for three terms. The count is
    // set before GetParameterCount is read below, as the number of slots may depend on it.
    if (function->GetFitType() == 0 && curveFitType >= 1 && curveFitType <= 4) {
        function->SetTermCount(curveFitType);
    } else if (function->GetFitType() == 12) {
        function->SetTermCount(1);
    }
    // New slots go after those already in the list, and indexes below count from here. SetCurveFit
    // passes an empty list, so there it is 0.
    const int32_t first = parameters.size();
    for (int k = 0; k < function->GetParameterCount(); ++k) {
        CurveFitParameter parameter;
        parameter.mEstimate = true;
        parameters.append(parameter);
    }
    // An index past the end is ignored, so the cases below can name slots without checking the
    // function's parameter count. mEstimate stays true even where a value is set.
    const auto set = [&](int index, double value, bool fixed = false) {
        if (first + index < parameters.size()) {
            parameters[first + index].mValue = value;
            parameters[first + index].mFixed = fixed;
        }
    };
    // Chosen by page type rather than fit id: types 14 and 15 share id 12, yet only 14 gets
    // starting values. Types not listed keep their slots as created.
    switch (curveFitType) {
    case 2:
        set(1, 1.0);
        break;
    case 3:
        set(2, 1.0);
        break;
    // Slot 2 is held at 0 through the fixed flag, while slot 3 merely starts at 3.
    case 5:
        set(2, 0.0, true);
        set(3, 3.0);
        break;
    case 6:
    case 7:
        set(1, 1.0);
        set(2, 0.0, true);
        break;
    case 10:
        set(0, 1.0);
        set(1, 1.0);
        set(3, 0.0, true);
        break;
    case 14:
    case 17:
        set(1, 1.0);
        set(2, 1.0);
        break;
    case 16:
        set(0, 1.0);
        set(1, 1.0);
        set(2, 1.0);
        break;
    case 18:
        set(1, 1.0);
        set(2, 0.1);
        break;
    default:
        break;
    }
}

void GraphViewModel::OnCurveFitDataChanged(ZData::IDataBundle& bundle,
                                           ZData::ZBundleDataChangedEventArgs& args)
{
    auto* fit = dynamic_cast<ZData::IDataBundleCurveFit*>(&bundle);
    // mCurveFits is keyed by the source bundle's id, so the fit's source is looked up, not the fit
    // itself. A fit no longer in the map raises no event.
    if (fit == nullptr || args.mReason != DataChangeReason::CurveFitComplete || bundle.GetBundleType() != 4 ||
        fit->IsFitRunning() || !mCurveFits.contains(fit->GetSourceBundleID())) {
        return;
    }
    ZNumberFormatter formatter;
    formatter.SetOutputFormatMode(ZNumberFormatter::kSignificantFigures);
    formatter.SetSignificantFigures(3);
    formatter.SetZeroBand(-1e-6, 1e-6);
    formatter.SetZeroThresholdAllowed(false);
    const QVector<CurveFitParameter> p = fit->GetFitParameters();
    // The smaller of the two counts bounds every read of p, so a disagreement between them cannot
    // run past the list.
    const int32_t n = std::min<int32_t>(fit->GetParameterCount(), p.size());
    const int32_t type = fit->GetFitType();
    const int32_t status = fit->GetFitStatus();
    // Statuses 4 to 11 count as failure: 3 and 12 succeed, 4 and 11 do not.
    const bool success = status < 4 || status > 11;

    QStringList items;
    // Each item pairs a script number with display text rounded to three significant figures.
    const auto add = [&](double value) {
        items.append(QStringLiteral("{currentValue: %1, stringValue: '%2'}")
                         .arg(JsNumber6(value), JsEscape(formatter.Format(value))));
    };
    // A missing parameter becomes NaN instead of being skipped, so later items keep their places
    // in the list.
    const auto at = [&](int32_t index) {
        return index >= 0 && index < n ? p[index].mValue : std::numeric_limits<double>::quiet_NaN();
    };
    // These cases use fit function ids, not page types. Items carry no names, so their order is
    // what gives them meaning to the reader of the event.
    switch (type) {
    case 0:
        // Highest index first: with n = 3 the order is p[2], p[1], p[0].
        for (int32_t k = n - 1; k >= 0; --k) {
            add(at(k));
        }
        break;
    case 1:
        add(at(1));
        add(at(3));
        add(at(0));
        break;
    case 2:
    case 3:
        add(at(1));
        add(at(0));
        break;
    case 12: {
        // With at(2) = 2 and at(3) = 1 the period is 3.14 and the next value but one is 3.14 * 1 /
        // -6.28 = -0.5. The 6.28 cancels out there, so both uses must keep the same constant.
        const double period = 6.28 / at(2);
        add(at(1));
        add(period);
        add(period * at(3) / -6.28);
        add(at(0));
        break;
    }
    case 17:
        add(at(1));
        add(at(2));
        add(at(3));
        add(at(0));
        break;
    case 7:
        add(at(1));
        add(at(2));
        add(at(0));
        break;
    default:
        for (int32_t k = 0; k < n; ++k) {
            add(at(k));
        }
        break;
    }
    // A failed fit sends its parameters without these two closing items, so the list is two
    // shorter.
    if (success) {
        const double squared = fit->GetMeanSquaredError();
        const double root = squared < 0.0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(squared);
        // A two-parameter fit of id 0 reports its correlation in this place; the root that follows
        // still comes from the mean squared error.
        add(type == 0 && n == 2 ? fit->GetCorrelation() : squared);
        add(root);
    }
    const double offset = fit->GetSourceInputOffset(0);
    // Truncates toward zero, so 12.9 gives 12 and -12.9 gives -12. The limit sits just under the
    // long long maximum, because converting a larger double is undefined; such offsets and
    // non-finite ones become 0.
    const long long wholeOffset = std::isfinite(offset) && std::fabs(offset) < 9.2e18
                                      ? static_cast<long long>(std::trunc(offset))
                                      : 0LL;
    RaiseViewModelEvent(QStringLiteral("CurveFitComplete"),
                        QStringLiteral("CurveFitParams:[") + items.join(QLatin1Char(',')) +
                            QStringLiteral("],CurveFitSuccess:") + AnalysisBool(success) +
                            QStringLiteral(",DataInterfaceID:") + AnalysisQuotedId(fit->GetSourceBundleID()) +
                            QStringLiteral(",CurveFitXValueOffset:") + QString::number(wholeOffset));
}

void GraphViewModel::SelectRegion(const QUuid& axisId, const QUuid& dataInterfaceId, double startX,
                                  double startY, double endX, double endY, JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    auto* pairs = dynamic_cast<ZData::IDataBundle2D*>(bundle);
    if (!mDependentAxes.contains(axisId) || pairs == nullptr) {
        return;
    }
    // mSelections keeps one heap-allocated pair per data interface, made on the first drag and
    // reused by later ones.
    ZSelectionPair* pair = mSelections.value(dataInterfaceId, nullptr);
    if (pair == nullptr) {
        pair = new ZSelectionPair();
        mSelections.insert(dataInterfaceId, pair);
    }
    if (!pair->ySelection.IsEmpty() && pair->ySelection.GetType() == ZSelection::IndexRange) {
        // A drag after an asynchronous result starts over with a fresh pair.
        RemoveSelection(bundle);
        // The local pointer still names the removed pair, so it is replaced before anything reads
        // it.
        pair = new ZSelectionPair();
        mSelections.insert(dataInterfaceId, pair);
    }
    // An empty y selection marks a fresh pair: the bundle fills in both selections and the update
    // handler is attached. Later drags take the path below, which does not attach it again.
    if (pair->ySelection.IsEmpty()) {
        pairs->MakeValueRangeSelections(0, ZStoredValue(startX), ZStoredValue(endX), pair->xSelection, 1,
                                        ZStoredValue(startY), ZStoredValue(endY), pair->ySelection);
        bundle->SelectionUpdatedEvent.AddHandler(MakeDelegate(this, &GraphViewModel::OnSelectionUpdated));
        return;
    }
    // Both ranges are changed and made active before the single SetSelections call, so the bundle
    // gets x and y together.
    pair->xSelection.SetValueRange(ZStoredValue(startX), ZStoredValue(endX));
    pair->xSelection.SetActive(true);
    pair->ySelection.SetValueRange(ZStoredValue(startY), ZStoredValue(endY));
    pair->ySelection.SetActive(true);
    pairs->SetSelections(0, pair->xSelection, 1, pair->ySelection, false);
}

void GraphViewModel::OnSelectionUpdated(ZData::IDataBundle& bundle, ZData::ZSelectionUpdatedEventArgs& args)
{
    const QUuid id = bundle.GetBundleId();
    ZSelectionPair* pair = mSelections.value(id, nullptr);
    // Matching the y selection's id drops updates that belong to another selection on the same
    // bundle.
    if (pair == nullptr || args.mSelection.GetID() != pair->ySelection.GetID()) {
        return;
    }
    const ZSelectionSummary& s = args.mSummary;
    const auto number = [](const ZStoredValue& value) { return JsNumber6(value.GetRealOrNaN()); };
    // The event goes out even when nothing was selected, with HasSelectedPoints:false, so a
    // listener learns that the region is empty.
    RaiseViewModelEvent(QStringLiteral("SelectionUpdated"),
                        QStringLiteral("HasSelectedPoints:%1,StartPointX:%2,StartPointY:%3,EndPointX:%4,"
                                       "EndPointY:%5,AnchorPointX:%6,AnchorPointY:%7,DataIndex:%8,")
                                .arg(AnalysisBool(s.mSelectedCount > 0), number(s.mFirstX), number(s.mFirstY),
                                     number(s.mLastX), number(s.mLastY), number(s.mMiddleX),
                                     number(s.mMiddleY), QString::number(s.mMiddleIndex)) +
                            QStringLiteral("DataInterfaceID:") + AnalysisQuotedId(id));
    pair->anchorDataIndex = s.mMiddleIndex;
}

void GraphViewModel::OnNearestPointFound(ZData::IDataBundle& bundle, ZData::ZFindNearestPointEventArgs& args)
{
    auto* pairs = dynamic_cast<ZData::IDataBundle2D*>(&bundle);
    if (pairs == nullptr) {
        return;
    }
    QString xText;
    QString yText;
    // A negative index means there is no point to describe. The texts then stay empty, which also
    // avoids a huge value from the unsigned cast, and the event is still raised.
    if (args.mIndex >= 0) {
        pairs->GetDataPointText(static_cast<uint32_t>(args.mIndex), xText, yText);
    }
    const double slope = ComputeSlope(&bundle, args.mIndex, args.mX, args.mY);
    // The slope's display text borrows the number format of the y input.
    ZNumberFormatter formatter = bundle.GetInputNumberFormatter(1);
    RaiseViewModelEvent(
        QStringLiteral("NearestPointFound"),
        QStringLiteral(
            "NextDataPointIndex:%1,PointX:%2,PointY:%3,PointXStr:\"%4\",PointYStr:\"%5\",SlopeValue:%6,")
                .arg(QString::number(args.mIndex), AnalysisFixed15(args.mX), AnalysisFixed15(args.mY),
                     JsEscape(xText), JsEscape(yText), JsNumber6(slope)) +
            QStringLiteral("SlopeStr:\"%1\",DataInterfaceID:\"%2\",HasSmallerIndependentValue:%3,"
                           "HasLargerIndependentValue:%4")
                .arg(JsEscape(formatter.Format(slope)), JsEscape(bundle.GetBundleId().toString()),
                     AnalysisBool(args.mHasSmallerX), AnalysisBool(args.mHasLargerX)));
}

void GraphViewModel::OnInterpolatedValues(ZData::IDataBundle& bundle,
                                          ZData::ZInterpolatedValuesResultArgs& args)
{
    const double x = args.mPosition.GetRealOrNaN();
    ZNumberFormatter xFormatter = bundle.GetInputNumberFormatter(0);
    ZNumberFormatter yFormatter = bundle.GetInputNumberFormatter(1);
    QStringList items;
    // Values without a real number are kept as NaN items, so the list has one item per entry of
    // mValues, in the same order.
    for (const ZStoredValue& value : args.mValues) {
        const double y = value.GetRealOrNaN();
        items.append(QStringLiteral("{currentValue: %1, stringValue: '%2'}")
                         .arg(JsNumber6(y), JsEscape(yFormatter.Format(y))));
    }
    RaiseViewModelEvent(QStringLiteral("InterpolatedResultsComplete"),
                        QStringLiteral("DataInterfaceID:") + AnalysisQuotedId(bundle.GetBundleId()) +
                            QStringLiteral(",PointXStr:'") + JsEscape(xFormatter.Format(x)) +
                            QStringLiteral("',PointX:") + JsNumber6(x) +
                            QStringLiteral(",InterpolatedParams:[") + items.join(QLatin1Char(',')) +
                            QStringLiteral("],HasSmallerIndependentValue:") + AnalysisBool(args.mHasSmaller) +
                            QStringLiteral(",HasLargerIndependentValue:") + AnalysisBool(args.mHasLarger));
}

// Steps from currentX to the closest x value found across several bundles. The outputs are written
// only when a candidate is found, so callers must set them beforehand. Unusable input, an empty
// list or a zero direction returns 0, as does a search that finds nothing.
int32_t GraphViewModel::FindNextIndependentValue(const ZStoredValue& currentX, int32_t stepDirection,
                                                 const QList<QUuid>& dataInterfaceIds, ZStoredValue& newX,
                                                 QString& newXText, uint32_t& newIndex, bool& hasNext)
{
    if (!IsUsableStoredValue(currentX) || std::isnan(currentX.GetValue()) || dataInterfaceIds.isEmpty() ||
        stepDirection == 0) {
        return 0;
    }
    int32_t result = 0;
    ZStoredValue best;
    QString bestText;
    int32_t bestIndex = -1;
    bool anyNext = false;
    for (const QUuid& id : dataInterfaceIds) {
        ZData::IDataBundle* bundle = GetDataInterface(id);
        // A missing bundle ends the search with 25, but the best candidate from earlier bundles is
        // still written out below.
        if (bundle == nullptr) {
            result = 25;
            break;
        }
        ZStoredValue candidate;
        ZStoredString text;
        int32_t index = -1;
        bool more = false;
        // Only 1 passes true for the direction; other non-zero values pass false.
        bundle->FindNearestInputValue(0, currentX, stepDirection == 1, candidate, text, index, more);
        // Gathered before the candidate is checked, so a bundle whose candidate is rejected can
        // still set hasNext.
        anyNext = anyNext || more;
        if (!IsUsableStoredValue(candidate) || std::isnan(candidate.GetValue()) || index < 0) {
            continue;
        }
        const double x = currentX.GetValue();
        // A candidate must be closer by at least 1e-9 to win, so on a tie the earlier bundle
        // stays. From x = 10 with best 12, candidate 11 wins (2 - 1 = 1), while another 12 gives 0
        // and is skipped. The negated test also keeps the current best when the difference is NaN.
        if (IsUsableStoredValue(best) &&
            !(std::fabs(best.GetValue() - x) - std::fabs(candidate.GetValue() - x) >= 1e-9)) {
            continue;
        }
        best = candidate;
        bestText = text.GetText();
        bestIndex = index;
    }
    if (IsUsableStoredValue(best)) {
        newX = best;
        newXText = bestText;
        newIndex = static_cast<uint32_t>(bestIndex);
        hasNext = anyNext;
    }
    // When nothing was found this logs the caller's own newX along with index -1.
    qDebug().noquote() << QStringLiteral("closestXValue = %1, xIndex = %2, hasNextValue = %3")
                              .arg(JsNumber6(newX.GetRealOrNaN()), QString::number(bestIndex),
                                   anyNext ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    return result;
}
