/*
 * Checks how a hardware description in XML becomes the matcher's interface and accessory
 * descriptions. Helpers build the elements from small numbers, LoadRequiredHardware reads them,
 * and the getters show the result as a tree: sensors and outputs hang under an interface,
 * measurements under a sensor. A further load adds to what is there and replaces entries with the
 * same EUID, so state carries over between calls on one matcher. No live hardware takes part, and
 * Match is not called here.
 */
#include "hardware/matching/MatchingTestTools.h"
#include "hardware/matching/ZHardwareMatcher.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(ZHardwareMatcherLoadTest, ReadsTheGroupsInOrderAndDropsWhatHasNoDescribedParent)
{
    // Children out of order: every group is read after the one before it, whatever the document order.
    const QString children = MeasurementXml(30, 20, 2) + SensorXml(20, 1, 100, 3) + InterfaceXml(1, 7, 2) +
                             SensorXml(20, 1, 555, 4) + // same EUID again: ignored
                             SensorXml(21, 9, 101, 1) + MeasurementXml(31, 21, 1) + // no interface 9
                             OutputXml(40, 1, 14, 5) + OutputXml(40, 1, 14, 5) +    // both kept
                             OutputXml(41, 9, 14, 5) + MeasurementXml(32, 77, 1);
    QDomDocument document;
    ZHardwareMatcher matcher;
    matcher.LoadRequiredHardware(HardwareElement(document, children));

    const auto interfaces = matcher.GetInterfaceDescriptions();
    ASSERT_EQ(interfaces.size(), 1);
    const InterfaceDescription& interface = interfaces.first();
    EXPECT_EQ(interface.EUID, Id(1));
    EXPECT_EQ(interface.Type, 7);
    EXPECT_EQ(interface.SubType, 2);
    // Sensor 21 names interface 9, which is not described, so it is dropped, and measurement 31
    // goes with it because its parent never came in.
    ASSERT_EQ(interface.Sensors.size(), 1);
    // The ID is 100 rather than 555: the first sensor read under EUID 20 stays.
    EXPECT_EQ(interface.Sensors[0].ID, 100);
    EXPECT_EQ(interface.Sensors[0].Channel, 3);
    ASSERT_EQ(interface.Sensors[0].Measurements.size(), 1);
    EXPECT_EQ(interface.Sensors[0].Measurements[0].EUID, Id(30));
    EXPECT_EQ(interface.Sensors[0].Measurements[0].ID, 2);
    ASSERT_EQ(interface.Outputs.size(), 2);
    EXPECT_EQ(interface.Outputs[1].EUID, Id(40));
    EXPECT_TRUE(interface.Ports.isEmpty());
    EXPECT_EQ(interface.Paired, nullptr);
}

TEST(ZHardwareMatcherLoadTest, MissingAndUnparsableValuesTakeTheirDefaults)
{
    // Numbers must be whole and fit: '7.5', '1e3' and the ID 99999999999, which is beyond 32 bits,
    // read as 0, while ' 12 ' with blanks around it reads as 12.
    const QString children = QStringLiteral("<Interface EUID='%1' Type='7.5' SubType=''/>"
                                            "<Interface EUID='not an id' Type='1e3'/>"
                                            "<HWAccessory EUID='%2' Type='1029' AccessoryDeviceType='x'/>"
                                            "<Sensor EUID='%3' ID='99999999999' IEUID='%1'/>"
                                            "<Sensor EUID='%4' ID=' 12 ' Channel='two' IEUID='%1'/>"
                                            "<Output EUID='%5' ID='14' IEUID='%1'/>")
                                 .arg(IdText(1), IdText(2), IdText(3), IdText(4), IdText(5));
    QDomDocument document;
    ZHardwareMatcher matcher;
    matcher.LoadRequiredHardware(HardwareElement(document, children));

    const auto interfaces = matcher.GetInterfaceDescriptions();
    ASSERT_EQ(interfaces.size(), 2);
    // An unreadable EUID becomes the null id, and the element is still kept under it.
    ASSERT_TRUE(interfaces.contains(QUuid()));
    EXPECT_EQ(interfaces.value(QUuid()).Type, 0);
    const InterfaceDescription interface = interfaces.value(Id(1));
    EXPECT_EQ(interface.Type, 0);
    EXPECT_EQ(interface.SubType, 0);
    ASSERT_EQ(interface.Sensors.size(), 2);
    EXPECT_EQ(interface.Sensors[0].ID, 0);
    EXPECT_EQ(interface.Sensors[0].Channel, -1);
    EXPECT_EQ(interface.Sensors[1].ID, 12);
    // A channel that is present but unparsable gives 0, whereas a missing one gives -1, as for the
    // first sensor.
    EXPECT_EQ(interface.Sensors[1].Channel, 0);
    ASSERT_EQ(interface.Outputs.size(), 1);
    EXPECT_EQ(interface.Outputs[0].Channel, -1);
    const auto accessories = matcher.GetAccessoryDescriptions();
    ASSERT_EQ(accessories.size(), 1);
    EXPECT_EQ(accessories.first().Type, 1029);
    EXPECT_EQ(accessories.first().SubType, 0);
    EXPECT_EQ(accessories.first().AccessoryDeviceType, 0);
}

TEST(ZHardwareMatcherLoadTest, ALaterLoadReplacesDescriptionsAndClearKeepsAccessories)
{
    QDomDocument first;
    QDomDocument second;
    ZHardwareMatcher matcher;
    matcher.LoadRequiredHardware(HardwareElement(first, InterfaceXml(1, 7) + SensorXml(10, 1, 100, 1) +
                                                            AccessoryXml(2, 1029, 1, 3) +
                                                            InterfaceXml(3, 8)));
    matcher.LoadRequiredHardware(HardwareElement(second, InterfaceXml(1, 16) + AccessoryXml(2, 1029, 2, 5)));
    // A null node loads nothing and leaves the earlier descriptions alone.
    matcher.LoadRequiredHardware(QDomNode());

    // Interface 3 came in with the first load only and is still there beside the replaced
    // interface 1.
    ASSERT_EQ(matcher.GetInterfaceDescriptions().size(), 2);
    EXPECT_EQ(matcher.GetInterfaceDescriptions().value(Id(1)).Type, 16);
    // The replacement is whole: the new interface 1 lists no sensor, and sensor 10 of the old one
    // does not carry over.
    EXPECT_TRUE(matcher.GetInterfaceDescriptions().value(Id(1)).Sensors.isEmpty());
    EXPECT_EQ(matcher.GetAccessoryDescriptions().value(Id(2)).AccessoryDeviceType, 5);

    matcher.Clear();
    EXPECT_TRUE(matcher.GetInterfaceDescriptions().isEmpty());
    EXPECT_EQ(matcher.GetAccessoryDescriptions().size(), 1);
}

TEST(ZHardwareMatcherLoadTest, ElementsBeyondTheLimitOfAKindAreRefusedWithALogLine)
{
    QString children = InterfaceXml(1, 7);
    for (uint i = 0; i < 1030; ++i) {
        // The ids 100 to 1129 all differ, so the six missing sensors are due to the limit and not
        // to the rule for repeated EUIDs.
        children += SensorXml(100 + i, 1, 100, 1);
    }
    QDomDocument document;
    ZHardwareMatcher matcher;
    LogCapture log;
    matcher.LoadRequiredHardware(HardwareElement(document, children));

    EXPECT_EQ(matcher.GetInterfaceDescriptions().value(Id(1)).Sensors.size(), 1024);
    EXPECT_TRUE(log.Contains(QStringLiteral("refused the Sensor elements after the first 1024")));
}

} // namespace
