/*
 * Checks how a definition, a tree of wanted node kinds, is turned into a summary, a tree of the
 * sources the repository holds. A test registers sources, describes the wanted tree, often with
 * Chain, and calls Build, which refills the shared mSummary and returns it as text. In that text a
 * line stands for a node and one leading blank for a level below the first, so a text from Lines
 * shows nesting and order together. After a Build, mSummary can be asked for records and payloads
 * that the text leaves out. Sensor nodes come from the hardware root stored in HalyxInstance,
 * which TearDown clears.
 */
#include "data/api/IDataInfo.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sources/DataSourceFixture.h"
#include "data/sources/video/FakeVideoSensor.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/sources/ZDataSummary.h"
#include "data/sources/ZImmediateCalculation.h"
#include "data/NeutralCalculationExpression.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "support/FakeHardware.h"
#include "support/FakeSensorMeasurement.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace {

// A hardware sensor whose answers are fields.
class SummarySensor : public Halyx::ISensor
{
public:
    SummarySensor(const QString& name, int32_t id) : mName(name), mID(id) {}
    QString GetName() const override { return mName; }
    int32_t GetSensorID() const override { return mID; }
    bool IsEnabled() const override { return mEnabled; }
    bool IsRestricted() const override { return mRestricted; }

    QString mName;
    int32_t mID;
    // Tests change this and mRestricted directly, also between two builds. A disabled sensor is
    // expected to give no node at all, a restricted one only for some kinds.
    bool mEnabled = true;
    bool mRestricted = false;
};

// The step between a data measurement and its sensor: HardwareFedMeasurement finds its sensor by
// asking this object. The sensor is borrowed, so nothing here deletes it.
class LinkedHardwareMeasurement : public Halyx::IMeasurement
{
public:
    explicit LinkedHardwareMeasurement(Halyx::ISensor* sensor) : mSensor(sensor) {}
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 1.0; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }

    Halyx::ISensor* mSensor;
};

// The least sensor measurement: a data measurement of kind 1000 fed by one hardware measurement.
class HardwareFedMeasurement : public FakeSensorMeasurementBase
{
public:
    // A fresh id for each object keeps several measurements of one sensor apart in the repository.
    explicit HardwareFedMeasurement(Halyx::IMeasurement* hardware)
        : FakeSensorMeasurementBase(QUuid::createUuid()), mHardware(hardware)
    {
    }

    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool& prefer) const override
    {
        // The output is set even though the answer is false, so a caller that reads it anyway
        // finds a defined value.
        prefer = false;
        return false;
    }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override { return 1e-8; }
    int32_t GetIndependentVariableType() const override { return 1; }
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 1; }
    int32_t GetIndependentSource(QUuid&) const override { return 1; }
    Halyx::IMeasurement* GetHardwareMeasurement() override { return mHardware; }
    // Follows mHardware without a check, so the constructor must be given a real hardware
    // measurement.
    Halyx::ISensor* GetSensor() override { return mHardware->GetSensor(); }

    // Borrowed from the fixture's list of the same name, which owns the hardware measurements.
    Halyx::IMeasurement* mHardware;
};

// The kinds of a definition's descendants, each child list in brackets: "3(11) 4(11)".
QString Shape(const ZDataSummaryDefinition& definition)
{
    // Goes down depth first and writes the children only; the kind of the definition passed in
    // does not appear, so a lone root gives an empty text.
    QStringList parts;
    for (int32_t i = 0; i < definition.GetChildCount(); ++i) {
        const ZDataSummaryDefinition* child = definition.GetChild(i);
        // A leaf returns an empty text and so gets no brackets: kind 18 with children 7, 8 and 9
        // becomes "18(7 8 9)", while a childless 11 stays "11".
        const QString inner = Shape(*child);
        parts.append(QString::number(child->GetKind()) +
                     (inner.isEmpty() ? QString() : QStringLiteral("(") + inner + QStringLiteral(")")));
    }
    return parts.join(QLatin1Char(' '));
}

// A definition of a chain of kinds below the root: {17, 11} is root -> 17 -> 11.
std::unique_ptr<ZDataSummaryDefinition> Chain(std::initializer_list<int32_t> kinds)
{
    auto root = std::make_unique<ZDataSummaryDefinition>();
    ZDataSummaryDefinition* node = root.get();
    for (int32_t kind : kinds) {
        // Stepping into the new child makes a chain instead of siblings. AddChild answers null for
        // a kind it refuses, and the next round would follow that null, so callers must pass valid
        // node kinds.
        node = node->AddChild(kind);
    }
    return root;
}

// Joins expected lines the way the dump does: each line ends in a newline, the last one too.
// Leading blanks in a line are significant, and "" stands for a node without text, which is not
// the same as no line.
QString Lines(std::initializer_list<const char*> lines)
{
    QString text;
    for (const char* line : lines) {
        text += QLatin1String(line) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

// Adds to the repository fixture one summary that each Build refills, and the hardware objects
// that sensor measurements point to.
class SummaryTest : public RepositoryTest
{
protected:
    void TearDown() override
    {
        // The global pointer must not outlive mRoot, which is destroyed with the fixture after
        // this call. Clearing it first also lets the base class tear down without any hardware in
        // place.
        Halyx::HalyxInstance().store(nullptr);
        RepositoryTest::TearDown();
    }

    // A registered source of that kind and name; the repository owns it.
    TestSource* AddSource(int32_t kind, const QString& name, int32_t genericType = 0,
                          UnitType baseUnit = UnitCode::Unitless)
    {
        auto* source = new TestSource(kind);
        source->SetLongName(name);
        source->ApplyGenericTypeAndBaseUnit(genericType, baseUnit, true, false, false);
        mRepository->AddDataSource(source);
        // Returned so that a test can still change the source, for instance with
        // SetVisible(false). Such changes count for the next build without registering the source
        // again.
        return source;
    }

    // The dumped summary of a definition built with those arguments.
    QString Build(const ZDataSummaryDefinition& definition, int32_t visibility = 0, int32_t genericType = -1,
                  int32_t unit = -1, const std::vector<int32_t>& excluded = {},
                  const QString& label = QString())
    {
        // Must come before the build, because child nodes copy the label when they are made.
        // Setting it on each call, even to an empty text, keeps the label of an earlier Build from
        // acting as a filter in this one.
        mSummary.SetLabel(label);
        // The value -1 for type or unit means no such filter. The call replaces the previous tree,
        // so node pointers taken from mSummary before it must not be used afterwards.
        mRepository->ConstructDataSummary(mSummary, definition, visibility, ZDataMeasurement::kAllDataSets,
                                          genericType, unit, excluded);
        return mSummary.DumpTree();
    }

    // Builds the whole path from sensor through hardware measurement to a registered data
    // measurement. The sensor itself appears in a summary only if the test also puts it into
    // mRoot.
    HardwareFedMeasurement* AddSensorMeasurement(SummarySensor& sensor, const QString& name,
                                                 int32_t genericType, UnitType unit = UnitCode::Unitless)
    {
        mHardware.push_back(std::make_unique<LinkedHardwareMeasurement>(&sensor));
        auto* measurement = new HardwareFedMeasurement(mHardware.back().get());
        measurement->SetLongName(name);
        measurement->ApplyGenericTypeAndBaseUnit(genericType, unit, true, false, false);
        mRepository->AddDataSource(measurement);
        return measurement;
    }

    // Kept between builds, which lets the tests check that nothing from an earlier tree remains.
    ZDataSummary mSummary;
    FakeHardwareRoot mRoot;
    // Holds pointers and not the objects themselves: when the vector grows, only the pointers
    // move, so the addresses given to earlier measurements stay valid.
    std::vector<std::unique_ptr<LinkedHardwareMeasurement>> mHardware;
};

// A kind that is not allowed never becomes a child, and an insert needs an existing child to go
// before; refusals are answered with null and leave the tree unchanged.
TEST(SummaryDefinitionTest, ChildrenAreOnlyOfNodeKindsAndInsertedBeforeAnExistingIndex)
{
    ZDataSummaryDefinition root;
    EXPECT_EQ(root.GetKind(), ZDataSummaryDefinition::kRoot);
    // The values 1 and 31 lie just outside the range whose ends, 2 and 30, are accepted further
    // down.
    for (int32_t kind : {-1, 0, 1, 31, 1000}) {
        EXPECT_EQ(root.AddChild(kind), nullptr) << kind;
        // A constructor cannot answer null as AddChild does, so the refused kind is turned into
        // kInvalid.
        EXPECT_EQ(ZDataSummaryDefinition(kind).GetKind(), ZDataSummaryDefinition::kInvalid) << kind;
    }
    EXPECT_EQ(root.GetChildCount(), 0);
    // Nothing to insert before yet.
    EXPECT_EQ(root.InsertChild(0, 11), nullptr);

    root.AddChild(2);
    root.AddChild(30);
    // The children go from "2 30" to "2 11 30" here, and the next insert at 0 gives "30 2 11 30".
    ASSERT_NE(root.InsertChild(1, 11), nullptr);
    ASSERT_NE(root.InsertChild(0, 30), nullptr);
    EXPECT_EQ(Shape(root), QStringLiteral("30 2 11 30"));
    EXPECT_EQ(root.InsertChild(-1, 11), nullptr);
    // Index 4 equals the number of children. It is refused because InsertChild does not append;
    // that is the work of AddChild.
    EXPECT_EQ(root.InsertChild(4, 11), nullptr);
    EXPECT_EQ(root.InsertChild(1, 31), nullptr);
    // Kind 30 stands at 0 and at 3, and the last one is the answer.
    EXPECT_EQ(root.FindLastChildOfKind(30), 3);
    EXPECT_EQ(root.FindLastChildOfKind(2), 1);
    EXPECT_EQ(root.FindLastChildOfKind(12), -1);
    EXPECT_EQ(root.GetChild(4), nullptr);
    EXPECT_EQ(root.GetChild(-1), nullptr);

    // Gives the child of kind 2 two levels of its own, so that Clear has a deeper subtree to take
    // down and not just a flat list.
    root.GetChild(1)->AddChild(11)->AddChild(12);
    root.Clear();
    EXPECT_EQ(root.GetChildCount(), 0);
}

TEST(SummaryDefinitionTest, SummaryNodesCopyTheLabelAndAnswerOnlyThePayloadOfTheirKind)
{
    ZDataSummary root;
    // Set before any child is added, since a child takes its copy when it is created.
    root.SetLabel(QStringLiteral("widgets"));
    EXPECT_EQ(root.AddChild(1), nullptr);
    EXPECT_EQ(root.AddChild(31), nullptr);
    ZDataSummary* source = root.AddChild(11);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetLabel(), QStringLiteral("widgets"));
    EXPECT_EQ(root.InsertChild(0, 17)->GetLabel(), QStringLiteral("widgets"));
    // The insert at 0 moved the first child to index 1, yet the pointer got from AddChild still
    // names it. Inserting siblings does not relocate nodes.
    EXPECT_EQ(root.GetChild(1), source);
    EXPECT_EQ(root.GetChild(2), nullptr);

    TestSource constant(DataMeasSourceType::ExperimentalConstant);
    // Converted once, so that SetPayload and the comparison use the very same interface pointer;
    // an object with several base classes can have a different address for each.
    ZData::IDataSource* payload = &constant;
    source->SetPayload(payload);
    EXPECT_EQ(source->GetSource(), payload);
    // The payload is set, but a node of kind 11 gives it out only as a source. The other getters
    // answer null instead of passing the same pointer off as another type.
    EXPECT_EQ(source->GetDataSet(), nullptr);
    EXPECT_EQ(source->GetSensor(), nullptr);
    EXPECT_EQ(source->GetVideo(), nullptr);
    EXPECT_EQ(source->GetGroupRecord(), nullptr);
    EXPECT_EQ(source->GetParameterRecord(), nullptr);

    ZDataSummary* parameter = source->AddChild(13);
    parameter->SetParameterRecord(
        new SummaryParameterRecord{QStringLiteral("Height"), 1, QUuid::createUuid()});
    ASSERT_NE(parameter->GetParameterRecord(), nullptr);
    EXPECT_EQ(parameter->GetParameterRecord()->mName, QStringLiteral("Height"));
    EXPECT_EQ(parameter->GetGroupRecord(), nullptr);
    EXPECT_EQ(parameter->GetSource(), nullptr);
    // The name stays in the record; GetText does not fetch it from there, so a dump would not show
    // it.
    EXPECT_EQ(parameter->GetText(), QString());
}

TEST_F(SummaryTest, TheDefaultDefinitionHasItsFixedShapeHoweverOftenItIsBuilt)
{
    ZDataSummaryDefinition definition;
    // A leftover that the expected shape does not have at its top level. The builder has to clear
    // the definition first, or this 12 would come before the 3.
    definition.AddChild(12);
    const QString shape =
        QStringLiteral("3(11) 4(11) 23(6(11 30(11))) 17(11) 29(11) 18(7 8 9) 24(11) 15(11)");
    mRepository->BuildDefaultSummaryDefinition(definition);
    EXPECT_EQ(Shape(definition), shape);
    // A builder that only appended would now list each of the eight top-level kinds twice.
    mRepository->BuildDefaultSummaryDefinition(definition);
    EXPECT_EQ(Shape(definition), shape);
}

TEST_F(SummaryTest, AnEmptyDefinitionGivesAnEmptySummaryAndARebuildStartsAfresh)
{
    AddSource(DataMeasSourceType::UserEnteredData, QStringLiteral("Height"));
    EXPECT_EQ(Build(ZDataSummaryDefinition()), QString());

    const auto definition = Chain({17, 11});
    EXPECT_EQ(Build(*definition), Lines({"!User Entered Data!", " Height"}));
    // The same text again shows that a rebuild replaces the nodes; adding to them would give the
    // two lines twice.
    EXPECT_EQ(Build(*definition), Lines({"!User Entered Data!", " Height"}));
    EXPECT_EQ(Build(ZDataSummaryDefinition()), QString());
    EXPECT_EQ(mSummary.GetChildCount(), 0);
}

TEST_F(SummaryTest, VisibilityModesChooseVisibleHiddenOrAllSources)
{
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("shown"));
    // Not visible and hidden are separate states: this source is merely not visible, the next one
    // is hidden.
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("unseen"))->SetVisible(false);
    // Hidden sources are also not visible.
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("hidden"))->SetHidden(true);
    // Deleted sources are left out in every mode.
    ASSERT_TRUE(mRepository->DeleteDataSource(
        AddSource(DataMeasSourceType::Calculation, QStringLiteral("gone"))->GetEUID(), true));
    const auto definition = Chain({11});

    struct Case
    {
        int32_t visibility;
        QString expected;
    };
    // Mode 0 takes visible sources, 1 those not visible but also not hidden, 2 both of these, and
    // 3 the hidden ones as well. So "hidden" is missing from mode 1 although it is not visible.
    const Case cases[] = {
        {0, Lines({"shown"})},
        {1, Lines({"unseen"})},
        {2, Lines({"shown", "unseen"})},
        {3, Lines({"shown", "unseen", "hidden"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(*definition, c.visibility), c.expected) << c.visibility;
    }
}

TEST_F(SummaryTest, GenericTypeUnitAndLeftOutTypesFilterSources)
{
    // Three sources share type 5. Seconds and minutes belong to one unit group and hertz to
    // another, so a unit filter can split sources that the type filter keeps together.
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("seconds"), 5, UnitCode::Seconds);
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("minutes"), 5, UnitCode::Minutes);
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("hertz"), 5, UnitCode::Hertz);
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("other type"), 6, UnitCode::Seconds);
    TestSource* widgets = AddSource(DataMeasSourceType::Calculation, QStringLiteral("widgets"));
    // Replaces the unitless unit given by AddSource. Both custom sources have type 0 and unit
    // Custom, so only the name of the unit tells them apart.
    widgets->ApplyGenericTypeAndCustomUnit(0, QStringLiteral("widget"), false, false);
    TestSource* gadgets = AddSource(DataMeasSourceType::Calculation, QStringLiteral("gadgets"));
    gadgets->ApplyGenericTypeAndCustomUnit(0, QStringLiteral("gadget"), false, false);
    // The custom unit rows mean something only if the source really reports Custom, so the test
    // stops here otherwise.
    ASSERT_EQ(widgets->GetUnit(), UnitCode::Custom);
    const auto definition = Chain({11});

    struct Case
    {
        const char* name;
        int32_t genericType;
        int32_t unit;
        std::vector<int32_t> excluded;
        QString label;
        QString expected;
    };
    // Milliseconds is the unit of no source, yet it finds seconds and minutes through their group.
    // Leaving out 5 and 0 removes three and two sources, and only type 6 remains. For a custom
    // unit the label is the unit name to match, so an empty label finds nothing.
    const Case cases[] = {
        {"any", -1, -1, {}, {}, Lines({"seconds", "minutes", "hertz", "other type", "widgets", "gadgets"})},
        {"one generic type", 5, -1, {}, {}, Lines({"seconds", "minutes", "hertz"})},
        // The unit filter asks for the same unit group, not a convertible one.
        {"time group", 5, UnitCode::Milliseconds, {}, {}, Lines({"seconds", "minutes"})},
        {"left out", -1, -1, {5, 0}, {}, Lines({"other type"})},
        {"left out beats the type", 5, -1, {5}, {}, QString()},
        {"custom unit by label", 0, UnitCode::Custom, {}, QStringLiteral("gadget"), Lines({"gadgets"})},
        {"custom unit without label", 0, UnitCode::Custom, {}, {}, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(*definition, 0, c.genericType, c.unit, c.excluded, c.label), c.expected) << c.name;
    }
}

TEST_F(SummaryTest, EachGroupListsItsOwnKindsUnderItsSpecialName)
{
    // Each source is named after its kind, so a dump shows at once which kinds a group took. Kinds
    // 1000 and 1009 are in none of the expected lists and would reveal a group that takes too
    // much.
    const int32_t kinds[] = {1006, 1008, 1001, 100, 1013, 1007, 1005, 1010, 200, 202, 1002, 1000, 1009};
    for (int32_t kind : kinds) {
        AddSource(kind, QString::number(kind));
    }
    // Some group kinds show no text of their own; their records still carry the name.
    struct Case
    {
        int32_t group;
        const char* name;
        QString expected;
    };
    // An empty first line is a group node without text. Groups 18 and 19 share a name, but 19
    // leaves out 1005; 21 and 22 share one too and take a different kind each. Within group 18,
    // 1007 comes before 1005, the order in which they were added.
    const Case cases[] = {
        {14, "!Index!", Lines({"", " 1006"})},
        {15, "!Clock", Lines({"!Clock", " 1002"})},
        {16, "!Frequency!", Lines({"", " 1008"})},
        {17, "!User Entered Data!", Lines({"!User Entered Data!", " 1001"})},
        {18, "!Calculations!", Lines({"!Calculations!", " 1007", " 1005"})},
        {19, "!Calculations!", Lines({"!Calculations!", " 1007"})},
        {20, "!Experiment Constants!", Lines({"!Experiment Constants!", " 100"})},
        {21, "!Video!", Lines({"!Video!", " 200"})},
        {22, "!Video!", Lines({"", " 202"})},
        {24, "!Histogram!", Lines({"!Histogram!", " 1010"})},
        {29, "!SenseAndControl!", Lines({"!SenseAndControl!", " 1013"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(*Chain({c.group, 11})), c.expected) << c.group;
        const ZDataSummary* group = mSummary.GetChild(0);
        ASSERT_NE(group, nullptr);
        ASSERT_NE(group->GetGroupRecord(), nullptr) << c.group;
        EXPECT_EQ(group->GetGroupRecord()->mName, QLatin1String(c.name));
        // These groups record no parent, unlike the hidden sources group tested further down,
        // which points to the node above it.
        EXPECT_EQ(group->GetGroupRecord()->mParent, nullptr);
    }
}

TEST_F(SummaryTest, TheTimeGroupListsTheMastersFirstEvenWhenNotVisible)
{
    // Masters are made through the time class's maker: first the time, then the date-time master.
    std::vector<TestSource*> masters;
    SourceClassMaker maker;
    // Captures the local list by reference, so the maker must not be called once this test has
    // ended.
    maker.mCreate = [&masters](const SourceMakeArgs& args) {
        auto* master = new TestSource(DataMeasSourceType::Time, args.mID);
        // The list is still empty at the first call and holds one entry at the second, which is
        // how the two masters get different names.
        master->SetLongName(masters.empty() ? QStringLiteral("master time") : QStringLiteral("master date"));
        master->SetVisible(false);
        masters.push_back(master);
        return master;
    };
    // Has to be registered before Reset, because Reset is what makes the masters. The registration
    // belongs to the class and not to this repository object, so the empty maker put in after
    // Reset keeps the lambda from being used later.
    ZDataRepository::RegisterSourceClass(DataMeasSourceType::Time, std::move(maker));
    mRepository->Reset();
    ZDataRepository::RegisterSourceClass(DataMeasSourceType::Time, SourceClassMaker{});
    ASSERT_EQ(masters.size(), 2u);
    AddSource(DataMeasSourceType::Time, QStringLiteral("clock"));
    AddSource(DataMeasSourceType::Time, QStringLiteral("unseen clock"))->SetVisible(false);

    const auto definition = Chain({15, 11});
    EXPECT_EQ(Build(*definition), Lines({"!Clock", " master time", " master date", " clock"}));
    // Left-out types still apply to the masters.
    EXPECT_EQ(Build(*definition, 0, -1, -1, {0}), Lines({"!Clock"}));
    // The masters come first in this mode as well, while the rest follows the mode: "unseen clock"
    // is listed and the visible "clock" is not.
    EXPECT_EQ(Build(*definition, 1), Lines({"!Clock", " master time", " master date", " unseen clock"}));
}

TEST_F(SummaryTest, ParameterMeasurementsAreListedOnlyWhileTheirParameterIsShown)
{
    ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl();
    ASSERT_NE(parameters, nullptr);
    TestSource* shownRun = AddSource(DataMeasSourceType::RunParameter, QStringLiteral("shown run"));
    TestSource* listedRun =
        AddSource(DataMeasSourceType::RunParameterCalculation, QStringLiteral("run calc"));
    // Never given to the parameter control, so the run group must leave it out although its kind
    // fits.
    AddSource(DataMeasSourceType::RunParameter, QStringLiteral("no parameter"));
    TestSource* unshown = AddSource(DataMeasSourceType::RunParameter, QStringLiteral("unshown"));
    TestSource* trial = AddSource(DataMeasSourceType::TrialParameter, QStringLiteral("trial"));
    // The last argument decides here: with 1 the measurement is listed, with 0, as for "unshown"
    // below, it is not.
    parameters->AddRunParameter(shownRun->GetEUID(), QStringLiteral("a"), 1);
    parameters->AddRunParameter(listedRun->GetEUID(), QStringLiteral("b"), 1);
    parameters->AddRunParameter(unshown->GetEUID(), QStringLiteral("c"), 0);
    parameters->AddTrialParameter(trial->GetEUID(), QStringLiteral("d"), 1);

    // These groups show no text; their records carry the name.
    EXPECT_EQ(Build(*Chain({27, 11})), Lines({"", " shown run", " run calc"}));
    EXPECT_EQ(mSummary.GetChild(0)->GetGroupRecord()->mName, QStringLiteral("!Run Parameters!"));
    EXPECT_EQ(Build(*Chain({25, 11})), Lines({"", " trial"}));
    EXPECT_EQ(mSummary.GetChild(0)->GetGroupRecord()->mName, QStringLiteral("!Trial Parameters!"));
}

TEST_F(SummaryTest, ParameterGroupsListTheManagersParametersThatAreNotMeasurements)
{
    ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl();
    const QUuid height = QUuid::createUuid(), measured = QUuid::createUuid(), width = QUuid::createUuid();
    // The flag works the other way round from the previous test: a parameter with 0 is listed by
    // itself, while one with 1 counts as a measurement and is kept out of these groups.
    parameters->AddRunParameter(height, QStringLiteral("Height"), 0);
    parameters->AddRunParameter(measured, QStringLiteral("Measured"), 1);
    parameters->AddTrialParameter(width, QStringLiteral("Width"), 0);

    ZDataSummaryDefinition definition;
    definition.AddChild(28);
    definition.AddChild(26);
    Build(definition);
    ASSERT_EQ(mSummary.GetChildCount(), 2);
    const auto records = [&](int32_t index) {
        // The records are copied out of the nodes, so the result does not depend on the summary
        // staying as it is.
        std::vector<SummaryParameterRecord> found;
        const ZDataSummary* group = mSummary.GetChild(index);
        for (int32_t i = 0; i < group->GetChildCount(); ++i) {
            EXPECT_EQ(group->GetChild(i)->GetKind(), 13);
            found.push_back(*group->GetChild(i)->GetParameterRecord());
        }
        return found;
    };
    // Looks for one record in which all three values match and ignores the others, so further
    // parameters in the manager do not disturb the test.
    const auto has = [](const std::vector<SummaryParameterRecord>& list, const QUuid& id, const QString& name,
                        int32_t dataGroup) {
        return std::any_of(list.begin(), list.end(), [&](const SummaryParameterRecord& r) {
            return r.mParameterID == id && r.mName == name && r.mDataGroup == dataGroup;
        });
    };
    const auto runs = records(0);
    const auto trials = records(1);
    // The groups follow the order of the definition: 28 with the run parameters is first, 26 with
    // the trial parameters second. Their records carry data group 1 and 2048.
    EXPECT_EQ(mSummary.GetChild(0)->GetKind(), 28);
    EXPECT_TRUE(has(runs, height, QStringLiteral("Height"), 1));
    EXPECT_FALSE(has(runs, measured, QStringLiteral("Measured"), 1));
    EXPECT_FALSE(has(runs, width, QStringLiteral("Width"), 2048));
    EXPECT_TRUE(has(trials, width, QStringLiteral("Width"), 2048));
    EXPECT_FALSE(has(trials, height, QStringLiteral("Height"), 1));
}

TEST_F(SummaryTest, DataSetsAreListedUnderDataMeasurementsOnly)
{
    // A real measurement takes the place of a TestSource here because the test needs data sets to
    // list.
    auto* measurement = new ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 1, false);
    measurement->SetLongName(QStringLiteral("Height"));
    QUuid first, second;
    // The placeholder becomes the number of the set, which gives the names "Set 1" and "Set 2" in
    // the dump.
    measurement->CreateDataSet(first, QStringLiteral("Set %1"), 1, 1);
    measurement->CreateDataSet(second, QStringLiteral("Set %1"), 2, 1);
    mRepository->AddDataSource(measurement);
    AddSource(DataMeasSourceType::ExperimentalConstant, QStringLiteral("g"));

    EXPECT_EQ(Build(*Chain({17, 11, 12})), Lines({"!User Entered Data!", " Height", "  Set 1", "  Set 2"}));
    // Goes from the group to the measurement to its second data set, whose id is then compared
    // with the one CreateDataSet gave back.
    const ZDataSummary* set = mSummary.GetChild(0)->GetChild(0)->GetChild(1);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->GetDataSet(), nullptr);
    EXPECT_EQ(set->GetDataSet()->GetDataSetID(), second);

    // A constant keeps no data sets; a group never lists data sets itself.
    EXPECT_EQ(Build(*Chain({20, 11, 12})), Lines({"!Experiment Constants!", " g"}));
    EXPECT_EQ(Build(*Chain({17, 12})), Lines({"!User Entered Data!"}));
}

TEST_F(SummaryTest, UnexpectedNestingsAreLoggedAndSkipped)
{
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("calc"));
    // Must exist before Build, since the messages are written while the summary is being built.
    LogCapture log;
    // Data sets straight under the root, sources under a source.
    ZDataSummaryDefinition definition;
    definition.AddChild(12);
    // The outer 11 is valid and lists "calc"; only the 11 nested in it is refused.
    definition.AddChild(11)->AddChild(11);
    // A valid group after the two bad nestings shows that building goes on. No user-entered source
    // exists, so only its own line appears.
    definition.AddChild(17);
    EXPECT_EQ(Build(definition), Lines({"calc", "!User Entered Data!"}));
    // The number in this message is the type of the node above, the root, and not the 12 that was
    // asked for.
    EXPECT_TRUE(log.Contains(QStringLiteral("ZDataRepository::ConstructDataSummaryGroup: Unexpected data "
                                            "summary type 1 in data summary for data set.")));
    EXPECT_TRUE(log.Contains(QStringLiteral(
        "ZDataRepository::ConstructDataSummaryGroup: Unexpected data summary type 11 in data summary")));
}

TEST_F(SummaryTest, TheHiddenSourcesGroupListsOnlyWhatIsNotVisible)
{
    AddSource(DataMeasSourceType::UserEnteredData, QStringLiteral("visible"));
    AddSource(DataMeasSourceType::UserEnteredData, QStringLiteral("invisible"))->SetVisible(false);
    const auto definition = Chain({30, 17, 11});
    // The three modes give the same text: below a node of kind 30 the group decides on visibility,
    // not the argument. In mode 0 the visible source would otherwise be listed instead.
    for (int32_t visibility : {0, 2, 3}) {
        EXPECT_EQ(Build(*definition, visibility), Lines({"", " !User Entered Data!", "  invisible"}))
            << visibility;
    }
    const ZDataSummary* hidden = mSummary.GetChild(0);
    ASSERT_NE(hidden->GetGroupRecord(), nullptr);
    EXPECT_EQ(hidden->GetGroupRecord()->mName, QStringLiteral("!Hidden Sources!"));
    // The record points to the node that holds the group, here the summary itself.
    EXPECT_EQ(hidden->GetGroupRecord()->mParent, &mSummary);
}

TEST_F(SummaryTest, CalculationAndConstantGroupsAppearOnlyWithSomethingToList)
{
    ZDataSummaryDefinition definition;
    ZDataSummaryDefinition* calculations = definition.AddChild(18);
    calculations->AddChild(7);
    calculations->AddChild(8);
    calculations->AddChild(9);
    // The calculations node stands even when empty; the constant group only with a constant.
    EXPECT_EQ(Build(definition), Lines({"!Calculations!", " "}));

    AddSource(DataMeasSourceType::Calculation, QStringLiteral("speed"), 5);
    AddSource(DataMeasSourceType::ModelRange, QStringLiteral("model"), 6);
    // Left out in mode 0 and listed in mode 1 below, where the visible "speed" stays as well.
    AddSource(DataMeasSourceType::Calculation, QStringLiteral("unseen"), 5)->SetVisible(false);
    AddSource(DataMeasSourceType::ExperimentalConstant, QStringLiteral("g"), 5);
    AddSource(DataMeasSourceType::ExperimentalConstant, QStringLiteral("c"), 6);
    // A line of one blank is a group node without text on the second level: the first holds the
    // calculations, to which the model belongs, the second the constants.
    EXPECT_EQ(Build(definition), Lines({"!Calculations!", " ", "  speed", "  model", " ", "  g", "  c"}));
    EXPECT_EQ(Build(definition, 0, 5), Lines({"!Calculations!", " ", "  speed", " ", "  g"}));
    // Mode 1 asks for nothing stricter than not hidden here.
    EXPECT_EQ(Build(definition, 1, 5), Lines({"!Calculations!", " ", "  speed", "  unseen", " ", "  g"}));
    // Left-out types drop calculations but not constants.
    EXPECT_EQ(Build(definition, 0, -1, -1, {5}),
              Lines({"!Calculations!", " ", "  model", " ", "  g", "  c"}));
    // No source has type 7, so the result is the same as with an empty repository: the
    // calculations node stands and the constant group is gone.
    EXPECT_EQ(Build(definition, 0, 7), Lines({"!Calculations!", " "}));
}

// An immediate calculation whose formula reads data stands with the calculations; one whose formula
// does not stands with the single values; one without a formula in neither of those.
TEST_F(SummaryTest, ImmediateCalculationsAreListedByWhetherTheirFormulaReadsData)
{
    // Answers only the one question that decides the group; the base class supplies the rest of a
    // calculation expression.
    class Formula : public NeutralCalculationExpression
    {
    public:
        explicit Formula(bool readsData) : mReadsData(readsData) {}
        bool NeedsDataSource() const override { return mReadsData; }
        bool mReadsData;
    };
    // Local objects lent to the calculations by pointer. The repository keeps the calculations
    // beyond this block, so the formulas have to be detached before it ends.
    Formula readsData(true);
    Formula plain(false);
    const auto add = [this](const QString& name, Formula* formula) {
        auto* calculation = new ZImmediateCalculation(QUuid::createUuid());
        calculation->SetLongName(name);
        // Without a formula the calculation stays unbound, which is the third case: it appears
        // only in the last group.
        if (formula != nullptr) {
            calculation->SetExpression(formula, false, false);
        }
        mRepository->AddDataSource(calculation);
        return calculation;
    };
    ZImmediateCalculation* mean = add(QStringLiteral("mean"), &readsData);
    ZImmediateCalculation* two = add(QStringLiteral("two"), &plain);
    add(QStringLiteral("unbound"), nullptr);

    ZDataSummaryDefinition definition;
    ZDataSummaryDefinition* calculations = definition.AddChild(18);
    calculations->AddChild(7);
    calculations->AddChild(8);
    calculations->AddChild(10);
    // The second group of immediate calculations lists every one once there are single values.
    EXPECT_EQ(Build(definition),
              Lines({"!Calculations!", " ", "  mean", " ", "  two", " ", "  mean", "  two", "  unbound"}));
    // The formulas go before the test does.
    mean->SetExpression(nullptr, false, false);
    two->SetExpression(nullptr, false, false);
}

TEST_F(SummaryTest, SensorNodesFollowTheHardwareRootsSensors)
{
    // A unit that seconds do not convert to. With it the Motion sensor disappears altogether,
    // whereas Hertz still keeps its node.
    const UnitType kOtherGroupUnit = 0x0300;
    SummarySensor motion(QStringLiteral("Motion"), 1);
    SummarySensor force(QStringLiteral("Force"), 2);
    SummarySensor unavailable(QStringLiteral("Unavailable"), 3);
    unavailable.mEnabled = false;
    // It is enabled and in the root's list, yet no dump below is expected to show it.
    SummarySensor adapterPart(QStringLiteral("Adapter part"), 266);
    SummarySensor restricted(QStringLiteral("Restricted"), 4);
    restricted.mRestricted = true;
    // The order of this list is the order of the sensor nodes, whatever the order in which
    // measurements were added.
    mRoot.mSensors = {&motion, &force, &unavailable, &adapterPart, &restricted};
    AddSensorMeasurement(motion, QStringLiteral("Position"), 5, UnitCode::Seconds);
    AddSensorMeasurement(motion, QStringLiteral("Velocity"), 6);
    AddSensorMeasurement(force, QStringLiteral("Force"), 7);
    // Registered and visible, but never listed, because its sensor is disabled and gets no node to
    // hang it under.
    AddSensorMeasurement(unavailable, QStringLiteral("Lost"), 5);
    AddSensorMeasurement(restricted, QStringLiteral("Locked"), 5);
    // A deleted measurement still tells what its sensor measures.
    const QUuid old = AddSensorMeasurement(force, QStringLiteral("Old"), 8)->GetEUID();
    mRepository->DeleteSource(old, true);
    // Makes sure the measurement is kept among the deleted ones, on which the last check of this
    // test depends.
    ASSERT_NE(mRepository->FindDeletedSource(old), nullptr);

    // Without a hardware root there is nothing to list.
    Halyx::HalyxInstance().store(nullptr);
    EXPECT_EQ(Build(*Chain({2, 11})), QString());
    // The root is looked up at each build, so storing it again is enough; the measurements were
    // registered before and need no change.
    Halyx::HalyxInstance().store(&mRoot);

    EXPECT_EQ(Build(*Chain({2, 11})),
              Lines({"Motion", " Position", " Velocity", "Force", " Force", "Restricted", " Locked"}));
    // The unrestricted kind leaves restricted sensors out and still builds plain sensor nodes.
    EXPECT_EQ(Build(*Chain({3, 11})), Lines({"Motion", " Position", " Velocity", "Force", " Force"}));
    // The definition asked for kind 3, but the node built from it has kind 2.
    EXPECT_EQ(mSummary.GetChild(0)->GetKind(), 2);
    EXPECT_EQ(mSummary.GetChild(0)->GetSensor(), &motion);
    // A generic type keeps the sensors that measure it, in a convertible unit when one is asked for.
    EXPECT_EQ(Build(*Chain({3, 11}), 0, 5), Lines({"Motion", " Position"}));
    // Two tests apply: the sensor needs only a convertible unit, which seconds to hertz passes,
    // but a source needs the same unit group, which Position fails. So Motion stands without a
    // child.
    EXPECT_EQ(Build(*Chain({3, 11}), 0, 5, UnitCode::Hertz), Lines({"Motion"}));
    EXPECT_EQ(Build(*Chain({3, 11}), 0, 5, kOtherGroupUnit), QString());
    // Only the deleted "Old" has type 8. It keeps the Force sensor in the list but is not listed
    // itself.
    EXPECT_EQ(Build(*Chain({3, 11}), 0, 8), Lines({"Force"}));
}

TEST_F(SummaryTest, TheSpecialSensorListsMeasurementsOfRestrictedSensors)
{
    SummarySensor special(QStringLiteral("Special"), 33002);
    SummarySensor restricted(QStringLiteral("Restricted"), 4);
    restricted.mRestricted = true;
    SummarySensor open(QStringLiteral("Open"), 1);
    // The special sensor is not in the list yet, so the first build finds nothing although a
    // restricted measurement exists.
    mRoot.mSensors = {&open, &restricted};
    Halyx::HalyxInstance().store(&mRoot);
    AddSensorMeasurement(open, QStringLiteral("Free"), 5);
    AddSensorMeasurement(restricted, QStringLiteral("Locked"), 5);

    EXPECT_EQ(Build(*Chain({4, 11})), QString());
    // Changes the list of the root already stored; the next build sees it without another store.
    mRoot.mSensors.append(&special);
    EXPECT_EQ(Build(*Chain({4, 11})), Lines({"", " Locked"}));
    // The node belongs to the special sensor, while "Locked" is fed by another, restricted one.
    // "Free" is missing because its sensor is not restricted.
    EXPECT_EQ(mSummary.GetChild(0)->GetSensor(), &special);
    // Like any other sensor, the special one must be enabled, or its node goes together with the
    // measurements under it.
    special.mEnabled = false;
    EXPECT_EQ(Build(*Chain({4, 11})), QString());
}

TEST_F(SummaryTest, VideoSensorNodesNameTheCameraAndListItsVideoSources)
{
    FakeVideoSensor camera(QStringLiteral("Camera"));
    FakeVideoSensor other(QStringLiteral("Other camera"));
    // Cameras have a list of their own in the root, apart from mSensors.
    mRoot.mVideoSensors = {&camera, &other};
    auto* video = new ZVideoDataSource(camera.GetEUID());
    ASSERT_TRUE(video->SetVideoSensor(&camera));
    video->SetLongName(QStringLiteral("Clip"));
    mRepository->AddDataSource(video->GetDataSourceInterface());
    // Has no camera and must not turn up under either of them.
    AddSource(DataMeasSourceType::UserEnteredData, QStringLiteral("Typed"));

    // A camera without a video source still gets its node, as the last line shows.
    EXPECT_EQ(Build(*Chain({5, 11})), Lines({"Camera", " Clip", "Other camera"}));
    const ZDataSummary* node = mSummary.GetChild(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetKind(), 5);
    // The node gives back the very camera from the root's list, not only its name.
    EXPECT_EQ(node->GetVideoSensor(), &camera);
    // A camera is no hardware sensor.
    EXPECT_EQ(node->GetSensor(), nullptr);
}
