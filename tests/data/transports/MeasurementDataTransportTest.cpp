#include "../repository/RepositoryFixture.h"

#include "core/ids/Base64.h"
#include "core/ids/SharedEnums.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIntervalCache.h"
#include "data/transports/ZMeasurementDataTransport.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The base64 of value records as the page sends them.
QByteArray Encode(const std::vector<double>& values)
{
    std::vector<ZStoredValue> records;
    for (double v : values) {
        records.emplace_back(v);
    }
    const uint32_t bytes = static_cast<uint32_t>(records.size()) * ZStoredValue::kPackedSize;
    std::vector<char> text(Base64EncodedLength(bytes) + 1);
    Base64Encode(reinterpret_cast<const uint8_t*>(records.data()), bytes, text.data());
    return QByteArray(text.data());
}

// The numbers of value records carried in base64.
std::vector<double> Decode(const char* text)
{
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(text));
    std::vector<double> out;
    for (int i = 0; i + ZStoredValue::kPackedSize <= bytes.size(); i += ZStoredValue::kPackedSize) {
        ZStoredValue v;
        std::memcpy(static_cast<void*>(&v), bytes.constData() + i, ZStoredValue::kPackedSize);
        out.push_back(v.GetValue());
    }
    return out;
}

// Typed-in data that the repository takes for a sensor measurement.
class SensorLike : public ZUserEnteredDataMeasurement
{
public:
    SensorLike() : ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 2, false, true) {}
    int32_t GetDataSourceType() const override { return DataMeasSourceType::SensorMeasurement; }
};

class MeasurementDataTransportTest : public RepositoryTest
{
protected:
    struct Run
    {
        ZDataMeasurement* measurement;
        ZDataSet* dataSet;
    };

    // A measurement of the repository with one run of n values i * 10; its times start at firstTime
    // and step by 0.5, generated when uniform, else stored one by one.
    // Into the given measurement, under that group kind and number, when one is given.
    Run AddRun(uint32_t n, bool uniform, double firstTime = 0.0, ZDataMeasurement* into = nullptr,
               int32_t groupKind = 12, int32_t groupNumber = 1)
    {
        ZDataMeasurement* measurement = into;
        if (measurement == nullptr) {
            const ZDataToken token = MakeUserEntered(QStringLiteral("M%1").arg(++mMade));
            measurement = mRepository->FindDataMeasurement(token.GetDataSourceID());
        }
        EXPECT_NE(measurement, nullptr);
        auto dependent = NewCache(n + 16);
        IDataStorage* independent = nullptr;
        if (uniform) {
            auto* times = new ZIntervalCache(0.5);
            if (n > 0) {
                times->AppendValue(ZStoredValue(firstTime));
                times->SetValueCount(n);
            }
            independent = times;
        } else {
            auto times = NewCache(n + 16);
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(times->AppendValue(ZStoredValue(firstTime + 0.5 * i)), 0u);
            }
            independent = times.release();
        }
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(dependent->AppendValue(ZStoredValue(10.0 * i)), 0u);
        }
        const QUuid id = QUuid::createUuid();
        measurement->CreateDataSetWithStorages(groupKind, groupNumber, id, QStringLiteral("Run"), 1, false,
                                               independent, dependent.release(), 0.0);
        ZDataSet* dataSet = measurement->GetDataSet(id);
        EXPECT_NE(dataSet, nullptr);
        EXPECT_EQ(dataSet->GetCount(), n);
        EXPECT_EQ(dataSet->HasFixedIndependentInterval(), uniform);
        return {measurement, dataSet};
    }

    // Every time and value of the data set, for comparing before and after.
    static std::vector<double> Contents(const ZDataSet& dataSet)
    {
        std::vector<double> out;
        for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
            ZStoredValue t;
            ZStoredValue v;
            dataSet.GetIndependentValue(i, t);
            dataSet.GetValue(i, v);
            out.push_back(t.GetValue());
            out.push_back(v.GetValue());
        }
        return out;
    }

    SensorLike* AddSensor()
    {
        auto* sensor = new SensorLike;
        mRepository->AddDataSource(sensor->GetDataSourceInterface());
        return sensor;
    }

    int mMade = 0;
};

TEST_F(MeasurementDataTransportTest, OutgoingTransportsCarryTheRangeUpToTheLimit)
{
    struct Case
    {
        bool unlimited;
        int32_t start;
        int32_t count;
    };
    const Run run = AddRun(2000, false);
    for (const Case& c : {Case{false, 0, 512}, Case{true, 0, 2000}, Case{false, 1990, 10},
                          Case{false, 2000, 0}, Case{false, 2500, 0}, Case{false, -1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.unlimited << " " << c.start);
        ZMultiMeasurementDataTransport multi(c.unlimited);
        multi.AddDataSetRange(*run.measurement, *run.dataSet, c.start, 0);
        ASSERT_EQ(multi.GetTransportCount(), 1);
        const ZMeasurementDataTransport* transport = multi.GetTransport(0);
        EXPECT_EQ(transport->GetLayout(), 2);
        EXPECT_EQ(transport->GetCount(), c.count);
        EXPECT_EQ(multi.HasData(), c.count != 0 ? 1 : 0);
        EXPECT_EQ(transport->GetMeasurement(), mRepository->GetDataMeasurement(run.measurement->GetEUID()));
        ASSERT_NE(transport->GetData(), nullptr);
        const std::vector<double> carried = Decode(transport->GetData());
        // The times come first, then the values.
        ASSERT_EQ(carried.size(), 2u * c.count);
        if (c.count > 0) {
            EXPECT_DOUBLE_EQ(carried.front(), 0.5 * c.start);
            EXPECT_DOUBLE_EQ(carried[c.count], 10.0 * c.start);
            EXPECT_DOUBLE_EQ(carried.back(), 10.0 * (c.start + c.count - 1));
        }
        EXPECT_EQ(multi.GetTransport(1), nullptr);
        EXPECT_EQ(multi.GetTransport(-1), nullptr);
    }
}

TEST_F(MeasurementDataTransportTest, AUniformRunCarriesItsFirstTimeOnlyFromItsStart)
{
    const Run run = AddRun(300, true, 3.25);
    ZMultiMeasurementDataTransport multi(false);
    multi.AddDataSetRange(*run.measurement, *run.dataSet, 0, 0);
    multi.AddDataSetRange(*run.measurement, *run.dataSet, 100, 0);
    ASSERT_EQ(multi.GetTransportCount(), 2);
    EXPECT_EQ(multi.GetTransport(0)->GetLayout(), 1);
    EXPECT_DOUBLE_EQ(multi.GetTransport(0)->GetTimeOffset(), 3.25);
    EXPECT_EQ(multi.GetTransport(1)->GetLayout(), 1);
    EXPECT_DOUBLE_EQ(multi.GetTransport(1)->GetTimeOffset(), 0.0);
    EXPECT_EQ(multi.GetTransport(1)->GetCount(), 200);
    // Only the values travel.
    EXPECT_EQ(Decode(multi.GetTransport(1)->GetData()).size(), 200u);
}

TEST_F(MeasurementDataTransportTest, AppliedTransportsWriteTheirRunAndItsFirstTime)
{
    const Run from = AddRun(40, false, 1.0);
    const Run to = AddRun(0, false);
    ZMultiMeasurementDataTransport out(true);
    out.AddDataSetRange(*from.measurement, *from.dataSet, 0, 0);
    const QByteArray text(out.GetTransport(0)->GetData());

    std::unique_ptr<ZData::IMultiMeasurementDataTransport> in(mRepository->CreateEmptyDataTransport());
    ASSERT_NE(in, nullptr);
    in->AddEncodedTransport(to.measurement->GetEUID(), to.dataSet->GetDataSetID(), 0, 40, 2, text.constData(),
                            0.0);
    // A measurement the repository does not know gets no transport.
    in->AddEncodedTransport(QUuid::createUuid(), to.dataSet->GetDataSetID(), 0, 40, 2, text.constData(), 0.0);
    ASSERT_EQ(in->GetTransportCount(), 1);
    EXPECT_EQ(in->GetTransport(0)->GetData(), nullptr);
    EXPECT_TRUE(mRepository->DeliverDataTransport(0, in.get()));
    EXPECT_EQ(Contents(*to.dataSet), Contents(*from.dataSet));

    // A uniform run gets its first time back from the offset; an offset of 0 leaves it as decoded.
    for (double offset : {7.5, 0.0}) {
        SCOPED_TRACE(offset);
        const Run uniform = AddRun(4, true, 0.0);
        const QByteArray values = Encode({5, 6, 7, 8});
        ZMultiMeasurementDataTransport received(false);
        received.AddEncodedTransport(uniform.measurement->GetEUID(), uniform.dataSet->GetDataSetID(), 0, 4, 1,
                                     values.constData(), offset);
        ASSERT_EQ(received.GetTransport(0)->Apply(), 0u);
        ZStoredValue t;
        ZStoredValue v;
        ASSERT_EQ(uniform.dataSet->GetIndependentValue(0, t), 0u);
        ASSERT_EQ(uniform.dataSet->GetValue(3, v), 0u);
        EXPECT_DOUBLE_EQ(t.GetValue(), offset);
        EXPECT_DOUBLE_EQ(v.GetValue(), 8.0);
    }
}

TEST_F(MeasurementDataTransportTest, HostileBlocksAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* what;
        int32_t layout;
        int32_t start;
        int32_t count;
        QByteArray text;
        bool nullText;
        bool otherDataSet;
        double timeOffset;
    };
    const QByteArray pair = Encode({100, 101}) + Encode({1, 2});
    const QByteArray big = Encode(std::vector<double>(8, 1.0));
    const Case cases[] = {
        {"layout 0", 0, 0, 2, pair, false, false, 0.0},
        {"layout 3", 3, 0, 2, pair, false, false, 0.0},
        {"dependent only into stored times", 1, 0, 4, Encode({1, 2, 3, 4}), false, false, 0.0},
        {"negative start", 2, -1, 2, pair, false, false, 0.0},
        {"start past the end", 2, 11, 2, pair, false, false, 0.0},
        {"negative count", 2, 0, -2, pair, false, false, 0.0},
        {"count over the cap", 2, 0, ZMeasurementDataTransport::kMaxReceivedCount + 1, pair, false, false,
         0.0},
        {"huge count", 2, 0, std::numeric_limits<int32_t>::max(), pair, false, false, 0.0},
        {"text too short", 2, 0, 3, pair, false, false, 0.0},
        {"text too long", 2, 0, 1, pair, false, false, 0.0},
        {"longer text of the right records", 2, 0, 2, big, false, false, 0.0},
        {"not base64", 2, 0, 2, QByteArray(pair.size(), '*'), false, false, 0.0},
        {"padding inside", 2, 0, 2, QByteArray(pair).replace(5, 1, "="), false, false, 0.0},
        {"no text", 2, 0, 2, QByteArray(), true, false, 0.0},
        {"unknown data set", 2, 0, 2, pair, false, true, 0.0},
    };
    const Run run = AddRun(10, false);
    const std::vector<double> before = Contents(*run.dataSet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZMultiMeasurementDataTransport received(false);
        received.AddEncodedTransport(
            run.measurement->GetEUID(), c.otherDataSet ? QUuid::createUuid() : run.dataSet->GetDataSetID(),
            c.start, c.count, c.layout, c.nullText ? nullptr : c.text.constData(), c.timeOffset);
        ASSERT_EQ(received.GetTransportCount(), 1);
        EXPECT_NE(received.GetTransport(0)->Apply(), 0u);
        EXPECT_EQ(Contents(*run.dataSet), before);
        EXPECT_FALSE(mRepository->DeliverDataTransport(0, &received));
        EXPECT_EQ(Contents(*run.dataSet), before);
    }
    // The same block with sound fields goes in at the end, and a time offset outside a uniform start is not
    // applied.
    ZMultiMeasurementDataTransport good(false);
    good.AddEncodedTransport(run.measurement->GetEUID(), run.dataSet->GetDataSetID(), 10, 2, 2,
                             pair.constData(), 9.0);
    ASSERT_EQ(good.GetTransport(0)->Apply(), 0u);
    std::vector<double> after = before;
    after.insert(after.end(), {100, 1, 101, 2});
    EXPECT_EQ(Contents(*run.dataSet), after);
}

TEST_F(MeasurementDataTransportTest, TheRepositoryCarriesTheRunOfEverySensorMeasurement)
{
    SensorLike* full = AddSensor();
    SensorLike* empty = AddSensor();
    SensorLike* otherRun = AddSensor();
    AddRun(600, false, 0.0, full, 1, 3);
    AddRun(0, false, 0.0, empty, 1, 3);
    AddRun(5, false, 0.0, otherRun, 1, 4);
    // Not a sensor measurement.
    AddRun(5, false, 0.0, nullptr, 1, 3);

    struct Case
    {
        int32_t mode;
        std::vector<int32_t> counts;
    };
    for (const Case& c : {Case{0, {512, 0}}, Case{1, {600, 0}}}) {
        SCOPED_TRACE(c.mode);
        std::unique_ptr<ZData::IMultiMeasurementDataTransport> all(
            mRepository->CreateSensorDataTransport(3, c.mode, 0));
        ASSERT_NE(all, nullptr);
        ASSERT_EQ(all->GetTransportCount(), 2);
        EXPECT_EQ(all->GetTransport(0)->GetMeasurement(), full->GetDataMeasurementInterface());
        EXPECT_EQ(all->GetTransport(1)->GetMeasurement(), empty->GetDataMeasurementInterface());
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(all->GetTransport(i)->GetCount(), c.counts[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(all->HasData(), 1);
    }

    // A selection leaves out the sensors without data and starts each at its position.
    QMap<QUuid, int32_t> selection;
    selection.insert(full->GetEUID(), 590);
    std::unique_ptr<ZData::IMultiMeasurementDataTransport> selected(
        mRepository->CreateSelectedSensorDataTransport(3, 0, selection));
    ASSERT_EQ(selected->GetTransportCount(), 1);
    EXPECT_EQ(selected->GetTransport(0)->GetStartIndex(), 590);
    EXPECT_EQ(selected->GetTransport(0)->GetCount(), 10);

    std::unique_ptr<ZData::IMultiMeasurementDataTransport> none(
        mRepository->CreateSensorDataTransport(9, 0, 0));
    EXPECT_EQ(none->GetTransportCount(), 0);
    EXPECT_EQ(none->HasData(), 0);
}

} // namespace
