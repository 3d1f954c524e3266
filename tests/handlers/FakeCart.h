/*
 * Stands in for carts in tests without any hardware, behind the interface classes of the hardware
 * library. The root owns the carts, and each cart owns its outputs and accessory entries, while
 * the getters hand out plain pointers that stay valid as long as the owner lives. Code under test
 * finds a cart or output through the root, by list or by id, and its commands end up in fields
 * that the test reads back. Outputs keep their state in atomics and a cart records commands under
 * a lock, but the lists themselves have no lock, so a test fills them before other threads look at
 * them.
 */
#pragma once

#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IOutput.h"

#include "support/FakeHardware.h"

#include <QUuid>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Wireless carts with their accessories, as the hardware library shows them: a cart reports the kind
// of accessory fitted, lists its fan or motor output and its accessory entries, and keeps what it was
// sent (accessory trigger, vector display, fire). Use counts are atomic: the registry is used from
// several threads at once.

class FakeAsset : public Halyx::IHardwareAsset
{
public:
    uint32_t IncrementUsageCount() override { return ++mUses; }
    uint32_t DecrementUsageCount() override { return mUses > 0 ? --mUses : 0; }
    uint32_t GetUsageCount() const override { return mUses.load(); }
    std::atomic<uint32_t> mUses{0};
};

// An output that accepts whatever it is told: the setters store the value without a range check
// and report success, and the getters give it back. The owner is a plain pointer, so the output
// must not outlive its cart.
class FakeCartOutput : public Halyx::IOutput
{
public:
    FakeCartOutput(uint32_t type, Halyx::IInterface* owner) : mType(type), mInterface(owner) {}
    // Clearing mHasAsset lets a test show an output that has no asset to count uses on.
    Halyx::IHardwareAsset* GetHardwareAsset() override { return mHasAsset ? &mAsset : nullptr; }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    QUuid GetEUID() const override { return mEUID; }
    uint32_t GetOutputType() const override { return mType; }
    bool IsPresent() const override { return mPresent; }
    bool IsEnabled() const override { return mEnabled; }
    int32_t GetOutputMode() const override { return mMode; }
    double GetAmplitude() const override { return mAmplitude; }
    bool SetEnabled(bool enabled) override
    {
        mEnabled = enabled;
        return true;
    }
    bool SetOutputMode(int32_t mode) override
    {
        mMode = mode;
        return true;
    }
    bool SetAmplitude(double amplitude) override
    {
        mAmplitude = amplitude;
        return true;
    }

    uint32_t mType;
    Halyx::IInterface* mInterface;
    // A fresh random id for each output, so a lookup by id can tell two outputs of the same type
    // apart.
    QUuid mEUID = QUuid::createUuid();
    FakeAsset mAsset;
    bool mHasAsset = true;
    bool mPresent = true;
    std::atomic<bool> mEnabled{false};
    std::atomic<int32_t> mMode{0};
    std::atomic<double> mAmplitude{0.0};
};

// An accessory entry, which starts as not present, unlike an output; a test that needs it present
// sets the flag itself. Its output stays null unless the cart links one.
class FakeCartAccessory : public Halyx::IHardwareAccessory
{
public:
    Halyx::IHardwareAsset* GetHardwareAsset() override { return &mAsset; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }
    bool IsPresent() const override { return mPresent; }

    Halyx::IOutput* mOutput = nullptr; // not owned
    FakeAsset mAsset;
    bool mPresent = false;
};

class FakeCart : public FakeHardwareInterface
{
public:
    // A cart with the accessory kind fitted (0 none); kinds 1 and 4 bring their output.
    explicit FakeCart(int32_t fitted, QString name = QStringLiteral("Cart"))
    {
        mType = 1029;
        mName = std::move(name);
        mFitted = fitted;
        // The output has to be made before the accessory entry, because AddAccessory links to an
        // output that already exists. Kind 4, for example, first gets an output of type 12 and
        // then an entry pointing to it; kind 2 gets an entry with a null output.
        if (fitted == 1 || fitted == 4) {
            AddOutput(fitted == 1 ? 7 : 12);
        }
        if (fitted != 0) {
            AddAccessory(fitted);
        }
    }
    FakeCartOutput& AddOutput(uint32_t type)
    {
        // Each output is allocated on its own, so the returned reference and the pointers held by
        // accessories survive when the vector grows.
        mOwnedOutputs.push_back(std::make_unique<FakeCartOutput>(type, this));
        return *mOwnedOutputs.back();
    }
    // An accessory entry of that kind; a fan or motor entry carries the cart's first output.
    FakeCartAccessory& AddAccessory(int32_t kind)
    {
        // Adding an entry does not change the fitted kind the cart reports, so a test can list
        // accessories that differ from it.
        mAccessories.emplace_back(kind, std::make_unique<FakeCartAccessory>());
        FakeCartAccessory& accessory = *mAccessories.back().second;
        if ((kind == 1 || kind == 4) && !mOwnedOutputs.empty()) {
            accessory.mOutput = mOwnedOutputs.front().get();
        }
        return accessory;
    }
    // An index outside the list throws; a negative one becomes a huge unsigned number and throws
    // too.
    FakeCartOutput& Output(int i = 0) { return *mOwnedOutputs.at(static_cast<size_t>(i)); }
    FakeCartAccessory& Accessory(int i = 0) { return *mAccessories.at(static_cast<size_t>(i)).second; }

    QUuid GetEUID() const override { return mEUID; }
    int32_t GetAccessoryType() const override { return mFitted; }
    QVector<Halyx::IOutput*> GetOutputs() const override
    {
        QVector<Halyx::IOutput*> outputs;
        for (const auto& output : mOwnedOutputs) {
            outputs.append(output.get());
        }
        return outputs;
    }
    QVector<Halyx::IHardwareAccessory*> GetAccessories(int32_t kind) const override
    {
        QVector<Halyx::IHardwareAccessory*> found;
        for (const auto& entry : mAccessories) {
            // Kind 0 asks for every entry; other values return only entries added under exactly
            // that kind, possibly none.
            if (kind == 0 || entry.first == kind) {
                found.append(entry.second.get());
            }
        }
        return found;
    }
    QVector<Halyx::ISensor*> GetSensors() const override { return mSensors; }
    bool SetAccessoryTrigger(int32_t source, double value) override
    {
        // Commands may come from several threads, and the lock keeps two appends from colliding.
        // The same lock covers the display and fire records, so each list keeps the order in which
        // its commands arrived.
        std::lock_guard<std::mutex> lock(mSentLock);
        mTriggers.emplace_back(source, value);
        return true;
    }
    bool SetAccessoryCalibration(int32_t quantity, double fullScale) override
    {
        std::lock_guard<std::mutex> lock(mSentLock);
        mDisplays.emplace_back(quantity, fullScale);
        return true;
    }
    bool SendAccessoryResetCommand() override
    {
        std::lock_guard<std::mutex> lock(mSentLock);
        ++mFired;
        return true;
    }

    QUuid mEUID = QUuid::createUuid();
    int32_t mFitted = 0;
    std::vector<std::unique_ptr<FakeCartOutput>> mOwnedOutputs;
    // Each entry is paired with the kind it was added under, since the accessory object does not
    // know its own kind.
    std::vector<std::pair<int32_t, std::unique_ptr<FakeCartAccessory>>> mAccessories;
    QVector<Halyx::ISensor*> mSensors; // not owned
    std::mutex mSentLock;              // guards what the cart was sent
    std::vector<std::pair<int32_t, double>> mTriggers;
    std::vector<std::pair<int32_t, double>> mDisplays;
    int mFired = 0;
};

// A root over the carts the test adds, which finds their outputs and interfaces by id and says whether
// more than one cart motion sensor is connected.
class FakeCartRoot : public FakeHardwareRoot
{
public:
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    Halyx::IInterface* FindInterfaceByUuid(const QUuid& id) const override
    {
        for (Halyx::IInterface* interface : mInterfaces) {
            if (interface->GetEUID() == id) {
                return interface;
            }
        }
        return nullptr;
    }
    Halyx::IOutput* FindOutputByUuid(const QUuid& id) const override
    {
        // There is no index of outputs: every cart is asked for its list, so an output added after
        // the cart joined the root is found as well. An unknown id gives null.
        for (Halyx::IInterface* interface : mInterfaces) {
            for (Halyx::IOutput* output : interface->GetOutputs()) {
                if (output->GetEUID() == id) {
                    return output;
                }
            }
        }
        return nullptr;
    }
    // Only sensor id 2027 can be reported as paired, and only after the test sets the flag; the
    // number of carts added plays no part.
    bool HasTwoPairedSensors(int32_t id) const override { return id == 2027 && mSeveralCarts; }

    // Makes a cart and lists it. The cart is owned by mCarts, and mInterfaces holds a plain
    // pointer to the same object, so both must be changed together. The returned reference stays
    // good when more carts are added.
    FakeCart& Add(int32_t fitted, const QString& name = QStringLiteral("Cart"))
    {
        mCarts.push_back(std::make_unique<FakeCart>(fitted, name));
        mInterfaces.append(mCarts.back().get());
        return *mCarts.back();
    }

    std::vector<std::unique_ptr<FakeCart>> mCarts;
    QVector<Halyx::IInterface*> mInterfaces;
    bool mSeveralCarts = false;
};
