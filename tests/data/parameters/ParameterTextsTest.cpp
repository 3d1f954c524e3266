#include "ParameterTestTools.h"

#include "core/format/SharedFormatTexts.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/ZLocaleSettings.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "support/LogCapture.h"

namespace {

using ZData::ParameterResult;

class NamedSensor : public Halyx::ISensor
{
public:
    explicit NamedSensor(const QString& name) : mName(name) {}
    QString GetName() const override { return mName; }
    QString mName;
};

// A hardware root that knows two sensors.
class TwoSensorHardware : public Halyx::IHalyx
{
public:
    TwoSensorHardware() { Halyx::HalyxInstance().store(this); }
    ~TwoSensorHardware() override { Halyx::HalyxInstance().store(nullptr); }
    void Suspend() override {}
    void Resume() override {}
    void Reset() override {}
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override
    {
        if (id == kForce) {
            return &mForce;
        }
        return id == kMotion ? &mMotion : nullptr;
    }
    const QUuid kForce = QUuid::createUuid();
    const QUuid kMotion = QUuid::createUuid();
    mutable NamedSensor mForce{"Force"};
    mutable NamedSensor mMotion{"Motion"};
};

class ParameterTextsTest : public ParameterManagerTest
{
protected:
    void SetUp() override
    {
        ParameterManagerTest::SetUp();
        // The first formatter of the process takes its texts once; install ours after it.
        ZNumberFormatter first;
        InstallSharedFormatTexts();
        mDecimalPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
    }
    // Later tests of the program find the language as it was.
    void TearDown() override
    {
        ZLocaleSettings::GetInstance().SetDecimalPoint(mDecimalPoint);
        ParameterManagerTest::TearDown();
    }

    QString mDecimalPoint;
};

TEST_F(ParameterTextsTest, RatesAndModesReadAsDisplayTextsUnlessAskedNotTo)
{
    TwoSensorHardware hardware;
    const QUuid run = AddRun(1);
    const QUuid unplugged = QUuid::createUuid();
    QVariantMap rates;
    rates.insert(hardware.kForce.toString(), 0.05);
    rates.insert(hardware.kMotion.toString(), 2.0);
    rates.insert(unplugged.toString(), 1.0);
    mManager->SetRunParameterValue(run, FixedIds::kRatesParameterID, rates, true, false);
    mManager->SetRunParameterValue(run, FixedIds::kModeParameterID, 2, true, false);
    mManager->SetModeName(2, "Time Based");

    EXPECT_EQ(RunValue(1, FixedIds::kRatesParameterID), QVariant(rates));
    EXPECT_EQ(RunValue(1, FixedIds::kModeParameterID), QVariant(2));

    QVariant value;
    ASSERT_EQ(mManager->GetRunParameterValueByNumber(value, 1, FixedIds::kRatesParameterID),
              ParameterResult::Done);
    // One line per connected sensor in key order; an unplugged last sensor leaves the separator.
    QStringList lines = value.toString().split(';');
    const bool forceFirst = hardware.kForce.toString() < hardware.kMotion.toString();
    lines.removeAll(QString());
    ASSERT_EQ(lines.size(), 2) << value.toString().toStdString();
    EXPECT_TRUE(lines[forceFirst ? 0 : 1].startsWith("Force: ")) << value.toString().toStdString();
    EXPECT_TRUE(lines[forceFirst ? 1 : 0].startsWith("Motion: "));
    EXPECT_EQ(value.toString().endsWith(';'), rates.lastKey() == unplugged.toString());

    value = QVariant();
    mManager->GetRunParameterValueByNumber(value, 1, FixedIds::kModeParameterID);
    EXPECT_EQ(value, QVariant("Time Based"));
    mManager->SetRunParameterValue(run, FixedIds::kModeParameterID, 5, true, false);
    mManager->SetModeName(5, "Never shown");
    value = QVariant();
    mManager->GetRunParameterValueByNumber(value, 1, FixedIds::kModeParameterID);
    EXPECT_EQ(value, QVariant(5));

    EXPECT_EQ(mManager->GetRunParameterValueByNumber(value, 9, FixedIds::kModeParameterID),
              ParameterResult::NoRow);
    EXPECT_EQ(mManager->GetRunParameterValueByNumber(value, 1, QUuid::createUuid()),
              ParameterResult::NoParameter);
}

TEST_F(ParameterTextsTest, FindRunNumbersMatchesEveryPair)
{
    const QUuid mass = QUuid::createUuid();
    mManager->AddRunParameter(mass, "mass", 1);
    for (uint32_t n : {3u, 1u, 2u}) {
        AddRun(n);
        mManager->SetRunParameterValueByNumber(n, mass, n == 2 ? 5 : 7);
    }
    EXPECT_EQ(mManager->FindRunNumbers({}), (QList<uint32_t>{1, 2, 3}));
    EXPECT_EQ(mManager->FindRunNumbers({{mass, 7}}), (QList<uint32_t>{1, 3}));
    EXPECT_TRUE(mManager->FindRunNumbers({{mass, 7}, {QUuid::createUuid(), 7}}).isEmpty());
}

TEST_F(ParameterTextsTest, NumericChecksAndDecimalPlaces)
{
    const QUuid label = QUuid::createUuid();
    mManager->AddRunParameter(label, "label", 1);
    AddRun(1);
    AddRun(2);
    AddRun(3);
    mManager->SetRunParameterValueByNumber(2, label, "1.5");
    int32_t number = 0;
    EXPECT_EQ(mManager->FindNonNumericValue(label, number), ParameterResult::NoGroup);
    mManager->SetRunParameterValueByNumber(3, label, "abc");
    EXPECT_EQ(mManager->FindNonNumericValue(label, number), ParameterResult::Done);
    EXPECT_EQ(number, 3);
    mManager->SetRunParameterValueByNumber(1, label, "1.25");
    EXPECT_EQ(mManager->GetParameterDecimalPlaces(label), 2);
    EXPECT_EQ(mManager->FindNonNumericValue(QUuid::createUuid(), number), ParameterResult::NoGroup);

    // A preset of a trial without runs counts; it is reported as no run.
    const QUuid trialLabel = QUuid::createUuid();
    mManager->AddRunParameter(trialLabel, "other", 1);
    mManager->SetParameterPreset(trialLabel, QUuid::createUuid(), "x");
    EXPECT_EQ(mManager->FindNonNumericValue(trialLabel, number), ParameterResult::Done);
    EXPECT_EQ(number, -1);
}

TEST_F(ParameterTextsTest, HeldNumbersCountAsNumbersUnderADecimalComma)
{
    // Typed text is read with the language's decimal point; the first formatter sets it up.
    const ZNumberFormatter first;
    struct DecimalComma
    {
        QString kept = ZLocaleSettings::GetInstance().GetDecimalPoint();
        DecimalComma() { ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral(",")); }
        ~DecimalComma() { ZLocaleSettings::GetInstance().SetDecimalPoint(kept); }
    } comma;
    AddRun(1);
    struct Case
    {
        const char* name;
        QVariant value;
        bool number;
        int32_t places;
    } cases[] = {
        {"double", 3.5, true, 1},
        {"float keeps its own precision", 0.1f, true, 1},
        {"integer", 7, true, 0},
        {"small double in fixed notation", 1.5e-7, true, 8},
        {"large double", 1e20, true, 0},
        {"typed with a comma", QStringLiteral("4,25"), true, 2},
        {"typed with a point", QStringLiteral("4.25"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = QUuid::createUuid();
        ASSERT_EQ(mManager->AddRunParameter(id, c.name, 1), 0);
        ASSERT_EQ(mManager->SetRunParameterValueByNumber(1, id, c.value), 0);
        int32_t number = 0;
        EXPECT_EQ(mManager->FindNonNumericValue(id, number) == ParameterResult::Done, !c.number);
        EXPECT_EQ(mManager->GetParameterDecimalPlaces(id), c.places);
    }
}

TEST_F(ParameterTextsTest, DumpWritesEveryRowAndFlagsBadRates)
{
    const QUuid run = AddRun(1, QUuid(), "First");
    mManager->SetRunParameterValue(run, FixedIds::kRatesParameterID, "not a map", true, false);
    AddTrial(1, "Day");
    LogCapture log;
    mManager->DumpParameters();
    mManager->DumpRunParameters(8);
    EXPECT_TRUE(log.Contains("--------- DUMPING RUN PARAMETERS --------"));
    EXPECT_TRUE(log.Contains("RunParameters for Run #1:"));
    EXPECT_TRUE(log.Contains("    !Name!: First"));
    EXPECT_TRUE(log.Contains("    !RunComment!: NULL"));
    EXPECT_TRUE(log.Contains("        ERROR: Run Parameter is wrong type."));
    EXPECT_TRUE(log.Contains("DataParameters for Trial #1:"));
    EXPECT_TRUE(log.Contains("--------- DUMPING PARAMETERS COMPLETE --------"));
    EXPECT_TRUE(log.Contains("Altkey type or value not found for RunParameterGroup, altkey type "
                             "{220b6554-b900-48d4-af7c-c26c715b1d8a}, value = 8"));
}

} // namespace
