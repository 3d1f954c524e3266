#pragma once

#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "support/devices/SimulatedKX900.h"

#include <memory>

// The root on the engine's services with a simulated universal interface on its USB bus.
class KX900RootTest : public BuiltServicesRootTest
{
protected:
    // Plugs the device into the bus and runs the root's scan; the interface it made, or null.
    KX900Interface* PlugUniversal(const std::shared_ptr<SimulatedKX900>& device)
    {
        mBus->Plug(QStringLiteral("1-4"), device);
        mRoot->PollConnections();
        return mRoot->GetInterfaces().size() == 1
                   ? dynamic_cast<KX900Interface*>(mRoot->GetInterfaces().first())
                   : nullptr;
    }
    // A fresh root and bus, for the next case of a table.
    void Restart()
    {
        TearDown();
        mBus = std::make_shared<FakeUsbBus>();
        SetUp();
    }
};
