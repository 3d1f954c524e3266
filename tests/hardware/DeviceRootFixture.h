#pragma once

#include "hardware/DeviceFakes.h"
#include "hardware/KorvoHardware.h"
#include "hardware/RootFakes.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

// A root built with a factory that makes DeviceInterfaces, fake drivers and a firmware manager.
class DeviceRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoHardwareServices services;
        auto factory = std::make_unique<DeviceFactory>(mJournal);
        auto drivers = std::make_unique<FakeDrivers>(mJournal);
        mFactory = factory.get();
        mDrivers = drivers.get();
        services.interfaceFactory = std::move(factory);
        services.drivers = std::move(drivers);
        services.firmwareDevices = &mFirmware;
        AddServices(services);
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*mRoot);
    }
    void TearDown() override
    {
        mRecorder.reset();
        mAccess.reset();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    // Further services a test's fixture gives the root.
    virtual void AddServices(KorvoHardwareServices&) {}

    void Record() { mRecorder = std::make_unique<DeviceEventRecorder>(*mRoot, mJournal); }
    // The journal's lines since the last call.
    QStringList Take()
    {
        QStringList lines = mJournal.mid(mTaken);
        mTaken = mJournal.size();
        return lines;
    }
    DeviceInterface* Interface(int index) const
    {
        return dynamic_cast<DeviceInterface*>(mRoot->GetInterfaces().value(index));
    }

    QStringList mJournal;
    int mTaken = 0;
    FakeFirmwareDevices mFirmware;
    DeviceFactory* mFactory = nullptr; // owned by the root
    FakeDrivers* mDrivers = nullptr;   // owned by the root
    KorvoHardware* mRoot = nullptr;
    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
    std::unique_ptr<DeviceEventRecorder> mRecorder;
};
