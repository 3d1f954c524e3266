#include "firmware/FirmwareCatalog.h"

#include "datasheets/ZHWResourceInfo.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <array>
#include <mutex>

namespace {

using Rows = std::array<FirmwareCatalogEntry, FirmwareCatalog::kRowCount>;

// Wired and USB products, then first- and second-generation wireless sensors (id = device kind, plus 256
// for the second generation). Only the datasheets ship a version before the list is read.
const Rows kInitialRows = {{
    {1, "Cordix.hex", "Cordix"},
    {2, "MfgProg.hex", "Cordix Mfg"},
    {3, "usb.jam", "Cordix CPLD"},
    {4, "Roamex.hex", "Roamex"},
    {5, "RoamexBoot.hex", "Roamex Bootloader"},
    {6, "roamcpld.jam", "Roamex CPLD"},
    {7, "Voltaro.S19", "Voltaro"},
    {8, "Cordix2.hex", "Cordix A"},
    {9, "Usb2Serial2.hex", "USB To Serial A"},
    {10, "TavikLinkAir.cyacd", "TavikLink Air"},
    {11, "TavikLink.hex", "Tavik Link"},
    {12, "tavik_link_fpga.stp", "Tavik Link"},
    {26, "Spectrometer.cyacd", "Spectrometer"},
    {44, "Spectrometer2.hex", "Spectrometer2"},
    {27, "Polarimeter.cyacd", "Polarimeter"},
    {13, "drxbootx.srec", "DRX Ext BootLoader"},
    {14, "drx.srec", "DRX Main"},
    {15, "drxFPGA.rbf", "DRX FPGA"},
    {16, "drxMSP430.srec", "DRX PowerMgr"},
    {17, "datasheets", "Datasheets", 0x10000},
    {18, "DFG.hex", "Function Generator"},
    {19, "DFG_top.stp", "Function Generator FPGA"},
    {20, "Breezor2.hex", "Breezor2"},
    {22, "KX900.hex", "KX900"},
    {42, "KX9002.hex", "KX900"},
    {28, "KX700.hex", "KX700"},
    {43, "KX7002.hex", "KX700"},
    {46, "KX7003.hex", "KX700"},
    {23, "Breezor2Bluetooth.dfu", "iWRAP4"},
    {24, "TavikLinkAirBluetooth.dfu", "iWRAP5"},
    {25, "TavikLink2.cyacd", "Tavik Link"},
    {29, "UsbBridge.hex", "Usb Bridge"},
    {40, "UsbBridge2.hex", "Usb Bridge"},
    {30, "FanCart.hex", "Fan Cart"},
    {33, "BallisticCart.hex", "Ballistic Cart"},
    {34, "VisualVector.hex", "Visual Vector"},
    {36, "RovanMotor.hex", "Rovan Motor"},
    {49, "TriggerDropper.hex", "Trigger Dropper"},
    {37, "Linefollower.hex", "Line Follower"},
    {38, "Greenhouse.hex", "Greenhouse"},
    {39, "RangeFinder.hex", "Range Finder"},
    {47, "ActuonVoltageSensor.hex", "Actuon Voltage Sensor"},
    {31, "AS7262.bin", "AS7262"},
    {32, "TavikYvq.cyacd", "Tavik Yvq"},
    {35, "TavikYvq2.cyacd", "Tavik Yvq2"},
    {41, "TavikYvq3.hex", "Tavik Yvq3"},
    {45, "BleBridge.hex", "Ble Bridge"},
    {48, "FuncGenNco.jam", "Ampryx FPGA"},
    {1024, "Breezor3.hex", "Breezor3"},
    {1037, "LightSource.hex", "Light Source"},
    {1029, "Rovan.hex", "Rovan"},
    {1047, "WirelessAccelAltimeter.hex", "Accel Altimeter"},
    {1051, "WirelessACDCModule.hex", "AC/DC Module"},
    {1067, "WirelessAirQuality.hex", "Air Quality"},
    {1040, "WirelessBloodPressure.hex", "Blood Pressure"},
    {1068, "WirelessCharge.hex", "Charge"},
    {1034, "WirelessCO2.hex", "CO2"},
    {1056, "WirelessBrixel.hex", "Brixel"},
    {1038, "WirelessColorimeter.hex", "Colorimeter"},
    {1066, "WirelessCO.hex", "CO"},
    {1033, "WirelessConductivity.hex", "Conductivity"},
    {1057, "WirelessActuon.hex", "Actuon"},
    {1032, "WirelessCurrent.hex", "Current"},
    {1035, "WirelessCurrentModule.hex", "Current Module"},
    {1050, "WirelessDiffraction.hex", "Diffraction"},
    {1043, "WirelessDropCounter.hex", "Drop Counter"},
    {1063, "WirelessEKG.hex", "EKG"},
    {1028, "WirelessForceAccel.hex", "Force"},
    {1059, "WirelessForcePlatform.hex", "Force Platform"},
    {1060, "WirelessForcePlatform.hex", "Force Platform 2D"},
    {1064, "WirelessGM.hex", "GM"},
    {1030, "WirelessLight.hex", "Light"},
    {1039, "WirelessLoadCell.hex", "Load Cell"},
    {1044, "WirelessMagField.hex", "Mag Field"},
    {1065, "WirelessMeltTemp.hex", "Melt Temp"},
    {1042, "WirelessMotion.hex", "Motion"},
    {1049, "WirelessO2.hex", "O2"},
    {1045, "WirelessOpticalDO.hex", "Optical DO"},
    {1026, "WirelessPH.hex", "pH"},
    {1062, "WirelessPolarimeter.hex", "Polarimeter"},
    {1061, "WirelessPowerMeter.hex", "Power Meter"},
    {1027, "WirelessPressure.hex", "Pressure"},
    {1041, "WirelessRotaryMotion.hex", "Rotary Motion"},
    {1048, "WirelessBeamlet.hex", "Beamlet"},
    {1055, "WirelessSoilMoisture.hex", "Soil Moisture"},
    {1052, "WirelessSound.hex", "Sound"},
    {1058, "WirelessSpirometer.hex", "Spirometer"},
    {1025, "WirelessTemp.hex", "Temp"},
    {1046, "WirelessTempLink.hex", "Temp Link"},
    {1031, "WirelessVoltage.hex", "Voltage"},
    {1036, "WirelessWeather.hex", "Weather"},
    {1280, "Breezor32.hex", "Breezor3"},
    {1285, "Rovan2.hex", "Rovan"},
    {1303, "WirelessAccelAltimeter2.hex", "Accel Altimeter"},
    {1307, "WirelessACDCModule2.hex", "AC/DC Module"},
    {1323, "WirelessAirQuality2.hex", "Air Quality"},
    {1331, "WirelessBarometer.hex", "Barometer"},
    {1296, "WirelessBloodPressure2.hex", "Blood Pressure2 "},
    {1324, "WirelessCharge2.hex", "Charge"},
    {1290, "WirelessCO22.hex", "CO2"},
    {1312, "WirelessBrixel2.hex", "Brixel"},
    {1289, "WirelessConductivity2.hex", "Conductivity"},
    {1327, "WirelessCondDisplay.hex", "Conductivity"},
    {1294, "WirelessColorimeter2.hex", "Colorimeter"},
    {1332, "WirelessColorimeter3.hex", "Colorimeter2"},
    {1288, "WirelessCurrent2.hex", "Current"},
    {1291, "WirelessCurrentModule2.hex", "Current Module"},
    {1306, "WirelessDiffraction2.hex", "Diffraction"},
    {1299, "WirelessDropCounter2.hex", "Drop Counter"},
    {1319, "WirelessEKG2.hex", "EKG"},
    {1328, "WirelessEthanol.hex", "Ethanol"},
    {1284, "WirelessForceAccel2.hex", "Force"},
    {1315, "WirelessForcePlatform2.hex", "Force Platform"},
    {1316, "WirelessForcePlatform2.hex", "Force Platform 2D"},
    {1320, "WirelessGM2.hex", "GM"},
    {1330, "WirelessHandDynamometer.hex", "Hand Dynamometer"},
    {1286, "WirelessLight2.hex", "Light"},
    {1309, "WirelessLightA2.hex", "LightA"},
    {1295, "WirelessLoadCell2.hex", "Load Cell"},
    {1300, "WirelessMagField2.hex", "Mag Field"},
    {1321, "WirelessMeltTemp2.hex", "Melt Temp"},
    {1298, "WirelessMotion2.hex", "Motion"},
    {1305, "WirelessO22.hex", "O2"},
    {1301, "WirelessOpticalDO2.hex", "Optical DO"},
    {1282, "WirelessPH2.hex", "pH"},
    {1325, "WirelessPHDisplay.hex", "pH Display"},
    {1318, "WirelessPolarimeter2.hex", "Polarimeter"},
    {1283, "WirelessPressure2.hex", "Pressure"},
    {1335, "WirelessPressureTemp.hex", "Pressure Temperature"},
    {1297, "WirelessRotaryMotion2.hex", "Rotary Motion"},
    {1304, "WirelessBeamlet2.hex", "Beamlet"},
    {1329, "WirelessAmpryx.hex", "Ampryx Supply"},
    {1333, "WirelessOhmeka.hex", "Voltage-Current"},
    {1311, "WirelessSoilMoisture2.hex", "Soil Moisture"},
    {1308, "WirelessSound2.hex", "Sound"},
    {1314, "WirelessSpirometer2.hex", "Spirometer"},
    {1281, "WirelessTemp2.hex", "Temp"},
    {1326, "WirelessTempDisplay.hex", "Temp"},
    {1302, "WirelessTempLink2.hex", "Temp Link"},
    {1334, "WirelessTypeK.hex", "Type K Thermocouple"},
    {1287, "WirelessVoltage2.hex", "Voltage"},
    {1292, "WirelessWeather2.hex", "Weather"},
}};

std::mutex gLock;
Rows gRows = kInitialRows;

// One read of at most 255 bytes, ending after a line feed when one comes first.
QList<QByteArray> SplitReads(const QByteArray& text)
{
    constexpr int kMaxRead = 255;
    QList<QByteArray> reads;
    int at = 0;
    while (at < text.size()) {
        int end = at;
        while (end < text.size() && end - at < kMaxRead) {
            if (text[end++] == '\n') {
                break;
            }
        }
        QByteArray read = text.mid(at, end - at);
        // What follows a zero byte is no part of the line.
        const int zero = read.indexOf('\0');
        if (zero >= 0) {
            read.truncate(zero);
        }
        reads.append(read);
        at = end;
    }
    return reads;
}

QStringList Tokens(const QByteArray& read)
{
    QString line = QString::fromLatin1(read);
    for (QChar& c : line) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            c = QLatin1Char(' ');
        }
    }
    const int hash = line.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        line.truncate(hash);
    }
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

int DecimalOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool IsOptionToken(const QString& token)
{
    return token.startsWith(QLatin1String("-opt-nochrome")) ||
           token.startsWith(QLatin1String("-opt-windows")) || token.startsWith(QLatin1String("-opt-all"));
}

void ApplyOption(const QString& token, FirmwareCatalogEntry& row)
{
    const int colon = token.indexOf(QLatin1Char(':'));
    int dash = -1;
    if (colon >= 0) {
        dash = token.indexOf(QLatin1Char('-'), colon);
    } else if (token.endsWith(QLatin1Char('-'))) {
        dash = token.size() - 1;
    }
    if (dash < 1) {
        row.optionalFrom = FirmwareCatalog::PackVersionToken(token);
        row.optionalTo = 0;
    } else {
        row.optionalFrom = FirmwareCatalog::PackVersionToken(token.left(dash));
        row.optionalTo = FirmwareCatalog::PackVersionToken(token.mid(dash + 1));
    }
}

// Fills the rows from the list's text; the caller holds the lock.
void ApplyVersionList(const QByteArray& text, Rows& rows)
{
    // The first read of each file name (lower case) with a version after it.
    QHash<QString, QStringList> firstLines;
    for (const QByteArray& read : SplitReads(text)) {
        const QStringList tokens = Tokens(read);
        if (tokens.size() >= 2) {
            const QString key = tokens.first().toLower();
            if (!firstLines.contains(key)) {
                firstLines.insert(key, tokens);
            }
        }
    }
    for (FirmwareCatalogEntry& row : rows) {
        const QString file = QString::fromLatin1(row.file);
        if (file.isEmpty()) {
            continue;
        }
        const auto line = firstLines.constFind(file.toLower());
        if (line == firstLines.constEnd()) {
            continue;
        }
        row.available = FirmwareCatalog::PackVersionToken(line->at(1));
        for (int i = 2; i < line->size(); ++i) {
            if (IsOptionToken(line->at(i))) {
                ApplyOption(line->at(i), row);
            }
        }
    }
}

int ComparePart(int32_t a, int32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int Compare(const FirmwareVersion& a, const FirmwareVersion& b)
{
    const int parts[] = {ComparePart(a.major, b.major), ComparePart(a.minor, b.minor),
                         ComparePart(a.third, b.third), ComparePart(a.fourth, b.fourth)};
    for (int part : parts) {
        if (part != 0) {
            return part;
        }
    }
    return 0;
}

bool IsZeroRange(const FirmwareVersion& v)
{
    return v.major == 0 && v.minor == 0;
}

} // namespace

void FirmwareCatalog::ReadVersionList()
{
    ReadVersionListFromFolder(ZHWResourceInfo::GetInstance()->GetFirmwareFolder());
}

void FirmwareCatalog::ReadVersionListFromFolder(const QString& folder)
{
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (gRows[0].available != 0) {
            return;
        }
    }
    QFile file(folder + QStringLiteral("versions.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    if (file.size() > kMaxVersionListBytes) {
        qWarning().noquote() << QStringLiteral(
                                    "Firmware version list %1 of %2 bytes is larger than %3 bytes; not read")
                                    .arg(file.fileName())
                                    .arg(file.size())
                                    .arg(kMaxVersionListBytes);
        return;
    }
    ReadVersionListFromText(file.read(kMaxVersionListBytes));
}

void FirmwareCatalog::ReadVersionListFromText(const QByteArray& text)
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gRows[0].available != 0) {
        return;
    }
    ApplyVersionList(text, gRows);
}

void FirmwareCatalog::Reset()
{
    std::lock_guard<std::mutex> lock(gLock);
    gRows = kInitialRows;
}

std::optional<FirmwareCatalogEntry> FirmwareCatalog::FindCatalogEntry(int32_t id)
{
    std::lock_guard<std::mutex> lock(gLock);
    for (const FirmwareCatalogEntry& row : gRows) {
        if (row.id == id) {
            return row;
        }
    }
    return std::nullopt;
}

FirmwareCatalogEntry FirmwareCatalog::RowAt(int index)
{
    std::lock_guard<std::mutex> lock(gLock);
    return index >= 0 && index < kRowCount ? gRows[size_t(index)] : FirmwareCatalogEntry{};
}

uint32_t FirmwareCatalog::PackVersionToken(const QString& token)
{
    QString text = token;
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        text = text.mid(colon + 1);
    }
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        return uint32_t(DecimalOrZero(text.left(dot))) * 65536u | uint32_t(DecimalOrZero(text.mid(dot + 1)));
    }
    return uint32_t(DecimalOrZero(text)) * 65536u;
}

FirmwareVersion FirmwareCatalog::Unpack(uint32_t packed)
{
    FirmwareVersion version;
    version.major = int16_t(uint16_t(packed >> 16));
    version.minor = int32_t(packed & 0xFFFFu);
    return version;
}

bool IsVersionEqual(const FirmwareVersion& a, const FirmwareVersion& b)
{
    return Compare(a, b) == 0;
}

bool IsVersionOlder(const FirmwareVersion& a, const FirmwareVersion& b)
{
    return Compare(a, b) < 0;
}

bool IsVersionNewer(const FirmwareVersion& a, const FirmwareVersion& b)
{
    return Compare(a, b) > 0;
}

bool IsVersionNotOlder(const FirmwareVersion& a, const FirmwareVersion& b)
{
    return Compare(a, b) >= 0;
}

bool IsVersionNotNewer(const FirmwareVersion& a, const FirmwareVersion& b)
{
    return Compare(a, b) <= 0;
}

int CompareWithText(const FirmwareVersion& version, const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    int32_t parts[4] = {};
    for (int i = 0; i < 4 && i < pieces.size(); ++i) {
        parts[i] = DecimalOrZero(pieces[i]);
    }
    return Compare(version, FirmwareVersion{parts[0], parts[1], parts[2], parts[3]});
}

bool IsOptional(const FirmwareComponent& component)
{
    if (IsZeroRange(component.optionalFrom)) {
        return false;
    }
    return IsVersionNotOlder(component.current, component.optionalFrom) &&
           (IsZeroRange(component.optionalTo) || IsVersionNotNewer(component.current, component.optionalTo));
}

bool IsUpdateDue(const FirmwareComponent& component)
{
    return IsVersionOlder(component.current, component.available) && !IsOptional(component);
}

QString NormaliseFirmwareDate(const QString& text)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QString result;
    for (const char* month : kMonths) {
        const int at = text.indexOf(QLatin1String(month));
        if (at >= 0) {
            result = text.mid(at);
            break;
        }
    }
    if (result.isEmpty()) {
        return result;
    }
    const int e = result.indexOf(QLatin1String("20"));
    if (result.size() > 3 && result[3] >= QLatin1Char('0') && result[3] <= QLatin1Char('9') &&
        (e == 4 || e == 5)) {
        // A short text gets its marks at the end rather than padding.
        const auto insertAt = [&result](int position, QChar mark) {
            result.insert(std::min(position, int(result.size())), mark);
        };
        insertAt(3, QLatin1Char(' '));
        insertAt(e + 1, QLatin1Char(' '));
        insertAt(e + 6, QLatin1Char(' '));
        insertAt(e + 9, QLatin1Char(':'));
        insertAt(e + 12, QLatin1Char(':'));
        if (e == 5) {
            result.append(QLatin1Char('0'));
        }
    }
    return result;
}
