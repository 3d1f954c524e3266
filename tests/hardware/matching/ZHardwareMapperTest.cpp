/*
 * Exercises the mapper as a plain store: separate maps hold live objects under an EUID, and
 * substitute flags are kept beside them. Fakes built on the stack go in through the setters and
 * come back through the getters and the Contains and Has queries. The mapper is handed the
 * addresses of locals, so the fakes are declared before it and outlive it. Because the flags live
 * apart from the maps, clearing and the emptiness check treat them differently.
 */
#include "hardware/FakeMatchHardware.h"
#include "hardware/matching/ZHardwareMapper.h"

#include <gtest/gtest.h>

namespace {

TEST(ZHardwareMapperTest, TheLastWriteOfAnEuidWinsForObjectAndFlag)
{
    MatchInterface first(7, 0);
    MatchInterface second(7, 0);
    MatchSensor sensor(100);
    const QUuid euid = QUuid::createUuid();
    ZHardwareMapper mapper;

    mapper.SetInterface(euid, &first);
    mapper.SetSubstitute(euid, true);
    mapper.SetInterface(euid, &second);
    mapper.SetSubstitute(euid, false);
    // The sensor goes in under the same EUID as the interface; the maps are separate, so neither
    // entry displaces the other.
    mapper.SetSensor(euid, &sensor);

    EXPECT_EQ(mapper.GetInterface(euid), &second);
    EXPECT_FALSE(mapper.IsSubstitute(euid));
    EXPECT_EQ(mapper.GetInterfaceMap().size(), 1);
    EXPECT_EQ(mapper.GetSensorMap().value(euid), &sensor);
    // An unknown EUID yields null and false, so a caller can ask without a Contains check first.
    EXPECT_EQ(mapper.GetInterface(QUuid::createUuid()), nullptr);
    EXPECT_FALSE(mapper.IsSubstitute(QUuid::createUuid()));
}

TEST(ZHardwareMapperTest, ClearEmptiesTheObjectMapsButKeepsTheFlags)
{
    MatchInterface interface(1029, 1);
    MatchSensor sensor(100);
    MatchMeasurement& measurement = sensor.AddMeasurement(1);
    MatchOutput output(14);
    const QUuid ids[5] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                          QUuid::createUuid()};
    ZHardwareMapper mapper;
    EXPECT_FALSE(mapper.HasAny());

    mapper.SetInterface(ids[0], &interface);
    mapper.SetAccessory(ids[1], &interface);
    mapper.SetSensor(ids[2], &sensor);
    mapper.SetMeasurement(ids[3], &measurement);
    mapper.SetOutput(ids[4], &output);
    for (const QUuid& id : ids) {
        mapper.SetSubstitute(id, true);
    }
    EXPECT_TRUE(mapper.HasInterfaces() && mapper.HasAccessories() && mapper.HasSensors() &&
                mapper.HasMeasurements() && mapper.HasOutputs());
    EXPECT_TRUE(mapper.ContainsInterface(ids[0]) && mapper.ContainsAccessory(ids[1]) &&
                mapper.ContainsSensor(ids[2]) && mapper.ContainsMeasurement(ids[3]) &&
                mapper.ContainsOutput(ids[4]));

    mapper.Clear();

    EXPECT_FALSE(mapper.HasAny());
    EXPECT_FALSE(mapper.HasInterfaces() || mapper.HasAccessories() || mapper.HasSensors() ||
                 mapper.HasMeasurements() || mapper.HasOutputs());
    EXPECT_FALSE(mapper.ContainsInterface(ids[0]) || mapper.ContainsAccessory(ids[1]) ||
                 mapper.ContainsSensor(ids[2]) || mapper.ContainsMeasurement(ids[3]) ||
                 mapper.ContainsOutput(ids[4]));
    for (const QUuid& id : ids) {
        // Flags set before Clear still answer afterwards, so a mapper used again reports an old
        // flag until SetSubstitute overwrites it.
        EXPECT_TRUE(mapper.IsSubstitute(id));
    }
}

TEST(ZHardwareMapperTest, AnAccessoryEntryIsNotAnInterfaceEntryAndFlagsAloneAreNothing)
{
    MatchInterface cart(1029, 1);
    const QUuid euid = QUuid::createUuid();
    ZHardwareMapper mapper;

    mapper.SetSubstitute(euid, true);
    EXPECT_FALSE(mapper.HasAny());

    mapper.SetAccessory(euid, &cart);
    EXPECT_TRUE(mapper.HasAny());
    EXPECT_TRUE(mapper.ContainsAccessory(euid));
    EXPECT_FALSE(mapper.ContainsInterface(euid));
    EXPECT_EQ(mapper.GetInterface(euid), nullptr);
}

} // namespace
