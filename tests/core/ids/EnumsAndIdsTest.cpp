/*
 * Pins the numbers, texts and edge cases that other code relies on in the shared enums, fixed
 * identifiers, identifier generator, stopwatch and adapter descriptors. The enum predicates run
 * through one table of accepted and rejected values, while the remaining tests call their subject
 * directly. Identifiers come from a single shared manager, so one test draws them from two threads
 * and looks at the pooled bits. The stopwatch test depends on call order: it reads before the
 * start, while running and after the stop.
 */
#include "core/constants/CoreConstants.h"
#include "core/ids/DataAdapterDescriptor.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/ids/ZStopwatch.h"
#include "core/values/ZStoredString.h"

#include <QElapsedTimer>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

TEST(SharedEnums, NameTables)
{
    // The tables are read by plain integer as well as by enumerator, so an entry's position is
    // part of what is checked. Index 16 yields empty text.
    EXPECT_EQ(DataErrorCodeNames[2], QLatin1String("InvalidIndex"));
    EXPECT_EQ(DataErrorCodeNames[DataErrorCode::TransactionIDNotFound],
              QLatin1String("TransactionIDNotFound"));
    EXPECT_TRUE(QString(DataErrorCodeNames[16]).isEmpty());
    EXPECT_EQ(TimeBaseKindNames[TimeBaseKind::Time_Interpolated], QLatin1String("Time_Interpolated"));
    // Numbers without a group name give one fixed text instead of an empty string. 12 is such a
    // number, although IsSnapshotLikeDataGroup accepts it below.
    EXPECT_EQ(DataGroupToString(4095), QStringLiteral("None"));
    EXPECT_EQ(DataGroupToString(1793), QStringLiteral("VideoSnapshot"));
    EXPECT_EQ(DataGroupToString(0), QStringLiteral("InvalidDataGroupEnum"));
    EXPECT_EQ(DataGroupToString(12), QStringLiteral("InvalidDataGroupEnum"));
    // Comparing with the bare number catches an enumerator inserted earlier in the list, which
    // would silently shift the values after it.
    EXPECT_EQ(int(InterfaceModel::Breezor2), 17);
    EXPECT_EQ(int(CurveFitType::COSINE_SQUARED), 17);
}

// One row of the predicate table: the function under test with sample values it must accept and
// must reject. The name appears only in failure messages.
struct PredicateCase
{
    const char* name;
    std::function<bool(int)> test;
    std::vector<int> yes;
    std::vector<int> no;
};

TEST(SharedEnums, Predicates)
{
    // Values sit on both sides of a range's ends where there is a range: 1000 and 1017 are data
    // measurements, 999 and 1018 are not. Others mark holes: 201 is a video source but not a data
    // set source, and 1057 is a BLE interface but not a BLE device. When a range moves, move the
    // accepted and the rejected neighbour together.
    const PredicateCase cases[] = {
        {"data set source", IsDataSetSourceType, {200, 202, 1000, 1017}, {201, 999, 1018, 100}},
        {"data measurement", IsDataMeasurementSourceType, {1000, 1006, 1017}, {999, 1018, 202}},
        {"independent", IsIndependentMeasurementSourceType, {1002, 1006, 1008, 1012}, {1000, 1007}},
        {"single value", IsSingleValueSourceType, {100, 101}, {102}},
        {"calculated", IsCalculatedSourceType, {101, 1007, 1016, 1017}, {1005, 100}},
        {"computed", IsComputedSourceType, {101, 1005, 1007, 1016, 1017}, {1006}},
        {"data parameter", IsDataParameterSourceType, {1014, 1017}, {1013, 1018}},
        {"run parameter", IsRunParameterSourceType, {1014, 1016}, {1015, 1017}},
        {"trial parameter", IsTrialParameterSourceType, {1015, 1017}, {1014, 1016}},
        {"parameter calculation", IsParameterCalculationSourceType, {1016, 1017}, {1014}},
        {"video", IsVideoSourceType, {200, 201, 202}, {203}},
        {"snapshot group", IsSnapshotDataGroup, {8, 9, 11}, {10, 12}},
        {"snapshot-like group", IsSnapshotLikeDataGroup, {8, 9, 11, 12}, {10}},
        {"time aligned", IsTimeAlignedKind, {2, 3}, {0, 1}},
        {"BLE interface", IsBLEInterfaceType, {24, 29, 1024, 1057, 1279}, {25, 1280}},
        {"wireless sensor", IsWirelessSensorInterfaceType, {1024, 1279}, {24, 1023}},
        {"BLE device", IsBLEDeviceInterfaceType, {24, 29, 1025, 1056, 1058, 1279}, {1024, 1057, 1280}},
        {"1029 or 1057", IsInterfaceType1029Or1057, {1029, 1057}, {1030}},
        {"GM counter", IsGMCounterInterfaceType, {1064}, {1063}},
        {"sensor 2086", IsSensorType2086, {2086}, {2085}},
        {"1, 14, 15", IsCode1Or14Or15, {1, 14, 15}, {2, 13, 16}},
        {"5 to 7", IsCode5To7, {5, 6, 7}, {4, 8}},
        {"sensor measurement", IsSensorMeasurementSourceType, {1000}, {1001}},
        {"user entered", IsUserEnteredSourceType, {1001}, {1000}},
        {"time", IsTimeMeasurementSourceType, {1002}, {1006}},
    };
    for (const PredicateCase& c : cases) {
        for (int v : c.yes) {
            // The rows share this one assertion, so the name and value are needed to tell which
            // entry failed.
            EXPECT_TRUE(c.test(v)) << c.name << " " << v;
        }
        for (int v : c.no) {
            EXPECT_FALSE(c.test(v)) << c.name << " " << v;
        }
    }
}

TEST(FixedIdentifiers, TextFormsAndKeys)
{
    EXPECT_EQ(FixedIds::kRunNumberParameterID.toString(),
              QStringLiteral("{220b6554-b900-48d4-af7c-c26c715b1d8a}"));
    EXPECT_EQ(FixedIds::kWavelengthMeasurementID.toString(),
              QStringLiteral("{e84ffdb8-b59b-4345-a43f-f3e60defb16a}"));
    EXPECT_TRUE(FixedIds::kNullID.isNull());
    // Asserted, not just expected, because index 9 is read next and a shorter table would be read
    // past its end.
    ASSERT_EQ(std::size(kParameterNameKeys), 11u);
    EXPECT_EQ(kParameterNameKeys[9].mID, FixedIds::kTrialNumberParameterID);
    EXPECT_EQ(kParameterNameKeys[9].mKey, QLatin1String("!Number!"));
    EXPECT_EQ(NamespaceKind::WorkbookPage, QLatin1String("WorkbookPage"));
}

TEST(ExperimentIds, NewIdentifiersDifferAndTheStartupIdStays)
{
    ZExperimentUIDManager* manager = ZExperimentUIDManager::GetInstance();
    EXPECT_EQ(manager, ZExperimentUIDManager::GetInstance());
    // Two successive identifiers must differ, whereas the startup identifier must come back the
    // same on repeated calls.
    const QUuid a = manager->CreateUID();
    EXPECT_NE(a, manager->CreateUID());
    EXPECT_EQ(a.version(), QUuid::Random);
    EXPECT_FALSE(GetStartupUID().isNull());
    EXPECT_EQ(GetStartupUID(), GetStartupUID());
}

// Identifiers made on two threads at once: all different, all marked version 4 and DCE variant, and
// each of the other 122 bits seen both set and clear.
TEST(ExperimentIds, IdentifiersOfManyThreadsAreRandomAndDistinct)
{
    // With 4000 samples in total, a random bit that never changes has a chance of about 2 to the
    // power of -3999, so the bit check does not fail by bad luck.
    constexpr int kEach = 2000;
    auto make = [] {
        std::vector<QUuid> ids;
        for (int i = 0; i < kEach; ++i) {
            ids.push_back(ZExperimentUIDManager::GetInstance()->CreateUID());
        }
        return ids;
    };
    std::vector<QUuid> other;
    // The worker writes only to other and this thread only to ids. The join must come before the
    // merge, or other would be read while it is still being filled.
    std::thread worker([&] { other = make(); });
    std::vector<QUuid> ids = make();
    worker.join();
    ids.insert(ids.end(), other.begin(), other.end());
    QSet<QUuid> distinct;
    // Both start at zero and gather bits by OR: everSet takes the bytes, everClear their
    // complements. A bit present in both has been seen as 1 and as 0.
    QByteArray everSet(16, '\0');
    QByteArray everClear(16, '\0');
    for (const QUuid& id : ids) {
        distinct.insert(id);
        EXPECT_EQ(id.version(), QUuid::Random);
        EXPECT_EQ(id.variant(), QUuid::DCE);
        const QByteArray bytes = id.toRfc4122();
        for (int i = 0; i < 16; ++i) {
            everSet[i] = char(everSet[i] | bytes[i]);
            everClear[i] = char(everClear[i] | ~bytes[i]);
        }
    }
    EXPECT_EQ(distinct.size(), 2 * kEach);
    // Byte 6 keeps its top four bits (the version), byte 8 its top two (the variant).
    QByteArray fixed(16, '\0');
    fixed[6] = char(0xF0);
    fixed[8] = char(0xC0);
    for (int i = 0; i < 16; ++i) {
        // A constant bit reaches only one of the two masks, so the AND drops it. Byte 6 must give
        // 0x0F, byte 8 0x3F and the others 0xFF, which leaves 128 - 4 - 2 = 122 varying bits.
        EXPECT_EQ(uint8_t(everSet[i] & everClear[i]), uint8_t(~fixed[i])) << "byte " << i;
    }
}

TEST(Stopwatch, StoppedIsFixedRunningGrows)
{
    ZStopwatch watch;
    EXPECT_EQ(watch.GetElapsedMs(), 0.0);
    watch.Start();
    QElapsedTimer spin;
    spin.start();
    // Busy wait. The spin timer starts after the watch, so the watch's interval contains it and
    // must read at least 2 ms.
    while (!spin.hasExpired(2)) {
    }
    const double running = watch.GetElapsedMs();
    EXPECT_GE(running, 2.0);
    EXPECT_GE(watch.GetElapsedMs(), running);
    watch.Stop();
    const double stopped = watch.GetElapsedMs();
    // Exact equality is meant: after Stop() the reading is frozen, while the timestamps below may
    // still advance but never go back.
    EXPECT_EQ(watch.GetElapsedMs(), stopped);
    const double first = watch.GetTimestampMs();
    EXPECT_LE(first, watch.GetTimestampMs());
}

TEST(DataAdapterDescriptor, Constructors)
{
    const DataAdapterDescriptor empty;
    EXPECT_EQ(empty.mMode, 0);
    // The unused first argument is a real 0.0, whereas the third is an invalid QVariant, so the
    // two kinds of empty are not interchangeable.
    EXPECT_EQ(empty.mArgument1, QVariant(0.0));
    EXPECT_FALSE(empty.mArgument3.isValid());

    const DataAdapterDescriptor quick = MakeQuickCalcAdapterDescriptor(3);
    EXPECT_EQ(quick.mMode, 4);
    EXPECT_EQ(quick.mAdapterType, 1006);
    EXPECT_EQ(quick.mKind, 75);
    EXPECT_EQ(quick.mArgument1.toInt(), 3);
    EXPECT_EQ(quick.mArgument2, QVariant(0.0));

    // The raw 4.0 carries the imaginary state, so it must arrive as NaN and not as the number 4.
    const DataAdapterDescriptor withValue =
        MakeAdapterDescriptorWithValue(1, 2, ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 4.0));
    EXPECT_EQ(withValue.mAdapterType, 1013);
    EXPECT_EQ(withValue.mKind, 1);
    EXPECT_EQ(withValue.mArgument2.toUInt(), 2u);
    EXPECT_TRUE(std::isnan(withValue.mArgument3.toDouble()));

    EXPECT_EQ(MakeAdapterDescriptorWithDouble(1, 2.5).mArgument2.toDouble(), 2.5);
    // The kind is not simply the first parameter: here 1 goes in and 3 comes out, while the
    // variant with a value above keeps 1.
    EXPECT_EQ(MakeAdapterDescriptorWithPair(1, 9).mKind, 3);
    const DataAdapterDescriptor text =
        MakeAdapterDescriptorWithText(1, 2, ZStoredString(QStringLiteral("abc")));
    EXPECT_EQ(text.mAdapterType, 1016);
    EXPECT_EQ(text.mArgument3.toString(), QStringLiteral("abc"));
}

} // namespace
