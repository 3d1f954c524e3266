/*
 * Keeps the interface's accessories, known by type numbers 1 to 5, in step with the device, the
 * user's choices and the experiment file, and runs melt-temperature programs. Types 1 and 4 are
 * outputs carried by the last channel, while 2, 3 and 5 are plain HardwareAccessory objects; both
 * sorts share one map keyed by type. RunAccessoryStep compares the type read from the device with
 * the remembered mAccessoryKind, attaches or detaches the output, and raises the matching
 * application events. StepMeltTempProfile advances a program by at most one step per call, sending
 * driver commands and raising numbered events, and waits between steps for a device event, a
 * deadline or ContinueMeltTempProfile.
 */
#include "hardware/interfaces/ble/BLEInterface.h"

#include "core/util/TickCount.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/KorvoWireFormats.h"
#include "hardware/interfaces/accessories/HardwareAccessory.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ble/BLECommandValues.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QDebug>
#include <QThread>

#include <vector>

namespace {

using AccessoryEvent = ZEvent<Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs&> Halyx::IHalyx::*;
using OutputEvent = ZEvent<Halyx::IOutput&, Halyx::OutputChangedEventArgs&> Halyx::IHalyx::*;

constexpr int32_t kCartType = 1029;
constexpr int32_t kMeltTempType = 1065;

// Without an application object the event is dropped, and callers still carry out their state
// changes.
void RaiseAccessory(AccessoryEvent event, Halyx::IInterface* interface, int32_t type)
{
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::AccessoryChangedEventArgs args(interface, type);
        (halyx->*event).Raise(*halyx, args);
    }
}

// The sender is the output itself, not the application object as in RaiseAccessory, so a null
// output raises nothing. Of the callers here, RemoveOutput alone passes false for fromInterface.
void RaiseOutput(OutputEvent event, Halyx::IOutput* output, Halyx::IInterface* interface, bool fromInterface)
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (halyx != nullptr && output != nullptr) {
        Halyx::OutputChangedEventArgs args(interface, fromInterface);
        (halyx->*event).Raise(*output, args);
    }
}

// True when nobody answered that they still use the accessory.
bool AccessoryMayGo(Halyx::IInterface* interface, int32_t type)
{
    // The answer starts as true, so the accessory may go when there is no application object or no
    // listener objects.
    Halyx::AccessoryQueryEventArgs args(interface, type, true);
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        halyx->AccessoryQuery.Raise(*halyx, args);
    }
    return args.mUnused;
}

// The same vote for an output: it may go unless a listener clears mUnused. DetachAccessoryOutput
// asks this after the output's own usage count has reached zero.
bool OutputMayGo(Halyx::IOutput* output)
{
    Halyx::OutputQueryEventArgs args(output, true);
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        halyx->OutputQuery.Raise(*halyx, args);
    }
    return args.mUnused;
}

void RaiseMeltTemp(Halyx::IInterface* interface, int32_t code, int32_t step, int32_t value, double real)
{
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::MeltTempCommandEventArgs args(interface, code, step, value, real);
        halyx->MeltTempCommand.Raise(*halyx, args);
    }
}

// Hold deadlines are both set and tested through this function, since a deadline means something
// only against the clock it was taken from. The root's clock has precedence over the process tick
// count.
uint32_t NowTick()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    return root != nullptr ? root->GetTickCount() : GetTickCountMs();
}

// Translates an accessory type into the output type a KorvoOutput is built with: 1 gives 7, 4
// gives 12, and a type without an output gives 0.
int32_t OutputKindOfAccessory(int32_t type)
{
    return type == 1 ? 7 : (type == 4 ? 12 : 0);
}

// Falls back to the resource tag itself when no string table exists, so the output still gets a
// name.
QString AccessoryOutputName(int32_t type)
{
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    const QString tag = type == 1 ? QStringLiteral("VentiqAccessory") : QStringLiteral("RoteloAccessory");
    return strings != nullptr ? strings->GetInterfaceString(tag) : tag;
}

// A missing or malformed attribute reads as 0, which OpenAccessorySettings skips as an unknown
// type.
int32_t DecimalOf(const QDomElement& element, const QString& name)
{
    bool ok = false;
    const int32_t value = element.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// ---- The accessory map as the application sees it ----

QVector<Halyx::IHardwareAccessory*> BLEInterface::GetAccessories(int32_t type) const
{
    QVector<Halyx::IHardwareAccessory*> accessories;
    // Type 0 asks for the whole map; another type yields at most one entry, because the map is
    // keyed by type.
    if (type == 0) {
        for (Halyx::IHardwareAccessory* accessory : mAccessories) {
            if (accessory != nullptr) {
                accessories.append(accessory);
            }
        }
    } else if (Halyx::IHardwareAccessory* accessory = mAccessories.value(type, nullptr)) {
        accessories.append(accessory);
    }
    return accessories;
}

QVector<Halyx::IOutput*> BLEInterface::GetOutputs() const
{
    QVector<Halyx::IOutput*> outputs;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel != nullptr && channel->GetOutput() != nullptr) {
            outputs.append(channel->GetOutput());
        }
    }
    return outputs;
}

int32_t BLEInterface::GetAccessoryType() const
{
    // What the device reports outranks the remembered kind, which is the answer while nothing is
    // detected.
    return mDetectedAccessoryKind != 0 ? mDetectedAccessoryKind : mAccessoryKind;
}

bool BLEInterface::IsAccessoryConnected() const
{
    return mAccessoryConnected;
}

bool BLEInterface::SetAccessoryType(int32_t type)
{
    const int32_t current = GetAccessoryType();
    if (type == current) {
        return true;
    }
    // With no current type, the choice becomes the remembered kind. Otherwise the current type
    // stays as it is, and the chosen one is just entered in the map and announced.
    if (current == 0) {
        return SetAccessoryKind(type);
    }
    if (!mAccessories.contains(type)) {
        mAccessories.insert(type, new HardwareAccessory(this, type));
    }
    RaiseAccessory(&Halyx::IHalyx::AccessoryAdded, this, type);
    return true;
}

bool BLEInterface::AddChannelOutput(int32_t outputType, bool claimAccessory)
{
    // The base class creates the output; with claimAccessory the result is then read back from the
    // last channel and entered in the map under its own accessory type. AttachAccessoryOutput
    // passes false because it makes the map entry itself after naming the output.
    const bool added = KorvoInterface::AddChannelOutput(outputType, claimAccessory);
    if (!added || !claimAccessory || mChannels.isEmpty() || mChannels.last() == nullptr) {
        return added;
    }
    auto* output = dynamic_cast<KorvoOutput*>(mChannels.last()->GetOutput());
    if (output != nullptr && output->GetAccessoryType() != 0) {
        mAccessoryKind = output->GetAccessoryType();
        ReplaceAccessory(mAccessories, mAccessoryKind, output, this);
    }
    return added;
}

// Depends on the detected kind, not the remembered one, so a kind merely chosen by the user or
// loaded from a file gets no command.
bool BLEInterface::SendAccessoryResetCommand()
{
    if (mDriver == nullptr || (mDetectedAccessoryKind != 2 && mDetectedAccessoryKind != 5)) {
        return false;
    }
    uint8_t bytes[2] = {0xB1, 0x00};
    return mDriver->SendAccessoryCommand(bytes, 2);
}

// ---- Detection and announcement, once per connection poll ----

void BLEInterface::RunAccessoryStep()
{
    // The device is queried only while the port is active and no kind is known, so a recognised
    // accessory is not asked again on later polls.
    if (mAccessoryPortActive && mDetectedAccessoryKind == 0) {
        int32_t kind = 0;
        uint8_t query[4] = {0xA5, 0x00, 0x00, 0x00};
        if (mDriver != nullptr && mDriver->SendAccessoryCommand(query, 4)) {
            // The driver writes the reply into the query buffer, and its second byte is the kind.
            kind = query[1];
        }
        // A reply above 5 counts as no accessory. For example, 9 is stored as 0, so the next poll
        // with an active port asks again.
        mDetectedAccessoryKind = kind > 5 ? 0 : kind;
    }
    // An inactive port forgets the kind, which sends the code below into the disconnection branch
    // and lets the next accessory be queried afresh.
    if (!mAccessoryPortActive && mDetectedAccessoryKind != 0) {
        mDetectedAccessoryKind = 0;
    }

    if (mDetectedAccessoryKind == 0) {
        // With nothing connected or remembered there is nothing to retire, so idle polls end here
        // without raising events.
        if (!mAccessoryConnected || mAccessoryKind <= 0) {
            return;
        }
        const int32_t type = GetAccessoryType();
        if (type != 0) {
            // Cleared before the event goes out, so the following polls do not announce the same
            // disconnection again.
            mAccessoryConnected = false;
            if (auto* plain = dynamic_cast<HardwareAccessory*>(mAccessories.value(type, nullptr))) {
                plain->SetActive(false);
            }
            RaiseAccessory(&Halyx::IHalyx::AccessoryDisconnected, this, type);
            // Removal is announced only if the accessory is unused and no listener objects;
            // otherwise mAccessoryKind stays and the accessory remains known though disconnected.
            if (!IsAccessoryInUse(mAccessories, type) && AccessoryMayGo(this, type)) {
                RaiseAccessory(&Halyx::IHalyx::AccessoryRemoved, this, type);
                mAccessoryKind = 0;
            }
        }
        // The stored channel ID serves as an index into mChannels here, so it is checked against
        // the list's size first.
        if (mAccessoryChannel >= 0 && mAccessoryChannel < mChannels.size() &&
            mChannels[mAccessoryChannel] != nullptr && mChannels[mAccessoryChannel]->GetOutput() != nullptr) {
            DetachAccessoryOutput();
        }
        return;
    }

    // This accessory has been announced already; nothing more happens until a disconnection clears
    // the flag.
    if (mAccessoryConnected && mAccessoryKind >= 1) {
        return;
    }
    const int32_t kind = mDetectedAccessoryKind;
    if (kind == 1 || kind == 4) {
        Halyx::IInterfaceChannel* last = mChannels.isEmpty() ? nullptr : mChannels.last();
        Halyx::IOutput* present = last != nullptr ? last->GetOutput() : nullptr;
        // The last channel may still carry the output of the other kind. With kind 4 detected and
        // an output of type 7 present, the expected type is 12, so the old output is detached
        // first.
        if (present != nullptr &&
            static_cast<int32_t>(present->GetOutputType()) != OutputKindOfAccessory(kind)) {
            // DetachAccessoryOutput does nothing while mAccessoryChannel is negative, so the
            // channel has to be recorded before the call.
            if (mAccessoryChannel < 0) {
                mAccessoryChannel = last->GetChannelID();
            }
            DetachAccessoryOutput();
        }
        // Detaching can delete the last channel, so the pointer is read again; the earlier one may
        // dangle.
        last = mChannels.isEmpty() ? nullptr : mChannels.last();
        KorvoOutput* kept = FindAccessoryOutput(mAccessories, kind);
        IInterfaceRoot* root = IInterfaceRoot::GetInstance();
        // An output of this kind that the map still holds goes back onto an empty last channel.
        // AttachAccessoryOutput then finds a matching output there and reuses it instead of
        // creating another.
        if (last != nullptr && last->GetOutput() == nullptr && kept != nullptr && root != nullptr) {
            root->SetChannelOutput(last, kept);
        }
        AttachAccessoryOutput(kind);
    } else {
        auto* plain = dynamic_cast<HardwareAccessory*>(mAccessories.value(kind, nullptr));
        if (plain == nullptr) {
            plain = new HardwareAccessory(this, kind);
            ReplaceAccessory(mAccessories, kind, plain, this);
        }
    }

    // The announcement of the kind.
    if (kind != mAccessoryKind) {
        // The previous kind's removal is announced only when it is unused and nobody objects, but
        // the remembered kind changes either way.
        if (mAccessoryKind != 0 && !IsAccessoryInUse(mAccessories, mAccessoryKind) &&
            AccessoryMayGo(this, mAccessoryKind)) {
            RaiseAccessory(&Halyx::IHalyx::AccessoryRemoved, this, mAccessoryKind);
        }
        mAccessoryKind = kind;
        RaiseAccessory(&Halyx::IHalyx::AccessoryAdded, this, kind);
    }
    if (!mAccessoryConnected) {
        mAccessoryConnected = true;
        RaiseAccessory(&Halyx::IHalyx::AccessoryConnected, this, kind);
        Halyx::IInterfaceChannel* last = mChannels.isEmpty() ? nullptr : mChannels.last();
        Halyx::IOutput* output = last != nullptr ? last->GetOutput() : nullptr;
        // Switching the output off and on again hands its settings to the new fan or motor.
        if ((kind == 1 || kind == 4) && output != nullptr && output->IsEnabled()) {
            output->SetEnabled(false);
            // The pause blocks the calling thread, so a poll that connects an enabled output takes
            // at least 100 ms.
            QThread::msleep(100);
            output->SetEnabled(true);
        }
    }
    // The counterpart of SetActive(false) in the disconnection branch. Kinds 1 and 4 record their
    // presence on the output through SetPresent instead.
    if (kind == 2 || kind == 3 || kind == 5) {
        if (auto* plain = dynamic_cast<HardwareAccessory*>(mAccessories.value(kind, nullptr))) {
            plain->SetActive(true);
        }
    }
}

// Makes the last channel carry the output for type 1 or 4 and marks it present. A
// mAccessoryChannel of -1 means no channel is claimed yet, so the output is looked up, swapped in
// or created; otherwise the existing one is only marked present again. Returns false for other
// types or when no KorvoOutput results.
bool BLEInterface::AttachAccessoryOutput(int32_t type)
{
    if (type != 1 && type != 4) {
        return false;
    }
    const int32_t outputKind = OutputKindOfAccessory(type);
    if (mAccessoryChannel == -1) {
        if (mChannels.isEmpty() || mChannels.last() == nullptr) {
            return false;
        }
        Halyx::IInterfaceChannel* channel = mChannels.last();
        KorvoOutput* output = nullptr;
        bool isNew = false;
        if (channel->GetOutput() != nullptr) {
            output = dynamic_cast<KorvoOutput*>(channel->GetOutput());
            // The channel holds an output of another type: the map's output for this accessory is
            // preferred, and a new one is built only when the map has none. A matching output
            // skips this block and is used as it stands.
            if (static_cast<int32_t>(channel->GetOutput()->GetOutputType()) != outputKind) {
                output = FindAccessoryOutput(mAccessories, type);
                if (output == nullptr) {
                    output = new KorvoOutput(static_cast<uint32_t>(outputKind));
                    output->SetInterface(this);
                    output->SetName(AccessoryOutputName(type));
                    ReplaceAccessory(mAccessories, type, output, this);
                    isNew = true;
                }
                if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
                    root->SetChannelOutput(channel, output);
                }
            }
        } else {
            AddChannelOutput(outputKind, false);
            // The channel list may have changed in the call, so the last channel and its output
            // are read again.
            channel = mChannels.isEmpty() ? nullptr : mChannels.last();
            output = channel != nullptr ? dynamic_cast<KorvoOutput*>(channel->GetOutput()) : nullptr;
            if (output != nullptr) {
                output->SetName(AccessoryOutputName(type));
                ReplaceAccessory(mAccessories, type, output, this);
                isNew = true;
            }
        }
        if (channel == nullptr) {
            return false;
        }
        mAccessoryChannel = channel->GetChannelID();
        if (output != nullptr) {
            // OutputAdded goes out for a newly created output alone, while OutputConnected follows
            // on each first attachment, new or reused.
            if (isNew) {
                RaiseOutput(&Halyx::IHalyx::OutputAdded, output, this, true);
            }
            RaiseOutput(&Halyx::IHalyx::OutputConnected, output, this, true);
            output->SetPresent(true);
        }
        return output != nullptr;
    }
    Halyx::IInterfaceChannel* last = mChannels.isEmpty() ? nullptr : mChannels.last();
    auto* output = last != nullptr ? dynamic_cast<KorvoOutput*>(last->GetOutput()) : nullptr;
    // The presence flag keeps repeated calls from announcing the same connection twice.
    if (output != nullptr && !output->IsPresent()) {
        RaiseOutput(&Halyx::IHalyx::OutputConnected, output, this, true);
        output->SetPresent(true);
    }
    return output != nullptr;
}

// Announces the accessory's output as disconnected and, if it is unused and nobody objects,
// removes both the output and its channel. Callers must not keep pointers to that channel across
// the call.
void BLEInterface::DetachAccessoryOutput()
{
    if (mAccessoryChannel < 0 || mAccessoryChannel >= mChannels.size() ||
        mChannels[mAccessoryChannel] == nullptr) {
        return;
    }
    Halyx::IInterfaceChannel* channel = mChannels[mAccessoryChannel];
    auto* output = dynamic_cast<KorvoOutput*>(channel->GetOutput());
    if (output == nullptr) {
        return;
    }
    if (output->IsPresent()) {
        RaiseOutput(&Halyx::IHalyx::OutputDisconnected, output, this, true);
        output->SetPresent(false);
    }
    if (output->GetUsageCount() == 0 && OutputMayGo(output)) {
        // The channel leaves the list and the output leaves the map before OutputRemoved is
        // raised, so listeners no longer find them there, yet the output is still alive as the
        // sender. Both objects are deleted last, after the root has taken the output off the
        // channel.
        mChannels.removeAt(mAccessoryChannel);
        DetachChannelOutput(mAccessories, output);
        RaiseOutput(&Halyx::IHalyx::OutputRemoved, output, this, true);
        if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
            root->TakeChannelOutput(channel);
        }
        delete output;
        delete channel;
    }
    // The claim is released even when the output stays, so the next attachment goes through the
    // full lookup again.
    mAccessoryChannel = -1;
}

// ---- Accessories in the experiment file (the cart only) ----

void BLEInterface::SaveAccessorySettings(QDomElement& element) const
{
    if (GetType() != kCartType || element.isNull()) {
        return;
    }
    const Halyx::IInterfaceChannel* last = mChannels.isEmpty() ? nullptr : mChannels.last();
    const auto* carried = last != nullptr ? dynamic_cast<const KorvoOutput*>(last->GetOutput()) : nullptr;
    const int32_t onChannel = carried != nullptr ? carried->GetAccessoryType() : 0;
    for (auto it = mAccessories.cbegin(); it != mAccessories.cend(); ++it) {
        // The accessory whose output the last channel carries is not written here;
        // OpenAccessorySettings takes it from that channel instead.
        if (it.value() == nullptr || it.value()->GetAccessoryType() == onChannel) {
            continue;
        }
        QDomElement child = element.ownerDocument().createElement(QStringLiteral("HWAccessory"));
        child.setAttribute(QStringLiteral("AccessoryDeviceType"), QString::number(it.key()));
        if (const auto* output = dynamic_cast<const KorvoOutput*>(it.value())) {
            output->SaveSettings(child);
        }
        element.appendChild(child);
    }
}

void BLEInterface::OpenAccessorySettings(const QDomElement& element)
{
    if (GetType() != kCartType || element.isNull()) {
        return;
    }
    // The channels must be restored before this call, because the output on the last one is
    // entered in the map from here.
    Halyx::IInterfaceChannel* last = mChannels.isEmpty() ? nullptr : mChannels.last();
    auto* carried = last != nullptr ? dynamic_cast<KorvoOutput*>(last->GetOutput()) : nullptr;
    if (carried != nullptr && carried->GetAccessoryType() != 0) {
        ReplaceAccessory(mAccessories, carried->GetAccessoryType(), carried, this);
        // The first accessory found sets the remembered kind, so one carried by a channel has
        // precedence over those listed in the file.
        if (mAccessoryKind == 0) {
            mAccessoryKind = carried->GetAccessoryType();
        }
    }
    for (QDomElement child = element.firstChildElement(QStringLiteral("HWAccessory")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("HWAccessory"))) {
        const int32_t type = DecimalOf(child, QStringLiteral("AccessoryDeviceType"));
        if (type == 1 || type == 4) {
            auto* output = new KorvoOutput(static_cast<uint32_t>(OutputKindOfAccessory(type)));
            ReplaceAccessory(mAccessories, type, output, this);
            output->SetInterface(this);
            output->LoadSettings(child);
        } else if (type == 2 || type == 3 || type == 5) {
            ReplaceAccessory(mAccessories, type, new HardwareAccessory(this, type), this);
        } else {
            continue;
        }
        if (mAccessoryKind == 0) {
            mAccessoryKind = type;
        }
        // Only plain accessories are announced here; types 1 and 4 are loaded into the map without
        // an event.
        if (type != 1 && type != 4) {
            RaiseAccessory(&Halyx::IHalyx::AccessoryAdded, this, type);
        }
    }
}

// ---- Melt-temperature programs ----

bool BLEInterface::SetMeltTempProfile(const QString& text)
{
    if (GetType() != kMeltTempType || mMeltTemp == nullptr) {
        return false;
    }
    // Empty parts are dropped, so "0:5,60;;1:30;" gives two steps: "0:5,60" and "1:30".
    mMeltTemp->mSteps = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    mMeltTemp->mStepIndex = 0;
    // A leftover completion event or deadline from an earlier program would otherwise start the
    // new one. With mReady false as well, the first step waits for ContinueMeltTempProfile.
    mMeltTemp->mPendingDeviceEvent = 0;
    mMeltTemp->mReady = false;
    mMeltTemp->mHoldUntil = 0;
    return true;
}

bool BLEInterface::ContinueMeltTempProfile()
{
    if (mMeltTemp != nullptr) {
        mMeltTemp->mReady = true;
    }
    return true;
}

bool BLEInterface::StartMeltTempCalibration()
{
    if (mDriver == nullptr || mMeltTemp == nullptr) {
        return false;
    }
    // Calibration and cooldown exclude each other: starting one clears the other's flag, and
    // FinishMeltTempOperation picks its event code by these flags.
    mMeltTemp->mCalibrating = true;
    mMeltTemp->mCoolingDown = false;
    RaiseMeltTemp(this, 6, -1, 0, 0.0);
    return mDriver->SendCustomCommand(std::vector<uint8_t>{5}, true);
}

bool BLEInterface::StartMeltTempCooldown()
{
    if (mDriver == nullptr || mMeltTemp == nullptr) {
        return false;
    }
    mMeltTemp->mCalibrating = false;
    mMeltTemp->mCoolingDown = true;
    // The event is raised before the command is sent, so listeners hear of the start even if
    // sending fails; the return value reports the sending.
    RaiseMeltTemp(this, 7, -1, 0, 0.0);
    std::vector<uint8_t> command{7};
    KorvoWire::PutU16(command, 40);
    return mDriver->SendCustomCommand(command, true);
}

bool BLEInterface::StopMeltTempOperation()
{
    if (mDriver == nullptr || mMeltTemp == nullptr) {
        return false;
    }
    // Event 8 ends a calibration and 9 a cooldown, the same codes FinishMeltTempOperation raises.
    // With neither running no event is raised, but the stop command is still sent.
    if (mMeltTemp->mCalibrating) {
        mMeltTemp->mCalibrating = mMeltTemp->mCoolingDown = false;
        RaiseMeltTemp(this, 8, -1, 0, 0.0);
    } else if (mMeltTemp->mCoolingDown) {
        mMeltTemp->mCalibrating = mMeltTemp->mCoolingDown = false;
        RaiseMeltTemp(this, 9, -1, 0, 0.0);
    }
    return mDriver->SendCustomCommand(std::vector<uint8_t>{8}, true);
}

bool BLEInterface::SendMeltTempSetting(int32_t a, int32_t b)
{
    if (mDriver == nullptr) {
        return false;
    }
    return mDriver->SendCustomCommand(
        std::vector<uint8_t>{1, static_cast<uint8_t>(a), static_cast<uint8_t>(b)}, true);
}

int32_t BLEInterface::GetMeltTempStatus()
{
    // Without a driver the result is -1.
    return mDriver != nullptr ? mDriver->ReadCustomByte(9) : -1;
}

bool BLEInterface::IsMeltTempCoolingDown() const
{
    return mMeltTemp != nullptr && mMeltTemp->mCoolingDown;
}

void BLEInterface::StepMeltTempProfile()
{
    if (mDriver == nullptr || mMeltTemp == nullptr) {
        return;
    }
    MeltTempProfile& profile = *mMeltTemp;
    // Taking the event and clearing it in one atomic exchange means a completion arriving
    // meanwhile is neither lost nor counted twice.
    const int32_t event = profile.mPendingDeviceEvent.exchange(0);
    if (event == 1) {
        qDebug("Melt Temp operation completed");
        profile.mReady = true;
    }
    // The signed difference keeps the comparison right when the tick counter wraps. With a
    // deadline of 5 and a tick of 4294967290 the difference is -11, so the hold goes on; at tick 5
    // it is 0 and the hold ends.
    if (profile.mHoldUntil != 0 && static_cast<int32_t>(NowTick() - profile.mHoldUntil) >= 0) {
        profile.mReady = true;
        profile.mHoldUntil = 0;
    }
    if (!profile.mReady) {
        return;
    }
    const int32_t count = profile.mSteps.size();
    // The index equals the count once the last step is done. After three steps it is 3: event 10
    // is raised, the index becomes 4, and later calls leave at the range check, so the end is
    // announced once.
    if (profile.mStepIndex == count) {
        ++profile.mStepIndex;
        RaiseMeltTemp(this, 10, -1, 0, 0.0);
        return;
    }
    if (profile.mStepIndex < 0 || profile.mStepIndex > count) {
        return;
    }
    const int32_t index = profile.mStepIndex++;
    const QString step = profile.mSteps.at(index);
    // Cleared before the step runs, so the program waits by default: steps 0 and 5 for the
    // device's completion, step 1 for its deadline, step 2 for ContinueMeltTempProfile. Steps 3
    // and 4 set it again and let the next call go on.
    profile.mReady = false;

    const QString head2 = step.left(2);
    if (head2 == QLatin1String("0:")) {
        const int comma = step.indexOf(QLatin1Char(','));
        if (comma < 0) {
            return;
        }
        const double a = step.mid(2, comma - 2).toDouble();
        const double b = step.mid(comma + 1).toDouble();
        // The second number travels in hundredths: "0:5,60.5" sends command 6 with the values 5
        // and 6050, and the event carries 5 and 60.5.
        std::vector<uint8_t> command{6};
        KorvoWire::PutU16(command, TruncToInt(a));
        KorvoWire::PutU16(command, TruncToInt(b * 100.0));
        mDriver->SendCustomCommand(command, true);
        RaiseMeltTemp(this, 0, index, TruncToInt(a), b);
    } else if (head2 == QLatin1String("5:")) {
        const double x = step.mid(2).toDouble();
        // Uses the same command as step 0 with the first value fixed at 1. "5:21.5" sends 1 and
        // 2150, while the event carries the truncated 21.
        std::vector<uint8_t> command{6};
        KorvoWire::PutU16(command, 1);
        KorvoWire::PutU16(command, TruncToInt(x * 100.0));
        mDriver->SendCustomCommand(command, true);
        RaiseMeltTemp(this, 5, index, TruncToInt(x), 0.0);
    } else if (head2 == QLatin1String("1:")) {
        const double seconds = step.mid(2).toDouble();
        // The deadline is in milliseconds, so "1:30" ends 30000 ticks from now.
        profile.mHoldUntil = NowTick() + static_cast<uint32_t>(TruncToInt(seconds * 1000.0));
        // A tick of 0 means no wait at all.
        if (profile.mHoldUntil == 0) {
            profile.mHoldUntil = 1;
        }
        RaiseMeltTemp(this, 1, index, TruncToInt(seconds), 0.0);
    } else if (step.startsWith(QLatin1Char('2'))) {
        RaiseMeltTemp(this, 2, index, 0, 0.0);
    } else if (step.startsWith(QLatin1Char('3'))) {
        profile.mReady = true;
        // The number starts after the two-character prefix, so "3:12" reports 12; text that is not
        // a number reports 0.
        RaiseMeltTemp(this, 3, index, step.mid(2).toInt(), 0.0);
    } else if (step.startsWith(QLatin1Char('4'))) {
        profile.mReady = true;
        RaiseMeltTemp(this, 4, index, 0, 0.0);
    }
}

void BLEInterface::FinishMeltTempOperation()
{
    // The completion of a program step belongs to the sample poll: taking it here would stall the
    // program, so only a running calibration or cooldown consumes the event.
    if (mMeltTemp == nullptr || (!mMeltTemp->mCalibrating && !mMeltTemp->mCoolingDown)) {
        return;
    }
    if (mMeltTemp->mPendingDeviceEvent.exchange(0) == 1) {
        qDebug("Melt Temp operation completed");
        const int32_t code = mMeltTemp->mCalibrating ? 8 : 9;
        mMeltTemp->mCalibrating = mMeltTemp->mCoolingDown = false;
        RaiseMeltTemp(this, code, -1, 0, 0.0);
    }
}

// ---- The accessory map as outputs and accessories come and go ----

bool BLEInterface::AddOutput(Halyx::IOutput* output, Halyx::IInterfaceChannel* channel)
{
    auto* accessory = dynamic_cast<Halyx::IHardwareAccessory*>(output);
    const int32_t type = accessory != nullptr ? accessory->GetAccessoryType() : 0;
    const int32_t previousKind = mAccessoryKind;
    Halyx::IHardwareAccessory* previous = mAccessories.value(type, nullptr);
    if (type != 0) {
        // The map is changed before the base class acts, and the former entry and kind are kept at
        // hand so that a refusal can restore both.
        mAccessories.insert(type, accessory);
        if (mAccessoryKind == 0) {
            mAccessoryKind = type;
        }
    }
    if (channel != nullptr) {
        if (!KorvoInterface::AddOutput(output, channel)) {
            if (type != 0) {
                if (previous != nullptr) {
                    mAccessories.insert(type, previous);
                } else {
                    mAccessories.remove(type);
                }
            }
            mAccessoryKind = previousKind;
            return false;
        }
    } else {
        RaiseOutput(&Halyx::IHalyx::OutputAdded, output, this, true);
    }
    // The entry the output replaced belonged to the map alone.
    if (previous != nullptr && previous != accessory &&
        FindChannelByOutput(previous->GetOutput()) == nullptr) {
        delete previous;
    }
    return true;
}

// Drops the output from the map without deleting it, so it outlives this call. An output that is
// not the map's current entry for its type is refused.
bool BLEInterface::RemoveOutput(Halyx::IOutput* output)
{
    auto* accessory = dynamic_cast<Halyx::IHardwareAccessory*>(output);
    if (accessory == nullptr) {
        return false;
    }
    const int32_t type = accessory->GetAccessoryType();
    if (mAccessories.value(type, nullptr) != accessory) {
        return false;
    }
    mAccessories.remove(type);
    RaiseOutput(&Halyx::IHalyx::OutputRemoved, output, this, false);
    return true;
}

bool BLEInterface::RemoveChannelDevice(Halyx::IInterfaceChannel* channel, bool keep)
{
    Halyx::IOutput* output = channel != nullptr ? channel->GetOutput() : nullptr;
    auto* accessory = dynamic_cast<Halyx::IHardwareAccessory*>(output);
    const int32_t type = accessory != nullptr ? accessory->GetAccessoryType() : 0;
    const bool entered = type != 0 && mAccessories.value(type, nullptr) == accessory;
    const int32_t previousKind = mAccessoryKind;
    if (entered) {
        // The entry goes before the base class runs, so the map does not point to an output that
        // may be deleted there. If the base class refuses, the entry and the remembered kind are
        // put back.
        mAccessories.remove(type);
        if (type == mAccessoryKind) {
            mAccessoryKind = 0;
        }
    }
    if (!KorvoInterface::RemoveChannelDevice(channel, keep)) {
        if (entered) {
            mAccessories.insert(type, accessory);
        }
        mAccessoryKind = previousKind;
        return false;
    }
    return true;
}

// Returns true when a plain accessory was chosen or the kind was cleared. Types 1 and 4 are merely
// remembered and return false, since their output is supplied by AddChannelOutput or
// AttachAccessoryOutput.
bool BLEInterface::SetAccessoryKind(int32_t kind)
{
    if (kind == mAccessoryKind) {
        return false;
    }
    if (kind == 2 || kind == 3 || kind == 5) {
        if (mAccessoryKind != 0) {
            if (mAccessoryConnected) {
                RaiseAccessory(&Halyx::IHalyx::AccessoryDisconnected, this, mAccessoryKind);
            }
            RaiseAccessory(&Halyx::IHalyx::AccessoryRemoved, this, mAccessoryKind);
        }
        mAccessoryKind = kind;
        if (!mAccessories.contains(kind)) {
            mAccessories.insert(kind, new HardwareAccessory(this, kind));
        }
        RaiseAccessory(&Halyx::IHalyx::AccessoryAdded, this, kind);
        return true;
    }
    if (kind == 1 || kind == 4) {
        mAccessoryKind = kind;
        return false;
    }
    if (kind == 0) {
        // The old kind is kept for the events, which must name the accessory that leaves; it
        // cannot be 0 here because an unchanged kind returned earlier.
        const int32_t old = mAccessoryKind;
        if (mAccessoryConnected) {
            mAccessoryConnected = false;
            RaiseAccessory(&Halyx::IHalyx::AccessoryDisconnected, this, old);
        }
        RaiseAccessory(&Halyx::IHalyx::AccessoryRemoved, this, old);
        mAccessoryKind = 0;
        return true;
    }
    return false;
}

bool BLEInterface::RemoveAccessory(int32_t type)
{
    Halyx::IHardwareAccessory* accessory = mAccessories.value(type, nullptr);
    if (!mAccessories.contains(type)) {
        return false;
    }
    // Both events go out while the entry is still in the map, so listeners can still look the
    // accessory up; it is taken out and, where the map owned it, deleted afterwards.
    if (mAccessoryConnected && type == GetAccessoryType()) {
        RaiseAccessory(&Halyx::IHalyx::AccessoryDisconnected, this, type);
    }
    RaiseAccessory(&Halyx::IHalyx::AccessoryRemoved, this, type);
    mAccessories.remove(type);
    // An output a channel carries stays with its channel; any other entry was the map's alone.
    if (accessory != nullptr && FindChannelByOutput(accessory->GetOutput()) == nullptr) {
        delete accessory;
    }
    return false;
}
