#pragma once

#include "core/events/ZDelegate.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/RootFakes.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/interfaces/onboard/OnBoardSensorInterface.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "platform/sensors/LinuxIioSensors.h"
#include "support/devices/SimulatedIioDevices.h"
#include "support/devices/SimulatedSoundInput.h"

#include <gtest/gtest.h>

#include <memory>

// The root on the services the engine start builds, over a simulated industrial-I/O device folder and
// a simulated microphone: its start-up tick makes the on-board interface, as it does once polling
// starts, and its first connection poll places the sensors.
class OnBoardRootTest : public ::testing::Test, public ZEventHandlerHost
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void SetUp() override { ASSERT_TRUE(mTree.IsValid()); }
    void TearDown() override { StopRoot(); }

    // Set the device folder and the microphone up before.
    OnBoardSensorInterface* StartRoot()
    {
        HardwareBackends backends;
        backends.onboardSensors = std::make_shared<LinuxIioSensors>(mTree.Root());
        if (mHasMicrophone) {
            auto microphone = std::make_unique<SimulatedSoundInput>();
            microphone->SetAvailable(mMicrophoneAvailable);
            mMicrophone = microphone.get();
            backends.audioCapture = std::move(microphone);
        }
        KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*mRoot);
        mRoot->InterfaceSupportQuery.AddHandler(MakeDelegate(this, &OnBoardRootTest::OnSupportQuery));
        mRoot->HardwareError.AddHandler(MakeDelegate(this, &OnBoardRootTest::OnError));
        OnRootCreated();
        mRoot->StartPolling();
        mAccess->StartupTick();
        mRoot->StopPolling();
        mRoot->PollConnections();
        return OnBoard();
    }
    // What follows the root, as the engine start makes it, comes here.
    virtual void OnRootCreated() {}
    void StopRoot()
    {
        mAccess.reset();
        if (mRoot != nullptr) {
            KorvoHardware::DestroyInstance();
            KorvoHardware::SetServices({});
        }
        mRoot = nullptr;
        mMicrophone = nullptr;
    }

    OnBoardSensorInterface* OnBoard() const
    {
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (auto* onboard = dynamic_cast<OnBoardSensorInterface*>(interface)) {
                return onboard;
            }
        }
        return nullptr;
    }
    KorvoSensor* ChannelSensor(int channel) const
    {
        const Halyx::IInterfaceChannel* c = OnBoard()->GetChannels().value(channel);
        return c != nullptr ? dynamic_cast<KorvoSensor*>(c->GetSensor()) : nullptr;
    }
    // The sensor id on each of the four channels, 0 for none.
    QVector<int32_t> ChannelSensorIds() const
    {
        QVector<int32_t> ids;
        for (int channel = 0; channel < 4; ++channel) {
            const KorvoSensor* sensor = ChannelSensor(channel);
            ids.append(sensor != nullptr ? sensor->GetSensorID() : 0);
        }
        return ids;
    }
    // Switches the channel's sensor on; false when there is none.
    bool SwitchOn(int channel)
    {
        KorvoSensor* sensor = ChannelSensor(channel);
        if (sensor != nullptr) {
            sensor->SetTurnedOn(true);
        }
        return sensor != nullptr && sensor->IsActive();
    }

    void OnSupportQuery(Halyx::IHalyx&, Halyx::InterfaceSupportQueryEventArgs& args)
    {
        args.mSupported = true;
    }
    void OnError(Halyx::IHalyx&, Halyx::ErrorEventArgs& args)
    {
        mErrors.append(QStringLiteral("%1/%2").arg(args.mErrorCode).arg(args.mInterfaceType));
    }

    SimulatedIioDevices mTree;
    bool mHasMicrophone = true;
    bool mMicrophoneAvailable = true;
    SimulatedSoundInput* mMicrophone = nullptr; // owned by the root's sound driver
    QStringList mErrors;
    KorvoHardware* mRoot = nullptr;
    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
};
