/*
 * Creates the hardware interfaces, keeps the root's list of them and works out their qualifiers
 * and colours. A request passes through NewInterface, which tests the type code and, unless told
 * to skip it, the fit with the current hardware type. The creating methods then append the result
 * to mInterfaces, refresh the qualifiers and raise InterfaceAdded, in that order, because
 * qualifiers and colours are computed from the list and subscribers should see them settled.
 * mCurrentHardwarType carries one creation into the check of the next. ProbeSerialPorts feeds the
 * same path with devices that answer on a serial port.
 */
#include "hardware/KorvoHardware.h"

#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/ISerialPort.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"

#include <QDebug>

namespace {

constexpr uint32_t kRedColor = 0xFFFF0000u;
constexpr uint32_t kBlueColor = 0xFF0000FFu;

// 1 the KX100, 2 the KX300, 3 the KX900 and KX700, 0 everything else.
int32_t InterfaceFamily(int32_t type)
{
    switch (type) {
    case 10:
        return 1;
    case 9:
        return 2;
    case 13:
    case 22:
        return 3;
    // Modulon and wireless codes land here too; IsRefused treats this family exactly like family
    // 3.
    default:
        return 0;
    }
}

// A new interface of the family cannot work beside the hardware in use.
bool IsRefused(int32_t family, int32_t current)
{
    // Types 9 and 10 tolerate no other family beside them, not even each other.
    const bool olderSerial = current == 9 || current == 10;
    switch (family) {
    case 0:
    case 3:
        // Type 13 is family 3, so it is refused while 10 is current but accepted while 22 is.
        return olderSerial;
    case 1:
        // A current type of 10 is not refused here, so a second interface of the same type may
        // join the first.
        return current == 9 || KorvoHardware::IsModulonTypeCode(current);
    case 2:
        return current == 10 || KorvoHardware::IsModulonTypeCode(current);
    default:
        return false;
    }
}

// The type codes the factory is asked for: the sensor bus, the wireless sensors and the others it
// knows. Every other code builds nothing.
bool IsBuildableType(int32_t type)
{
    // Type 1 is absent because NewInterface answers it with the shared adapter before it asks this
    // function.
    switch (type) {
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 18:
    case 20:
    case 22:
    case 23:
    case 24:
    case 27:
    case 29:
        return true;
    default:
        return KorvoHardware::IsModulonTypeCode(type);
    }
}

// A, B, ... Z, then AA, AB, ... for the k-th lettered interface.
QString LetterOf(int k)
{
    // Zero-based: 0 gives A and 25 gives Z.
    if (k < 26) {
        return QString(QChar('A' + k));
    }
    // The first letter is k / 26 - 1 because the single letters use up the first 26 values: 26
    // gives AA, 27 gives AB and 701 gives ZZ. Two letters go no further than 701.
    return QString(QChar('A' + (k / 26 - 1))) + QChar('A' + (k % 26));
}

// "xxx-" and the counter in three digits.
QString VirtualTag(int32_t number)
{
    const QString digits = QString::number(number);
    QString tag = QStringLiteral("xxx-000");
    // Cuts as many zeros as the number has digits, so 7 gives "xxx-007" and 42 gives "xxx-042".
    // The width holds for one to three digits, which the counter's limit of 999 ensures.
    tag.chop(digits.size());
    return tag + digits;
}

} // namespace

// The counter runs 1 to 999 and round again.
QString KorvoHardware::TakeVirtualTag()
{
    // The tag is built before the counter moves, so the caller gets the present number and the
    // next call the following one. After 999 the numbers start to repeat.
    const QString tag = VirtualTag(mNextDemoNumber);
    mNextDemoNumber = mNextDemoNumber >= 999 ? 1 : mNextDemoNumber + 1;
    return tag;
}

void KorvoHardware::UpdateCurrentHardwareType(int32_t type)
{
    // These types leave the recorded hardware as it was. Adding the digital adapter (1) while 9 is
    // current keeps 9, so IsRefused goes on judging new interfaces against the serial device.
    if (type != 1 && type != 2 && type != 11 && type != 14) {
        mCurrentHardwarType = type;
    }
}

// Creates the adapter on first use and hands out the same object from then on. With addToList
// false the caller gets it without it being listed.
ModulonDigitalInterface* KorvoHardware::GetModulonDigitalInterface(bool addToList)
{
    if (mModulonDigitalInterface == nullptr) {
        mModulonDigitalInterface = new ModulonDigitalInterface;
    }
    // The contains test keeps the shared object in the list once, however often it is asked for.
    if (addToList && !mInterfaces.contains(mModulonDigitalInterface)) {
        mInterfaces.append(mModulonDigitalInterface);
    }
    return mModulonDigitalInterface;
}

IDigitalAdapters* KorvoHardware::GetDigitalAdapters(bool addToList)
{
    return GetModulonDigitalInterface(addToList);
}

// Apart from the shared adapter, the result is not yet in mInterfaces; the caller has to register
// it. Null means an unknown code, a factory that built nothing, or a refusal.
Halyx::IInterface* KorvoHardware::NewInterface(int32_t type, int32_t subtype, bool skipCheck)
{
    // The shared digital adapter serves every sensor-bus interface: it is never refused, so the
    // object the root holds is never deleted here.
    if (type == 1) {
        return GetModulonDigitalInterface(true);
    }
    if (!IsBuildableType(type)) {
        return nullptr;
    }
    Halyx::IInterface* interface = mInterfaceFactory->NewInterface(type, subtype);
    // With skipCheck the interface is returned whatever hardware is current, as CreateInterface
    // asks for.
    if (interface == nullptr || skipCheck) {
        return interface;
    }
    const int32_t family = InterfaceFamily(type);
    // The check compares with the hardware recorded before this request, so callers must update
    // the current type only after a successful return.
    if (IsRefused(family, mCurrentHardwarType)) {
        qDebug().noquote() << QStringLiteral(
                                  "Reject interface - current hardware type: %1 interface being deleted: %2")
                                  .arg(mCurrentHardwarType)
                                  .arg(family);
        // Nothing else has been given the new object at this point, so it can be deleted without
        // touching a list or raising an event.
        delete interface;
        return nullptr;
    }
    return interface;
}

Halyx::IInterface* KorvoHardware::CreateAndRegisterInterface(int32_t type, int32_t subtype, bool skipCheck,
                                                             bool isVirtual)
{
    Halyx::IInterface* interface = NewInterface(type, subtype, skipCheck);
    if (interface == nullptr) {
        return nullptr;
    }
    // The type is read back from the object, and the steps below go by it rather than by the
    // requested code.
    const int32_t created = interface->GetType();
    if (isVirtual && IsWirelessTypeCode(created)) {
        // The label must be set before the qualifiers are refreshed, since a wireless interface
        // with a label uses it as its prefix instead of a letter.
        interface->SetDeviceLabel(TakeVirtualTag());
    }
    // The shared adapter was already appended by NewInterface; appending it here would list it
    // twice.
    if (created != 1) {
        mInterfaces.append(interface);
        mRemovedInterfaces.removeAll(interface);
        UpdateInterfaceQualifiers(0, false);
        UpdateRovanColors(interface);
        // While settings are loading the interface is registered in silence, without
        // InterfaceAdded or the announcement of its outputs.
        if (InterfaceAdded.HasHandlers() && !mLoadingSettings) {
            Halyx::InterfaceEventArgs args(interface);
            InterfaceAdded.Raise(*this, args);
            AnnounceInterfaceOutputs(interface);
        }
    }
    UpdateCurrentHardwareType(created);
    return interface;
}

Halyx::IInterface* KorvoHardware::CreateInterface(int32_t type, int32_t subtype)
{
    // Passes skipCheck as true, so an interface made through here is not refused for the hardware
    // in use.
    Halyx::IInterface* interface = CreateAndRegisterInterface(type, subtype, true, false);
    if (interface != nullptr) {
        ReofferUnclaimedUsbDevice(interface);
    }
    return interface;
}

// Puts an existing interface object back into the list and moves its saved sensors to their
// channels. The list is not searched first, so the interface must not be in it already. A null
// pointer fails the cast below and is turned away like a foreign object.
Halyx::IInterface* KorvoHardware::AddInterface(Halyx::IInterface* interface,
                                               const Halyx::SensorChannelMap& saved)
{
    // Only the library's own interfaces can be driven by the root; the caller keeps any other.
    if (dynamic_cast<KorvoInterface*>(interface) == nullptr) {
        qWarning() << "Interface not added: not an interface of the hardware library";
        return nullptr;
    }
    mInterfaces.append(interface);
    // The number of entries removed tells a returning interface from a new one; the accessory
    // cleanup below depends on it.
    const bool wasRemoved = mRemovedInterfaces.removeAll(interface) > 0;
    interface->OnRestored();
    UpdateInterfaceQualifiers(0, false);
    if (InterfaceAdded.HasHandlers()) {
        Halyx::InterfaceEventArgs args(interface);
        InterfaceAdded.Raise(*this, args);
    }
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        Halyx::ISensor* sensor = it.key();
        mUnconnectedSensors.removeAll(sensor);
        // SensorReattached is raised per sensor, and only when the interface accepts the move.
        if (interface->MoveSensor(sensor, it.value()) && SensorReattached.HasHandlers()) {
            Halyx::SensorEventArgs args(sensor);
            SensorReattached.Raise(*this, args);
        }
    }
    if (wasRemoved) {
        // Accessories recorded against the interface before it left are stale.
        QVector<Halyx::IHardwareAccessory*> stale;
        for (auto it = mAccessoryInterfaces.cbegin(); it != mAccessoryInterfaces.cend(); ++it) {
            if (it.value().interface == interface) {
                stale.append(it.key());
            }
        }
        for (Halyx::IHardwareAccessory* accessory : stale) {
            RemoveAccessory(accessory);
        }
    }
    ReofferUnclaimedUsbDevice(interface);
    return interface;
}

// Sorts the interfaces into lettered ones and red and blue carts, then gives prefixes to tell them
// apart. Reason 1 or 2 lets a lone untagged interface lose its prefix; force sets a prefix even
// when it is unchanged.
void KorvoHardware::UpdateInterfaceQualifiers(int32_t reason, bool force)
{
    QVector<Halyx::IInterface*> lettered;
    QVector<Halyx::IInterface*> red;
    QVector<Halyx::IInterface*> blue;
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface == nullptr) {
            continue;
        }
        const int32_t type = interface->GetType();
        // These types take no prefix and do not count towards the number that makes prefixes
        // necessary.
        if (type == 0 || type == 1 || type == 2 || type == 11 || type == 12 || type == 14 || type == 15) {
            continue;
        }
        if (type == 23) {
            // Type 23 takes part only once it has sensors.
            if (!interface->GetSensors().isEmpty()) {
                lettered.append(interface);
            }
        } else if (type == kCartTypeCode) {
            // A placeholder waiting for its cart takes no colour.
            if (interface->IsListedInterface()) {
                (interface->GetSubType() == 1 ? red : blue).append(interface);
            }
        } else {
            lettered.append(interface);
        }
    }

    // All three groups count together: one cart and one lettered interface are already several.
    const bool several = red.size() + blue.size() + lettered.size() > 1;
    int unqualified = 0;
    for (auto it = lettered.begin(); it != lettered.end();) {
        Halyx::IInterface* interface = *it;
        const bool tagged =
            IsWirelessTypeCode(interface->GetType()) && !interface->GetDeviceLabel().isEmpty();
        if (several || reason == 1) {
            if (tagged) {
                if (several && (interface->GetChannelLabelPrefix() != interface->GetDeviceLabel() || force)) {
                    SetInterfaceQualifier(interface, interface->GetDeviceLabel());
                }
                // Tagged interfaces leave the list so that the letters run without gaps. Two
                // untagged interfaces and one labelled "xxx-004" end up as A, B and "xxx-004".
                it = lettered.erase(it);
                continue;
            }
            ++unqualified;
        }
        ++it;
    }

    // One untagged interface beside tagged ones or carts needs no letter, as it is the only one
    // without a mark.
    if (unqualified > 1) {
        for (int k = 0; k < lettered.size(); ++k) {
            const QString letter = LetterOf(k);
            if (lettered[k]->GetChannelLabelPrefix() != letter || force) {
                SetInterfaceQualifier(lettered[k], letter);
            }
        }
    } else if ((reason == 1 || reason == 2) && unqualified == 1 && !lettered.isEmpty()) {
        // With reason 0 this branch is not reached, so a lone interface keeps the letter it had.
        Halyx::IInterface* only = lettered.first();
        if (!only->GetChannelLabelPrefix().isEmpty() || force) {
            SetInterfaceQualifier(only, QString());
        }
    }

    if (!red.isEmpty() || !blue.isEmpty()) {
        // Decided over both colours, so two red carts and one blue put the blue one on numbers or
        // labels as well.
        const bool numbered = red.size() > 1 || blue.size() > 1;
        AssignRovanQualifiers(red, numbered);
        AssignRovanQualifiers(blue, numbered);
    }
}

// Names the carts of one colour. A single cart gets the localized colour name, or an empty
// qualifier when there is no resource object; otherwise each gets its device label or a number.
void KorvoHardware::AssignRovanQualifiers(const QVector<Halyx::IInterface*>& carts, bool numbered)
{
    if (carts.isEmpty()) {
        return;
    }
    const bool usePattern = numbered || carts.size() > 1;
    QString localized;
    if (!usePattern) {
        const QString tag = carts.first()->GetSubType() != 1 ? QStringLiteral("RovanBlueQualifier")
                                                             : QStringLiteral("RovanRedQualifier");
        const ZHWResourceInfo* info = ZHWResourceInfo::GetInstance();
        localized = info != nullptr ? info->GetInterfaceString(tag) : QString();
        qDebug().noquote() << QStringLiteral("Trying to localize tag %1 yielded %2").arg(tag, localized);
    }
    int number = 1;
    for (Halyx::IInterface* cart : carts) {
        QString qualifier = localized;
        if (usePattern) {
            const QString tag = cart->GetDeviceLabel();
            // The number advances only for carts without a label: no label, "xxx-004", no label
            // gives 1, "xxx-004", 2. Each call starts at 1, so red and blue are counted
            // separately.
            qualifier = !tag.isEmpty() ? tag : QString::number(number++);
        }
        SetInterfaceQualifier(cart, qualifier);
    }
}

// Renames the carts alone and leaves lettered interfaces untouched. Unlike
// UpdateInterfaceQualifiers it also counts placeholders that are not listed interfaces.
void KorvoHardware::RefreshRovanQualifiers()
{
    QVector<Halyx::IInterface*> red;
    QVector<Halyx::IInterface*> blue;
    for (Halyx::IInterface* interface : mInterfaces) {
        if (interface != nullptr && interface->GetType() == kCartTypeCode) {
            (interface->GetSubType() == 1 ? red : blue).append(interface);
        }
    }
    if (red.isEmpty() && blue.isEmpty()) {
        return;
    }
    const bool numbered = red.size() > 1 || blue.size() > 1;
    AssignRovanQualifiers(red, numbered);
    AssignRovanQualifiers(blue, numbered);
}

// Expects the cart to be in mInterfaces already, since it counts the list to find out whether both
// colours are present.
void KorvoHardware::UpdateRovanColors(Halyx::IInterface* interface)
{
    if (interface == nullptr || interface->GetType() != kCartTypeCode) {
        return;
    }
    QVector<Halyx::IInterface*> red;
    QVector<Halyx::IInterface*> blue;
    for (Halyx::IInterface* cart : mInterfaces) {
        if (cart == nullptr || cart->GetType() != kCartTypeCode) {
            continue;
        }
        if (cart->GetSubType() == 1) {
            red.append(cart);
        } else if (cart->GetSubType() == 2) {
            blue.append(cart);
        }
    }
    // With one colour alone no colour is set.
    if (red.isEmpty() || blue.isEmpty()) {
        return;
    }
    // The first cart of the other colour lights up once a pair exists.
    const bool isRed = interface->GetSubType() == 1;
    const QVector<Halyx::IInterface*>& own = isRed ? red : blue;
    const QVector<Halyx::IInterface*>& other = isRed ? blue : red;
    // A single cart of its own colour means this one may have completed the pair. When the first
    // red joins two blues, both blues are coloured and then the red; a second red colours only
    // itself.
    if (own.size() == 1) {
        for (Halyx::IInterface* cart : other) {
            cart->SetColor(isRed ? kBlueColor : kRedColor);
        }
    }
    interface->SetColor(isRed ? kRedColor : kBlueColor);
}

// First drops ports whose device no longer answers, then looks for a device on the unclaimed
// ports. It stops after attaching one device, so further ports wait for another call.
void KorvoHardware::ProbeSerialPorts()
{
    // Walks a copy, because the event handlers called inside the loop may change mInterfaces.
    for (Halyx::IInterface* interface : QVector<Halyx::IInterface*>(mInterfaces)) {
        if (interface == nullptr || interface->GetSerialPort() == nullptr ||
            interface->ConnectTo(interface->GetSerialPort()->GetPortName())) {
            continue;
        }
        // The port is cleared before the event, so handlers see the interface as disconnected and
        // the second loop can treat the port as unclaimed.
        interface->SetSerialPort(nullptr);
        Halyx::InterfaceEventArgs args(interface);
        InterfaceDisconnected.Raise(*this, args);
        AnnounceInterfaceSensors(interface, false);
        qDebug() << "Interface not responding to connection request";
    }

    for (ISerialPort* port : mUsbSerialPorts) {
        if (port == nullptr) {
            continue;
        }
        bool claimed = false;
        for (Halyx::IInterface* interface : mInterfaces) {
            claimed = claimed || (interface != nullptr && interface->GetSerialPort() == port);
        }
        if (claimed) {
            continue;
        }
        int32_t type = 0;
        // The KX100 is tried only after the KX300 has failed to connect; a port that answers to
        // neither is passed over.
        if (mDrivers->ConnectKX300(*port)) {
            qDebug() << "Detected KX300 on serial port";
            type = 9;
        } else if (mDrivers->ConnectKX100(*port)) {
            qDebug() << "Detected KX100 on serial port";
            type = 10;
        } else {
            continue;
        }

        // An interface of the same type that waits without a port is reused before a new one is
        // made.
        for (Halyx::IInterface* interface : mInterfaces) {
            if (interface != nullptr && interface->GetType() == type &&
                interface->GetSerialPort() == nullptr) {
                interface->SetSerialPort(port);
                if (InterfaceConnected.HasHandlers()) {
                    Halyx::InterfaceEventArgs args(interface);
                    InterfaceConnected.Raise(*this, args);
                }
                AnnounceInterfaceSensors(interface, true);
                qDebug() << "Attached serial device to interface";
                return;
            }
        }

        // The check is on here: a KX100 found while type 9 is current is refused, and the search
        // goes on with the next port.
        Halyx::IInterface* interface = NewInterface(type, 0, false);
        if (interface == nullptr) {
            continue;
        }
        UpdateCurrentHardwareType(type);
        // The port is set before the interface is listed and announced, so subscribers find it
        // ready to use.
        interface->SetSerialPort(port);
        mInterfaces.append(interface);
        UpdateInterfaceQualifiers(0, false);
        Halyx::InterfaceEventArgs args(interface);
        if (InterfaceAdded.HasHandlers()) {
            InterfaceAdded.Raise(*this, args);
        }
        if (InterfaceConnected.HasHandlers()) {
            InterfaceConnected.Raise(*this, args);
        }
        qDebug() << "Created new interface for serial device";
        return;
    }
}
