/*
 * Checks the shipped udev rule against the device ids the program opens. The rule text is parsed
 * into one record per rule line, the ids from OpenedDeviceIds are looked up in those records, and
 * an id that no line grants comes back as text, so an empty list means full coverage. A second
 * test edits the rule text and expects exactly the id that the edit uncovers, which proves that
 * the lookup can fail. The last test ties the serial adapters' ids to what SerialHardwareId
 * writes.
 */
#include "drivers/api/OpenedDeviceIds.h"
#include "platform/serial/LinuxSerialPorts.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One line of the rule: its match keys with their alternatives ("6001|6015"), and what it assigns.
struct UdevRuleLine
{
    // Stays null when the line has no SUBSYSTEM== key; such a line then matches neither "usb" nor
    // "tty" and grants nothing.
    QString subsystem;
    QStringList vendors;
    QStringList products; // empty: any product
    bool uaccess = false;
};

std::vector<UdevRuleLine> ReadUdevRule(const QString& text)
{
    // Splits a line into key, operator and value: ATTRS{idProduct}=="6001|6015" gives
    // ATTRS{idProduct}, == and 6001|6015. A pair written with != or with spaces around the
    // operator does not match and is passed over.
    static const QRegularExpression kPair(
        QStringLiteral("([A-Za-z_]+(?:\\{[A-Za-z_]+\\})?)(==|\\+=|=)\"([^\"]*)\""));
    std::vector<UdevRuleLine> lines;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        UdevRuleLine rule;
        auto pairs = kPair.globalMatch(line);
        while (pairs.hasNext()) {
            const QRegularExpressionMatch pair = pairs.next();
            const QString key = pair.captured(1);
            const QString op = pair.captured(2);
            const QString value = pair.captured(3);
            if (key == QLatin1String("SUBSYSTEM") && op == QLatin1String("==")) {
                rule.subsystem = value;
            } else if ((key == QLatin1String("ATTR{idVendor}") || key == QLatin1String("ATTRS{idVendor}")) &&
                       op == QLatin1String("==")) {
                rule.vendors = value.split(QLatin1Char('|'));
            } else if ((key == QLatin1String("ATTR{idProduct}") ||
                        key == QLatin1String("ATTRS{idProduct}")) &&
                       op == QLatin1String("==")) {
                rule.products = value.split(QLatin1Char('|'));
            } else if (key == QLatin1String("TAG") && op == QLatin1String("+=") &&
                       value == QLatin1String("uaccess")) {
                rule.uaccess = true;
            }
        }
        // A line with none of the known keys is kept as well; without the uaccess tag it covers
        // nothing.
        lines.push_back(rule);
    }
    return lines;
}

QString UdevHex(uint16_t id)
{
    // Four lowercase digits with leading zeros, as 0x403 becomes "0403". The lookup compares text
    // exactly, so the rule has to spell its ids the same way.
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// Whether a line of that subsystem gives the seat's user the device; product 0 asks for any product.
bool UdevCovers(const std::vector<UdevRuleLine>& rule, const QString& subsystem, uint16_t vendor, int product)
{
    for (const UdevRuleLine& line : rule) {
        // One line has to meet all three conditions by itself; a tag on one line does not help a
        // vendor named on another.
        if (line.subsystem != subsystem || !line.uaccess || !line.vendors.contains(UdevHex(vendor))) {
            continue;
        }
        // A negative product stands for a vendor whose devices are opened whatever their product.
        // A line that lists products cannot cover that, because it leaves the other products
        // without access.
        if (line.products.isEmpty() || (product >= 0 && line.products.contains(UdevHex(uint16_t(product))))) {
            return true;
        }
    }
    return false;
}

// What the rule lacks of the ids the program opens, one entry per device id.
QStringList UdevMissing(const std::vector<UdevRuleLine>& rule)
{
    QStringList missing;
    for (const uint16_t vendor : OpenedDeviceIds::kDirectUsbVendors) {
        if (!UdevCovers(rule, QStringLiteral("usb"), vendor, -1)) {
            missing.append(QStringLiteral("usb ") + UdevHex(vendor));
        }
    }
    for (const OpenedDeviceIds::UsbProduct& bare : OpenedDeviceIds::kBareControllers) {
        if (!UdevCovers(rule, QStringLiteral("usb"), bare.vendor, bare.product)) {
            missing.append(QStringLiteral("usb ") + UdevHex(bare.vendor) + QLatin1Char(':') +
                           UdevHex(bare.product));
        }
    }
    // Copied into a vector so that the dongle's adapter can join the balances' adapters in one
    // loop.
    std::vector<OpenedDeviceIds::SerialAdapter> adapters(std::begin(OpenedDeviceIds::kBalanceAdapters),
                                                         std::end(OpenedDeviceIds::kBalanceAdapters));
    adapters.push_back(OpenedDeviceIds::kDongleAdapter);
    for (const OpenedDeviceIds::SerialAdapter& adapter : adapters) {
        if (!UdevCovers(rule, QStringLiteral("tty"), adapter.vendor, adapter.product)) {
            missing.append(QStringLiteral("tty ") + UdevHex(adapter.vendor) + QLatin1Char(':') +
                           UdevHex(adapter.product));
        }
    }
    return missing;
}

QString ShippedUdevRule()
{
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/udev/70-lumora.rules"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The "no permission" hints send the user to the shipped rule: it has to cover every device the scans
// open, read from the ids the scans themselves match.
TEST(UdevRule, TheShippedRuleCoversEveryDeviceTheProgramOpens)
{
    const QString text = ShippedUdevRule();
    // An unreadable file gives an empty string. Stopping here names that cause instead of listing
    // the ids as missing.
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(UdevMissing(ReadUdevRule(text)), QStringList());
}

// The check itself sees a missing id: the same rule without one line, or with a product cut.
TEST(UdevRule, ARuleLackingADeviceTheProgramOpensIsCaught)
{
    const struct
    {
        const char* from;
        const char* to;
        // The one entry UdevMissing must return after the edit. The last case keeps both ids and
        // cuts just the uaccess tag, so a line that matches without granting is caught too.
        const char* missing;
    } cases[] = {
        {"ATTR{idVendor}==\"2457\"", "ATTR{idVendor}==\"2456\"", "usb 2457"},
        {"ATTRS{idProduct}==\"6001|6015\"", "ATTRS{idProduct}==\"6001\"", "tty 0403:6015"},
        {"ATTR{idProduct}==\"2131\"", "ATTR{idProduct}==\"2130\"", "usb 0547:2131"},
        {"ATTRS{idVendor}==\"2458\", ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"",
         "ATTRS{idVendor}==\"2458\", ATTRS{idProduct}==\"0001\"", "tty 2458:0001"},
    };
    const QString text = ShippedUdevRule();
    for (const auto& c : cases) {
        QString changed = text;
        // If the rule is reworded, the replacement would change nothing and the case would test
        // the unedited text; this stops it first.
        ASSERT_TRUE(changed.contains(QLatin1String(c.from))) << c.from;
        changed.replace(QLatin1String(c.from), QLatin1String(c.to));
        EXPECT_EQ(UdevMissing(ReadUdevRule(changed)), QStringList{QLatin1String(c.missing)}) << c.from;
    }
}

// The port list writes each adapter's hardware id so that the scan's own match finds it.
TEST(UdevRule, EachAdaptersHardwareIdIsTheOneThePortListWrites)
{
    std::vector<OpenedDeviceIds::SerialAdapter> adapters(std::begin(OpenedDeviceIds::kBalanceAdapters),
                                                         std::end(OpenedDeviceIds::kBalanceAdapters));
    adapters.push_back(OpenedDeviceIds::kDongleAdapter);
    for (const OpenedDeviceIds::SerialAdapter& adapter : adapters) {
        EXPECT_TRUE(SerialHardwareId(true, adapter.vendor, adapter.product)
                        .contains(QLatin1String(adapter.hardwareId)))
            << adapter.hardwareId;
    }
}

} // namespace
