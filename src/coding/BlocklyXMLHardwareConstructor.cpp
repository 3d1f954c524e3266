/*
 * Makes missing hardware by passing requests on to the hardware root, which is fetched anew in
 * each method. Null is the failure signal throughout, so a caller can hand one method's interface
 * to the next and test the result at the end.
 */
#include "coding/BlocklyXMLHardwareConstructor.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"

Halyx::IInterface* BlocklyXMLHardwareConstructor::CreateInterface(int32_t type, int32_t subType)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // An empty name with no placeholder makes a new virtual interface.
    return root != nullptr ? root->ConnectWirelessDevice(type, subType, QString(), false, 0) : nullptr;
}

Halyx::IInterface* BlocklyXMLHardwareConstructor::ApplyAccessoryType(Halyx::IInterface* interface,
                                                                     int32_t accessoryDeviceType)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (interface == nullptr || root == nullptr) {
        return nullptr;
    }
    // Success hands back the same interface, not a new one.
    return root->SelectCartAccessory(accessoryDeviceType, interface) ? interface : nullptr;
}

Halyx::IOutput* BlocklyXMLHardwareConstructor::CreateOutput(Halyx::IInterface* interface, int32_t outputKind)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (interface == nullptr || root == nullptr) {
        return nullptr;
    }
    return root->AttachAccessoryOutput(outputKind, interface);
}

Halyx::ISensor* BlocklyXMLHardwareConstructor::CreateSensor(Halyx::IInterface* interface, int32_t sensorId,
                                                            int32_t channel)
{
    // The sensor goes on the numbered channel if the interface has it. Otherwise it becomes a free
    // sensor of the root, so a non-null result does not prove that the channel was found.
    if (interface != nullptr) {
        if (Halyx::IInterfaceChannel* found = Halyx::FindChannelByNumber(*interface, channel)) {
            return interface->AddSensor({found}, sensorId, 0, 0);
        }
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->AddSensorById(sensorId) : nullptr;
}
