/*
 * Questions an attached interface, over USB, Bluetooth LE or both, and turns the answers into a
 * list of firmware components with installed and catalogue versions. Identify maps product id,
 * version and hardware variant to component ids, fills in the catalogue columns and publishes the
 * finished list in one step. DetectBootMode repeats only the boot decision, so its product cases
 * have to agree with the switch in Identify. It also relies on the order in which Identify appends
 * a Bluetooth LE entry and its bridge. The published list is shared between threads, and in-place
 * changes to it are made under mLock.
 */
#include "firmware/KorvoFirmwareDevice.h"

#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/programmer/ModulonProgrammer.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <memory>

namespace {

constexpr uint16_t kModulonVendor = 0x945;
constexpr uint16_t kRoamexLoaderVendor = 0x547;
constexpr uint16_t kNoFirmwareProduct = 0x101;
constexpr int kInfoTextBytes = 64;

// What the device information request tells of a wired interface's firmware.
struct UsbFacts
{
    FirmwareVersion version;
    QString date;
    QChar mark; // 'B' boot loader, 'X' extended boot loader, 'G' the datalogger's application
    int variant = 1;
};

// Leaves both outputs untouched when the request fails, which appendBleBridge relies on. The
// device gives only major and minor; the last two version fields become 0. The text may fill all
// 64 bytes without a terminator, so qstrnlen bounds the conversion. Pass a null text when only the
// version is wanted.
bool ReadDeviceInfo(ModulonDriver& driver, int which, FirmwareVersion& version, QString* text)
{
    int major = 0;
    int minor = 0;
    uint8_t buffer[kInfoTextBytes] = {};
    if (!driver.GetDeviceInfo(&major, &minor, buffer, kInfoTextBytes, which)) {
        return false;
    }
    version = FirmwareVersion{major, minor, 0, 0};
    if (text != nullptr) {
        *text = QString::fromLatin1(reinterpret_cast<const char*>(buffer),
                                    int(qstrnlen(reinterpret_cast<const char*>(buffer), kInfoTextBytes)));
    }
    return true;
}

// Guards each device information request: null, another vendor and product 0x101 all give false,
// and the callers then go on without asking the device.
bool IsModulonWithFirmware(const UsbDriver* driver)
{
    return driver != nullptr && driver->GetVendorId() == kModulonVendor &&
           driver->GetProductId() != kNoFirmwareProduct;
}

// A version word of the datalogger: major in the high half, minor in the low.
FirmwareVersion FromWord(uint32_t word)
{
    // For example 0x00020005 gives 2.5: the shift leaves 2 and the mask leaves 5.
    return FirmwareVersion{int32_t(word >> 16), int32_t(word & 0xFFFFu), 0, 0};
}

// The chip generation of a Bluetooth LE module from its ROM's chip id; 0 for an id we do not know.
int GenerationOfChip(uint32_t chipId)
{
    // The generation decides the component id, and with it the image the catalogue names, so an
    // unknown id must not fall back to 1 or 2. Identify gives up on 0.
    switch (chipId) {
    case 0x1002F000u:
        return 2;
    case 0x80029000u:
    case 0xB0029000u:
        return 1;
    default:
        return 0;
    }
}

// Works in place and touches only what comes from the catalogue; id, installed version, date,
// variant and boot flag stay. A component without a row has these fields reset, so nothing from an
// earlier fill survives. Takes no lock, so a caller that passes a shared list must hold it.
void FillList(FirmwareComponentList& list)
{
    for (FirmwareComponent& component : list.components) {
        const std::optional<FirmwareCatalogEntry> row = FirmwareCatalog::FindCatalogEntry(component.id);
        if (!row) {
            qDebug("Could not find firmware info for firmware type %d", component.id);
            component.name.clear();
            component.file.clear();
            component.available = FirmwareVersion{};
            component.optionalFrom = FirmwareVersion{};
            component.optionalTo = FirmwareVersion{};
            continue;
        }
        component.name = QString::fromLatin1(row->displayName);
        component.file = QString::fromLatin1(row->file);
        component.available = FirmwareCatalog::Unpack(row->available);
        component.optionalFrom = FirmwareCatalog::Unpack(row->optionalFrom);
        component.optionalTo = FirmwareCatalog::Unpack(row->optionalTo);
    }
}

} // namespace

// A Bluetooth LE entry is appended before its wired bridge, which puts the bridge at index 1,
// where DetectBootMode looks for it. Success does not promise a filled list: a product without a
// case in the switch can leave it empty.
bool KorvoFirmwareDevice::Identify()
{
    if (mUsbDriver == nullptr && mBleDriver == nullptr) {
        return false;
    }
    // Both flags start cleared, so a branch below that sets neither leaves the entry out of boot
    // mode.
    mBootMode = false;
    mExtendedBootMode = false;
    // Readers on other threads keep seeing the old components until the new list is whole; a failed
    // identification leaves none.
    struct ClearUnlessDone
    {
        KorvoFirmwareDevice& entry;
        bool done = false;
        ~ClearUnlessDone()
        {
            if (!done) {
                entry.SetComponents(FirmwareComponentList{});
            }
        }
    } clearUnlessDone{*this};

    FirmwareComponentList list;
    // Stays null for a purely wireless entry. The code below uses it only where mUsbDriver is
    // known to be set.
    std::unique_ptr<ModulonDriver> modulon;
    if (mUsbDriver != nullptr) {
        modulon = std::make_unique<ModulonDriver>(false);
        modulon->SetUsbDriver(mUsbDriver);
    }

    const bool wired = IsModulonWithFirmware(mUsbDriver);
    // When the device is not questioned these defaults stand: no mark, so boot is false, and
    // variant 1.
    UsbFacts usb;
    if (wired) {
        QString text;
        if (!ReadDeviceInfo(*modulon, 0, usb.version, &text)) {
            return false;
        }
        usb.variant = modulon->ReadHardwareGeneration();
        // An empty text gives a null character, which equals none of the marks.
        usb.mark = text.isEmpty() ? QChar() : text.at(0);
        usb.date = NormaliseFirmwareDate(text);
    }
    const bool boot = usb.mark == QLatin1Char('B');
    // The boot flag the next component is appended with; rows that name only mBootMode leave it.
    bool componentBoot = false;
    // componentBoot is captured by reference, so its value at the moment of the call counts and it
    // has to be set before appending.
    const auto append = [&list, &componentBoot](int32_t id, const FirmwareVersion& version,
                                                const QString& date, int variant) {
        FirmwareComponent component;
        component.id = id;
        component.current = version;
        component.date = date;
        component.variant = variant;
        component.bootMode = componentBoot;
        list.components.append(component);
    };

    if (mBleDriver != nullptr) {
        int major = 0;
        int minor = 0;
        QString text;
        // The module is asked twice before it counts as silent. The outputs are reset in between,
        // so remains of the first attempt cannot mix with the second.
        bool answered = mBleDriver->GetFirmwareVersion(major, minor, &text);
        if (!answered) {
            major = 0;
            minor = 0;
            text.clear();
            answered = mBleDriver->GetFirmwareVersion(major, minor, &text);
        }
        // Silence is fatal only without a wired side. With one, the version becomes 0.0, which
        // leads to the chip id query below unless the bridge is in its boot loader.
        if (!answered) {
            if (mUsbDriver == nullptr) {
                return false;
            }
            major = 0;
            minor = 0;
            text.clear();
        }
        int generation = 1;
        if (major != 0 || minor != 0 || mUsbDriver == nullptr || boot) {
            generation = mBleDriver->GetFirmwareGeneration();
        } else {
            // A module without firmware answers only through its ROM boot loader.
            ModulonProgrammer programmer;
            // The programmer only borrows the driver; the unique_ptr keeps ownership and outlives
            // it.
            programmer.mModulonDriver = modulon.get();
            programmer.SetSleeper(mSleeper);
            const uint32_t chipId = programmer.GetCC26xxChipId();
            if (chipId == 0) {
                qWarning("Could not get CC26XX chip ID");
                return false;
            }
            generation = GenerationOfChip(chipId);
            if (generation == 0) {
                qWarning("Invalid Chip ID: 0x%08x", chipId);
                return false;
            }
            Wait(1000);
        }
        FirmwareComponent wireless;
        // Generation 2 ids lie 256 above those of generation 1: a device kind of 5 becomes
        // component 261.
        wireless.id = mBleDriver->GetDeviceKind() + (generation == 2 ? 256 : 0);
        wireless.current = FirmwareVersion{major, minor, 0, 0};
        wireless.date = NormaliseFirmwareDate(text);
        wireless.variant = generation;
        wireless.wirelessOnly = mUsbDriver == nullptr;
        list.components.append(wireless);
        // The wireless entry was appended directly, so the boot flag set here reaches the bridge
        // alone. The hardware variant picks the bridge's id, 40 for variant 2 and otherwise 29,
        // but the component itself is listed with variant 1.
        if (mUsbDriver != nullptr) {
            componentBoot = boot;
            mBootMode = boot;
            append(usb.variant == 2 ? 40 : 29, usb.version, usb.date, 1);
        }
    }

    // This vendor id fails the test behind wired, so the device was not asked for a version. Its
    // two components carry default versions, no date and variant 1.
    if (mUsbDriver != nullptr && mUsbDriver->GetVendorId() == kRoamexLoaderVendor) {
        append(4, FirmwareVersion{}, QString(), usb.variant);
        append(6, FirmwareVersion{}, QString(), usb.variant);
    }

    if (wired) {
        const FirmwareVersion& v = usb.version;
        const auto appendUsb = [&](int32_t id) { append(id, v, usb.date, usb.variant); };
        // Sets both the entry's and the next components' boot flags.
        const auto setBoot = [&](bool value) {
            mBootMode = value;
            componentBoot = value;
        };
        // The bridge processor of an interface with a Bluetooth LE bridge.
        const auto appendBleBridge = [&]() {
            FirmwareVersion bridge;
            // The result is ignored on purpose of the list staying complete: a silent bridge is
            // still listed, with a default version. The date comes from the entry appended last,
            // so appendUsb has to run first for the bridge to get the interface's date.
            ReadDeviceInfo(*modulon, 1, bridge, nullptr);
            const QString date = list.components.isEmpty() ? QString() : list.components.last().date;
            FirmwareComponent component;
            component.id = 45;
            component.current = bridge;
            component.date = date;
            component.variant = 1;
            component.bootMode = false;
            list.components.append(component);
        };
        const int variant = usb.variant;
        switch (mUsbDriver->GetProductId()) {
        case 2: {
            // Major versions below 2 never count as being in boot mode and have their own id: 1.5
            // becomes component 1, 2.3 becomes component 8.
            setBoot(v.major >= 2 && boot);
            appendUsb(v.major < 2 ? 1 : 8);
            // Component 3 is listed only for versions strictly between 1.9 and 2.0. Its minor
            // version is the word read from the device: 7 gives 1.7, and a failed read gives 1.0.
            if (CompareWithText(v, QStringLiteral("1.9")) > 0 &&
                CompareWithText(v, QStringLiteral("2.0")) < 0) {
                uint16_t word = 0;
                if (!modulon->ReadVersionWord(0, &word)) {
                    word = 0;
                }
                append(3, FirmwareVersion{1, word, 0, 0}, QString(), variant);
            }
            break;
        }
        case 3: {
            appendUsb(4);
            // The device is not asked about component 6. Its installed version is copied from the
            // catalogue, so it equals the available one.
            const std::optional<FirmwareCatalogEntry> row = FirmwareCatalog::FindCatalogEntry(6);
            append(6, row ? FirmwareCatalog::Unpack(row->available) : FirmwareVersion{}, QString(), variant);
            break;
        }
        case 5:
            appendUsb(7);
            break;
        case 6: {
            uint32_t words[3] = {};
            // Only the application answers for its parts. Under another mark the words keep their
            // 0, and a failed request clears all three, so a partly filled answer is not shown.
            if (usb.mark == QLatin1Char('G') &&
                !modulon->ReadComponentVersions(&words[0], &words[1], &words[2])) {
                words[0] = words[1] = words[2] = 0;
            }
            FirmwareVersion datasheets;
            // The file's presence is all that counts: a handle other than 0 gives version 1.0,
            // whatever the file holds. Neither boot loader is asked for it.
            if (usb.mark != QLatin1Char('B') && usb.mark != QLatin1Char('X')) {
                const uint16_t handle = modulon->OpenRemoteFile(
                    QStringLiteral("\\\\__flash\\datasheets\\datasheet.lang"), 0, 0, 0);
                if (handle != 0) {
                    modulon->CloseRemoteFile(handle);
                    datasheets = FirmwareVersion{1, 0, 0, 0};
                }
            }
            // The marks 'B' and 'X' drive separate flags, so the extended boot loader leaves
            // mBootMode false.
            mBootMode = boot;
            mExtendedBootMode = usb.mark == QLatin1Char('X');
            append(14, FromWord(words[0]), usb.date, variant);
            append(15, FromWord(words[1]), QString(), variant);
            append(16, FromWord(words[2]), QString(), variant);
            append(17, datasheets, QString(), variant);
            break;
        }
        case 9:
            setBoot(boot);
            appendUsb(CompareWithText(v, QStringLiteral("2.0")) < 0 ? 11 : 25);
            break;
        case 10:
            setBoot(boot);
            appendUsb(18);
            break;
        case 11:
            setBoot(boot);
            appendUsb(20);
            break;
        case 12:
            // Only hardware variant 2 can be in boot mode here; on the others a 'B' mark is
            // disregarded.
            mBootMode = variant == 2 && boot;
            appendUsb(variant == 2 ? 42 : 22);
            break;
        case 13:
            setBoot(boot);
            appendUsb(10);
            break;
        case 14:
            mBootMode = variant == 2 && boot;
            // Variant 2 becomes component 43, variant 3 becomes 46 and the rest 28. Variants 2 and
            // 3 also get component 45, which has to come second because UpdateWithBleBridge takes
            // its bridge image from index 1.
            appendUsb(variant == 2 ? 43 : (variant == 3 ? 46 : 28));
            if (variant == 2 || variant == 3) {
                appendBleBridge();
            }
            break;
        case 15:
            setBoot(boot);
            appendUsb(32);
            break;
        case 16:
            setBoot(boot);
            appendUsb(35);
            break;
        case 17:
            setBoot(boot);
            appendUsb(41);
            break;
        case 32:
            setBoot(boot);
            appendUsb(variant == 2 ? 44 : 26);
            if (variant == 2) {
                appendBleBridge();
            }
            break;
        case 33:
            setBoot(boot);
            appendUsb(27);
            break;
        case 256:
            // The same rule as for product 2, with other ids: below major version 2 it is
            // component 0 and never in boot mode, from 2 on component 9.
            setBoot(v.major >= 2 && boot);
            appendUsb(v.major >= 2 ? 9 : 0);
            break;
        case 0xFFFF:
            setBoot(boot);
            appendUsb(29);
            break;
        // Adds nothing; a Bluetooth LE bridge has received its two components above.
        default:
            break;
        }
    }

    list.tunnelled = mUsbDriver != nullptr && mUsbDriver->GetConnectionType() == 2;
    // Filling the local list before it is published needs no lock, and readers do not meet
    // components that still lack a name or file.
    FillList(list);
    SetComponents(list);
    // Has to follow SetComponents: while done is false, the guard's destructor replaces the
    // published list with an empty one.
    clearUnlessDone.done = true;
    return true;
}

// The result tells whether the question could be settled, not whether the device is in its boot
// loader; read mBootMode for that. When the device does not answer, the flags keep their earlier
// values.
bool KorvoFirmwareDevice::DetectBootMode()
{
    if (mUsbDriver == nullptr) {
        return false;
    }
    // The vendor id alone settles it. Such a device fails the next test and returns without being
    // questioned.
    if (mUsbDriver->GetVendorId() == kRoamexLoaderVendor) {
        mBootMode = true;
    }
    if (!IsModulonWithFirmware(mUsbDriver)) {
        return true;
    }
    ModulonDriver modulon(false);
    modulon.SetUsbDriver(mUsbDriver);
    FirmwareVersion version;
    QString text;
    if (!ReadDeviceInfo(modulon, 0, version, &text)) {
        return false;
    }
    const bool boot = text.startsWith(QLatin1Char('B'));
    const int product = mUsbDriver->GetProductId();
    switch (product) {
    case 2:
    case 256:
        mBootMode = version.major >= 2 && boot;
        break;
    case 3:
        mBootMode = false;
        break;
    case 6:
        mBootMode = boot;
        mExtendedBootMode = text.startsWith(QLatin1Char('X'));
        break;
    case 9:
    case 10:
    case 11:
    case 13:
    case 15:
    case 16:
    case 17:
    case 32:
    case 33:
        mBootMode = boot;
        break;
    case 12:
    case 14:
        // The hardware generation is requested only for these two products, as only their answer
        // depends on it.
        mBootMode = modulon.ReadHardwareGeneration() == 2 && boot;
        break;
    default:
        // The range 1024 to 1279 spans 256 product ids. A product outside it that has no case
        // above keeps its flags unchanged.
        if ((product >= 1024 && product <= 1279) || product == 0xFFFF) {
            mBootMode = boot;
            // The bridge runs what the device information tells; keep its version current.
            QMutexLocker locker(&mLock);
            // Index 1 is the bridge because Identify puts the wireless entry first. A shorter
            // list, such as the empty one after a failed identification, is left alone.
            if (mComponents.components.size() >= 2) {
                mComponents.components[1].current = version;
            }
        }
        break;
    }
    return true;
}

void KorvoFirmwareDevice::FillFromCatalog()
{
    // Held for the whole refill, because FillList rewrites the shared components one field at a
    // time.
    QMutexLocker locker(&mLock);
    FillList(mComponents);
}

// Gives one line per component and a last line in boot mode; without either the text is empty. The
// formats receive name, major and minor in that order, and the date as a fourth value only when
// there is one.
QString KorvoFirmwareDevice::GetVersionText() const
{
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    const QString withDate = strings->GetInterfaceString(QStringLiteral("FWVersionFormat"));
    const QString withoutDate = strings->GetInterfaceString(QStringLiteral("FWVersionFormatNoDate"));
    QStringList lines;
    for (const FirmwareComponent& component : GetComponents().components) {
        const QString major = QString::number(component.current.major);
        const QString minor = QString::number(component.current.minor);
        // One pass of arg(): a name or date holding "%1" stays as it is.
        lines.append(component.date.isEmpty() ? withoutDate.arg(component.name, major, minor)
                                              : withDate.arg(component.name, major, minor, component.date));
    }
    if (mBootMode) {
        lines.append(strings->GetInterfaceString(QStringLiteral("BootMode")));
    }
    return lines.join(QLatin1Char('\n'));
}

// A sleeper that has been set replaces the blocking sleep entirely. The value must not be
// negative, since the cast to unsigned would turn it into a very long wait.
void KorvoFirmwareDevice::Wait(int milliseconds)
{
    if (mSleeper) {
        mSleeper(milliseconds);
    } else {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
}
