/*
 * Saves bundles to XML and opens them again, checking which settings, inputs, adapters and
 * accuracy bounds survive and what happens to values that are missing, malformed or out of range.
 * Most tests work on a TestBundle: they either open a handwritten element or save one bundle and
 * open the result in another. Open works on inputs the bundle already has, so a receiving bundle
 * needs its inputs first. The last tests take a one-input bundle through real text, so that
 * nothing held only in memory can carry over.
 */
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"

#include "data/bundles/BundleFixture.h"
#include "data/bundles/BundleStateFixture.h"

#include <QDomDocument>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace BundlePersistenceTest {

using BundleState::BundleStateTest;
using BundleState::TestBundle;

class BundlePersistenceTest : public BundleStateTest
{
protected:
    // Opens "<Bundle attributes><BundleInput BundleIndex=... input/>children</Bundle>".
    void OpenText(ZDataBundle& bundle, const QString& attributes, const QString& children = QString())
    {
        // Only the given attributes and children go into the text, so a caller that wants a
        // BundleInput writes it into children. Both are put in by a single arg call, which does
        // not search the inserted text for further place markers.
        QDomDocument document;
        bundle.Open(Parse(QStringLiteral("<Bundle %1>%2</Bundle>").arg(attributes, children), document));
    }
    // Walks from the input towards its source, so the adapter nearest the input comes first and
    // the data set's own adapter last.
    static std::vector<int32_t> AdapterTypes(ZDataInput& input)
    {
        std::vector<int32_t> types;
        for (ZDataAdapter* a = input.GetUpstream(); a != nullptr; a = a->GetUpstream()) {
            types.push_back(a->GetAdapterType());
        }
        return types;
    }
    // The types in chain order; adapters of equal rank (the offsets) in either order.
    static std::vector<int32_t> RankedTypes(ZDataInput& input)
    {
        std::vector<int32_t> types = AdapterTypes(input);
        std::vector<std::pair<uint32_t, int32_t>> ranked;
        ZDataAdapter* a = input.GetUpstream();
        for (int32_t type : types) {
            // The second walk covers the same chain as the first, one step per type, so the
            // pointer is not null here.
            ranked.push_back({a->GetRank(), type});
            a = a->GetUpstream();
        }
        // Highest rank first, and for equal ranks the higher type first. Two offsets of equal rank
        // thus come out in the same order however they were linked.
        std::sort(ranked.begin(), ranked.end(), std::greater<>());
        types.clear();
        for (const auto& entry : ranked) {
            types.push_back(entry.second);
        }
        return types;
    }
    static double ValueAt(ZDataInput& input, uint32_t index)
    {
        ZStoredValue value;
        // A failed read marks the test as failed but does not stop it; the caller then gets the
        // value of an unfilled ZStoredValue.
        EXPECT_EQ(input.GetValue(index, value), 0u);
        return value.GetValue();
    }
};

TEST_F(BundlePersistenceTest, BundleSettingsOpenFromTheirAttributesAndOutOfRangeValuesAreRefused)
{
    struct Case
    {
        // The attributes as they stand in the Bundle element, followed by the four modes expected
        // after opening.
        const char* attributes;
        int32_t alignment;
        int32_t generic;
        int32_t burst;
        int32_t tracking;
    };
    // Every bundle starts with generic-token mode 1 and all-input tracking mode 1.
    const std::vector<Case> cases = {
        {"", 0, 0, 0, 1},
        {R"(BundleAlignmentMode="3" BundleGenericTokenMode="4" BundleBurstMode="2" AllInputTrackingMode="0")",
         3, 4, 2, 0},
        {R"(BundleAllInputLocked="TRUE" AllInputTrackingMode="0")", 0, 0, 0, 3},
        {R"(BundleAllInputLocked="FALSE" AllInputTrackingMode="3")", 0, 0, 0, 0},
        {R"(BundleAllInputLocked="true")", 0, 0, 0, 0},
        {R"(BundleAllInputLocked="1")", 0, 0, 0, 3},
        {R"(BundleAllInputLocked="" AllInputTrackingMode="3")", 0, 0, 0, 3},
        {R"(AllInputTrackingMode="9")", 0, 0, 0, 1},
        {R"(AllInputTrackingMode="-1")", 0, 0, 0, 1},
        {R"(BundleAlignmentMode="4")", 1, 0, 0, 1},
        {R"(BundleAlignmentMode="4294967295")", 1, 0, 0, 1},
        {R"(BundleAlignmentMode="two")", 0, 0, 0, 1},
        {R"(BundleBurstMode="3")", 0, 0, 0, 1},
        {R"(BundleBurstMode="-1")", 0, 0, 0, 1},
        {R"(BundleGenericTokenMode="8")", 0, 1, 0, 1},
    };
    // A BundleAllInputLocked of TRUE or 1 gives tracking 3, and FALSE or lower-case true gives 0,
    // whatever AllInputTrackingMode says. Tracking values 9 and -1 are ignored and leave the mode
    // at 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        TestBundle bundle(&mOwner);
        // Sets alignment 2, generic 1 and burst 1, so a reset can be told from a kept value. An
        // absent alignment becomes 0, a number past its range becomes 1 and a word becomes 0. A
        // burst out of range becomes 0, while a generic mode of 8 leaves the 1 in place.
        bundle.SetModes(2, 1, 1);
        bundle.SetAllInputTrackingModeValue(1);
        OpenText(bundle, QString::fromLatin1(c.attributes));
        EXPECT_EQ(bundle.GetAlignmentMode(), c.alignment);
        EXPECT_EQ(bundle.GetGenericTokenMode(), c.generic);
        EXPECT_EQ(bundle.GetBurstMode(), c.burst);
        EXPECT_EQ(bundle.AllInputTrackingMode(), c.tracking);
    }
}

TEST_F(BundlePersistenceTest, SaveWritesTheSettingsAndOneInputElementPerInputInTheFileForm)
{
    ZDataSet* a = AddSeries({1, 2, 3});
    ZDataSet* b = AddSeries({4, 5});
    auto bundle = MakeBundle({a, b});
    bundle->SetModes(3, 5, 2);
    bundle->SetAllInputTrackingModeValue(0);
    // Only the second input is changed, so the saved elements show that each input writes its own
    // state.
    bundle->GetInputAt(1)->mTrackingMode = 1;
    ZNumberFormatter formatter;
    formatter.SetFixedDecimals(3);
    // With false the input stops following its source's number format, which is why it is saved
    // with FALSE and a formatter element of its own.
    bundle->GetInputAt(1)->SetNumberFormatter(formatter, false);

    QDomDocument document;
    const QDomElement element = SaveOf(*bundle, document);
    const QDomNamedNodeMap attributes = element.attributes();
    // Exactly the four mode attributes. BundleAllInputLocked is understood when opening but is not
    // written.
    ASSERT_EQ(attributes.count(), 4);
    EXPECT_EQ(element.attribute(QStringLiteral("BundleAlignmentMode")), QStringLiteral("3"));
    EXPECT_EQ(element.attribute(QStringLiteral("BundleGenericTokenMode")), QStringLiteral("5"));
    EXPECT_EQ(element.attribute(QStringLiteral("BundleBurstMode")), QStringLiteral("2"));
    EXPECT_EQ(element.attribute(QStringLiteral("AllInputTrackingMode")), QStringLiteral("0"));
    const QDomNodeList inputs = element.elementsByTagName(QStringLiteral("BundleInput"));
    ASSERT_EQ(inputs.count(), 2);
    const QDomElement second = inputs.at(1).toElement();
    EXPECT_EQ(second.attribute(QStringLiteral("BundleIndex")), QStringLiteral("1"));
    const QString sourceId = second.attribute(QStringLiteral("BundleMeasID"));
    // The id is written in braces; the checks below parse it back, so they alone would not notice
    // a change of form.
    EXPECT_TRUE(sourceId.startsWith(QLatin1Char('{')));
    EXPECT_EQ(QUuid(sourceId), b->GetDataMeasurement()->GetEUID());
    EXPECT_EQ(QUuid(second.attribute(QStringLiteral("BundleDataSetID"))), b->GetDataSetID());
    EXPECT_EQ(second.attribute(QStringLiteral("InputDataSetTrackingMode")), QStringLiteral("1"));
    EXPECT_EQ(second.attribute(QStringLiteral("InputUsingDefaultNumberFormat")), QStringLiteral("FALSE"));
    EXPECT_EQ(inputs.at(0).toElement().attribute(QStringLiteral("InputUsingDefaultNumberFormat")),
              QStringLiteral("TRUE"));
    EXPECT_FALSE(second.firstChildElement(QStringLiteral("InputNumberFormatter")).isNull());

    // A bundle with the same inputs, not yet connected, reopens them as saved.
    auto reopened = std::make_unique<TestBundle>(&mOwner);
    // Two empty inputs are added first, because an element whose index has no input is passed
    // over.
    reopened->AddInput(ZDataToken());
    reopened->AddInput(ZDataToken());
    reopened->Open(element);
    EXPECT_EQ(reopened->GetAlignmentMode(), 3);
    EXPECT_EQ(reopened->GetGenericTokenMode(), 5);
    EXPECT_EQ(reopened->GetBurstMode(), 2);
    EXPECT_EQ(reopened->AllInputTrackingMode(), 0);
    for (uint32_t i = 0; i < 2; ++i) {
        ZDataInput* was = bundle->GetInputAt(i);
        ZDataInput* is = reopened->GetInputAt(i);
        EXPECT_EQ(is->GetDataSource(), was->GetDataSource());
        EXPECT_EQ(is->GetDataSetID(), was->GetDataSetID());
        EXPECT_EQ(is->mTrackingMode, was->mTrackingMode);
        EXPECT_EQ(is->FollowsSourceFormatter(), was->FollowsSourceFormatter());
        EXPECT_EQ(is->GetNumberFormatter().GetFixedDecimals(), was->GetNumberFormatter().GetFixedDecimals());
    }
}

TEST_F(BundlePersistenceTest, InputElementsRestoreTrackingOnlyForAnInputTheBundleHas)
{
    struct Case
    {
        // Attributes of the BundleInput element under test and the tracking mode expected
        // afterwards.
        const char* input;
        int32_t tracking;
    };
    const std::vector<Case> cases = {
        {R"(BundleIndex="0")", 1},
        {R"(BundleIndex="0" InputTrackLatestDataSet="TRUE" InputDataSetTrackingMode="0")", 3},
        {R"(BundleIndex="0" InputTrackLatestDataSet="FALSE" InputDataSetTrackingMode="3")", 0},
        {R"(BundleIndex="0" InputTrackLatestDataSet="true")", 0},
        {R"(BundleIndex="0" InputDataSetTrackingMode="0")", 0},
        {R"(BundleIndex="0" InputDataSetTrackingMode="17")", 1},
        {R"(BundleIndex="1" InputTrackLatestDataSet="TRUE")", 1},
        {R"(BundleIndex="-1" InputTrackLatestDataSet="TRUE")", 1},
        {R"(BundleIndex="first" InputTrackLatestDataSet="TRUE")", 1},
        {R"(InputTrackLatestDataSet="TRUE")", 1},
    };
    ZDataSet* a = AddSeries({1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto bundle = MakeBundle({a});
        ZDataInput* input = bundle->GetInputAt(0);
        // Mode 1 is neither 0 nor 3, the values the valid rows produce, so a 1 afterwards means
        // the element left tracking alone. InputTrackLatestDataSet wins over the numeric mode:
        // TRUE with 0 gives 3, FALSE with 3 gives 0. An index of 1, -1, a word or none at all
        // matches no input here.
        input->mTrackingMode = 1;
        const QString element =
            QStringLiteral("<BundleInput %1 BundleMeasID=\"%2\" BundleDataSetID=\"%3\"/>")
                .arg(QString::fromLatin1(c.input), a->GetDataMeasurement()->GetEUID().toString(),
                     a->GetDataSetID().toString());
        OpenText(*bundle, QString(), element);
        EXPECT_EQ(input->mTrackingMode, c.tracking);
        // The element names the source and data set the input already has, so this must hold
        // whether the element was applied or ignored.
        EXPECT_EQ(input->GetDataSetID(), a->GetDataSetID());
    }
}

TEST_F(BundlePersistenceTest, AdaptersAreSavedInChainOrderAndReopenedWithTheirOwnTypesOrReused)
{
    ZDataSet* a = AddSeries({10, 20, 30});
    auto bundle = MakeBundle({a});
    ZDataInput* input = bundle->GetInputAt(0);
    // The adapters are handed over to the input and are not deleted here. The two offsets have
    // different types, which lets the reopened chain be checked for each of them.
    input->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::Offset, 2.5));
    input->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::OffsetB, 100.0));
    input->AddUpstreamAdapter(new ZQuickCalcAdapter(ZQuickCalcAdapter::kRank, 1));
    input->AddUpstreamAdapter(new ZSmoothAdapter(60, 3));
    const std::vector<int32_t> chain = RankedTypes(*input);
    // With the unit converter and the data set's adapter every connected input has.
    ASSERT_EQ(chain.size(), 6u);
    const double shown = ValueAt(*input, 1);

    QDomDocument document;
    const QDomElement element = SaveOf(*bundle, document);
    std::vector<int32_t> saved;
    const QDomElement inputElement = element.firstChildElement(QStringLiteral("BundleInput"));
    for (QDomElement e = inputElement.firstChildElement(QStringLiteral("DataAdapter")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("DataAdapter"))) {
        saved.push_back(e.attribute(QStringLiteral("DataAdapterType")).toInt());
    }
    // Compared in the exact linked order, not sorted by rank: the file has to list the adapters
    // just as the chain holds them.
    std::vector<int32_t> linked = AdapterTypes(*input);
    linked.pop_back(); // the data set's adapter is not saved
    EXPECT_EQ(saved, linked);

    // A fresh input gets the offsets (each with its own type) and the quick calculation, no smoothing.
    auto reopened = MakeBundle({a});
    reopened->Open(element);
    ZDataInput* fresh = reopened->GetInputAt(0);
    std::vector<int32_t> expected = chain;
    // The smoothing adapter was added above, so the search finds it. Five of the six types remain.
    expected.erase(std::find(expected.begin(), expected.end(), DataAdapterType::Smooth));
    EXPECT_EQ(RankedTypes(*fresh), expected);
    // The values agree although the smoothing is missing from the reopened chain, so this check
    // covers the other adapters and not the smoothing.
    EXPECT_DOUBLE_EQ(ValueAt(*fresh, 1), shown);

    // Opening again reuses the adapters the chain holds.
    reopened->Open(element);
    // Adding instead of reusing would list types twice here, and would stack another set of
    // adapters on the input with every opening.
    EXPECT_EQ(RankedTypes(*fresh), expected);
    EXPECT_DOUBLE_EQ(ValueAt(*fresh, 1), shown);
}

TEST_F(BundlePersistenceTest, AStoredAdapterTheChainCannotHoldIsDroppedAndUnknownTypesAreSkipped)
{
    ZDataSet* a = AddSeries({10, 20, 30});
    auto bundle = MakeBundle({a});
    const std::vector<int32_t> before = AdapterTypes(*bundle->GetInputAt(0));
    // The first two adapters have known types but ranks of -5 and 2147483647, which the chain does
    // not accept. The other three have an unknown type, a type that is not a number, and no type.
    const QString children =
        QStringLiteral("<BundleInput BundleIndex=\"0\" BundleMeasID=\"%1\" BundleDataSetID=\"%2\">"
                       "<DataAdapter DataAdapterType=\"1007\" DataAdapterRank=\"-5\" Offset=\"1\"/>"
                       "<DataAdapter DataAdapterType=\"1006\" DataAdapterRank=\"2147483647\" Kind=\"1\"/>"
                       "<DataAdapter DataAdapterType=\"77\"/><DataAdapter DataAdapterType=\"x\"/>"
                       "<DataAdapter/></BundleInput>")
            .arg(a->GetDataMeasurement()->GetEUID().toString(), a->GetDataSetID().toString());
    OpenText(*bundle, QString(), children);
    EXPECT_EQ(AdapterTypes(*bundle->GetInputAt(0)), before);
    // The last value is still 30.0, so the stored Offset of 1 has not been added either.
    EXPECT_DOUBLE_EQ(ValueAt(*bundle->GetInputAt(0), 2), 30.0);
}

TEST_F(BundlePersistenceTest, AccuracyIsRestoredOnlyFromACompleteAndValidSetOfAttributes)
{
    // Nothing is registered under these ids. The tokens are expected back as written, without the
    // sources having to exist.
    const QUuid lowSource = QUuid::createUuid();
    const QUuid highSource = QUuid::createUuid();
    const QUuid lowSet = QUuid::createUuid();
    const QUuid highSet = QUuid::createUuid();
    struct Case
    {
        QString attributes;
        int32_t type;
        // The expected bounds from MinAccuracy and MaxAccuracy. A missing maximum reads as 0.0,
        // but a missing minimum rejects the whole set and leaves type 0, as does type 9. With nan
        // and inf the type is kept and both bounds become 0.0.
        double lower;
        double upper;
        // Used by type 3, where the bounds are sources. Data set ids count only as a pair: with
        // just MaxErrorDataSetID given, both tokens come back without a data set.
        ZDataToken lowerToken;
        ZDataToken upperToken;
    };
    const auto id = [](const QUuid& u) { return u.toString(); };
    const std::vector<Case> cases = {
        {QStringLiteral(R"(AccuracyType="1" MinAccuracy="0.5" MaxAccuracy="0.25")"), 1, 0.5, 0.25, {}, {}},
        {QStringLiteral(R"(AccuracyType="2" MinAccuracy="1e-3")"), 2, 1e-3, 0.0, {}, {}},
        {QStringLiteral(R"(AccuracyType="1" MaxAccuracy="9")"), 0, 0.0, 0.0, {}, {}},
        {QStringLiteral(R"(AccuracyType="9" MinAccuracy="1")"), 0, 0.0, 0.0, {}, {}},
        {QStringLiteral(R"(AccuracyType="1" MinAccuracy="nan" MaxAccuracy="inf")"), 1, 0.0, 0.0, {}, {}},
        {QStringLiteral(R"(AccuracyType="3" MinAccuracy="%1" MaxAccuracy="%2" MaxErrorDataSetID="%3")")
             .arg(id(lowSource), id(highSource), id(highSet)),
         3, 0.0, 0.0, ZDataToken(lowSource, QUuid(), 0, UnitCode::None),
         ZDataToken(highSource, QUuid(), 0, UnitCode::None)},
        {QStringLiteral(R"(AccuracyType="3" MinAccuracy="%1" MaxAccuracy="%2" MinErrorDataSetID="%3" )"
                        R"(MaxErrorDataSetID="%4")")
             .arg(id(lowSource), id(highSource), id(lowSet), id(highSet)),
         3, 0.0, 0.0, ZDataToken(lowSource, lowSet, 0, UnitCode::None),
         ZDataToken(highSource, highSet, 0, UnitCode::None)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes.toStdString());
        TestBundle bundle(&mOwner);
        bundle.AddInput(ZDataToken());
        ZDataInput* input = bundle.GetInputAt(0);
        // The element names no source, so accuracy is restored on an input that is not connected
        // to anything.
        OpenText(bundle, QString(), QStringLiteral("<BundleInput BundleIndex=\"0\" %1/>").arg(c.attributes));
        EXPECT_EQ(input->GetLocalAccuracyType(), c.type);
        if (c.type != 3) {
            // Index 1 is the lower bound and index 0 the upper one, the reverse of what the order
            // of the attributes suggests.
            EXPECT_DOUBLE_EQ(input->GetAccuracyValue(1), c.lower);
            EXPECT_DOUBLE_EQ(input->GetAccuracyValue(0), c.upper);
        }
        // Checked for every row: types with numeric bounds must leave both tokens empty.
        EXPECT_EQ(input->GetLocalAccuracySourceToken(1), c.lowerToken);
        EXPECT_EQ(input->GetLocalAccuracySourceToken(0), c.upperToken);
    }
}

TEST_F(BundlePersistenceTest, OneInputIsSavedAndOpenedByPositionAndAPositionPastTheInputsDoesNothing)
{
    ZDataSet* a = AddSeries({1, 2});
    ZDataSet* b = AddSeries({3, 4});
    auto bundle = MakeBundle({a, b});
    bundle->GetInputAt(1)->mTrackingMode = 0;
    QDomDocument document;
    QDomElement state = document.createElement(QStringLiteral("BundleInputSaveState"));
    document.appendChild(state);
    // The bundle has inputs 0 and 1, so position 2 is one past the end and the element must stay
    // without attributes.
    bundle->SaveInput(2, state);
    EXPECT_EQ(state.attributes().count(), 0);
    // SaveInput writes onto the element it is given and adds no BundleInput child, so the
    // attributes are read from the state element itself.
    bundle->SaveInput(1, state);
    EXPECT_EQ(QUuid(state.attribute(QStringLiteral("BundleDataSetID"))), b->GetDataSetID());

    // The index in the element does not choose the input here.
    bundle->OpenInput(0, state);
    EXPECT_EQ(bundle->GetInputAt(0)->GetDataSetID(), b->GetDataSetID());
    // Tracking mode 0 was set on input 1, so finding it on input 0 shows that the whole saved
    // state moved, not just the data set.
    EXPECT_EQ(bundle->GetInputAt(0)->mTrackingMode, 0);
    // A position past the end neither fails nor adds an input to make room.
    bundle->OpenInput(2, state);
    EXPECT_EQ(bundle->GetInputCount(), 2u);
}

// Through the repository's one-input bundle, as a display saves and opens it with the experiment.
class OneInputPersistenceTest : public BundleTest
{
protected:
    // Saved into a workbook's text and read back from it.
    static QDomElement SaveAsText(ZData::IDataBundle& bundle, QDomDocument& read)
    {
        // The returned element belongs to the caller's document, not to this local one, so the
        // caller has to keep that document while it uses the element.
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("Bundle"));
        document.appendChild(element);
        EXPECT_TRUE(bundle.Save(element));
        EXPECT_TRUE(ReadOutsideXml(document.toByteArray(), read));
        return read.documentElement();
    }
};

TEST_F(OneInputPersistenceTest, ASavedBundleReopensWithTheSameInputAdaptersAndSettings)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    ZDataSet* series = AddSeries({0, 1, 2}, {10, 20, 30});
    // The source must be set before the offsets and formatter go on, as they are settings of the
    // connected input.
    bundle->SetInputSource(0, TokenOf(series));
    bundle->SetInputAdapterOffset(0, 2.5);
    ZDataInput* input = bundle->GetOnlyInput();
    input->AddUpstreamAdapter(new ZAdapterOffset(DataAdapterType::OffsetB, 100.0));
    input->mTrackingMode = 1;
    ZNumberFormatter formatter;
    formatter.SetFixedDecimals(2);
    input->SetNumberFormatter(formatter, false);
    input->SetAccuracyType(2);
    // Index 1 sets the lower bound to 0.125 and index 0 the upper bound to 0.5. They differ so
    // that swapped bounds would be noticed.
    input->SetAccuracyValue(1, 0.125);
    input->SetAccuracyValue(0, 0.5);
    ZStoredValue last;
    ASSERT_EQ(bundle->GetLastValue(last), 0u);
    // The last value, 30, plus both offsets: 30 + 2.5 + 100 = 132.5.
    ASSERT_EQ(last.GetValue(), 132.5);

    QDomDocument read;
    const QDomElement element = SaveAsText(*bundle, read);
    ZDataBundle1D* reopened = Make1D();
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(reopened->Open(element));
    ZDataInput* again = reopened->GetOnlyInput();
    // The same source object is expected, because the saved id is looked up in the repository that
    // both bundles share.
    EXPECT_EQ(again->GetDataSource(), input->GetDataSource());
    EXPECT_EQ(again->GetDataSetID(), series->GetDataSetID());
    EXPECT_EQ(again->mTrackingMode, 1);
    EXPECT_FALSE(again->FollowsSourceFormatter());
    EXPECT_EQ(again->GetNumberFormatter().GetFixedDecimals(), 2);
    EXPECT_EQ(again->GetLocalAccuracyType(), 2);
    EXPECT_DOUBLE_EQ(again->GetAccuracyValue(1), 0.125);
    EXPECT_DOUBLE_EQ(again->GetAccuracyValue(0), 0.5);
    // Each offset is checked under its own type. A single adapter holding 102.5 would show the
    // same last value and slip past the check below.
    for (const auto& [type, offset] : {std::pair<int32_t, double>{DataAdapterType::Offset, 2.5},
                                       std::pair<int32_t, double>{DataAdapterType::OffsetB, 100.0}}) {
        auto* adapter = dynamic_cast<ZAdapterOffset*>(again->FindAdapterByType(type, true));
        ASSERT_NE(adapter, nullptr) << type;
        EXPECT_EQ(adapter->GetOffset(), offset);
    }
    ZStoredValue reread;
    ASSERT_EQ(reopened->GetLastValue(reread), 0u);
    EXPECT_EQ(reread.GetValue(), 132.5);
    EXPECT_EQ(reopened->GetCount(), 3u);
}

TEST_F(OneInputPersistenceTest, AnInputOnItsOwnTimeMeasurementIsSavedAsTheMasterTime)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    ZDataSet* series = AddSeries({0, 1, 2}, {10, 20, 30});
    // Kind 1 is the bundle's own time axis. It belongs to this bundle and goes when the bundle
    // does, so its id would be of no use to another one.
    ZData::IDataMeasurement* time = bundle->GetOrCreateIndependentMeasurement(1);
    ASSERT_NE(time, nullptr);
    // Names the bundle's time axis as the source but keeps the data set of the series, so the
    // input reads the times of that run.
    bundle->SetInputSource(
        0, ZDataToken(time->GetEUID(), series->GetDataSetID(), time->GetDataSourceType(), UnitCode::None));
    ASSERT_EQ(bundle->GetOnlyInput()->GetDataSource(), time);
    const QUuid master = mRepository->GetMasterTimeToken().GetDataSourceID();
    // Makes sure the two ids differ; otherwise the saved id could not show that the master was put
    // in place of the bundle's axis.
    ASSERT_NE(master, time->GetEUID());

    QDomDocument read;
    const QDomElement element = SaveAsText(*bundle, read);
    const QDomElement input = element.firstChildElement(QStringLiteral("BundleInput"));
    EXPECT_EQ(QUuid(input.attribute(QStringLiteral("BundleMeasID"))), master);
    ZDataBundle1D* reopened = Make1D();
    ASSERT_NE(reopened, nullptr);
    reopened->Open(element);
    // It reads time again, through a measurement that follows the master.
    ZData::IDataSource* source = reopened->GetOnlyInput()->GetDataSource();
    ASSERT_NE(source, nullptr);
    // The source only has to be of the time type. The token the bundle reports for the input is
    // what must lead back to the master.
    EXPECT_EQ(source->GetDataSourceType(), DataMeasSourceType::Time);
    EXPECT_EQ(reopened->GetInputDataTokenOf(reopened->GetOnlyInput()).GetDataSourceID(), master);
}

} // namespace BundlePersistenceTest
