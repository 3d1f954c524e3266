// Feeds arbitrary bytes to the raw sensor datasheet reader. What it accepts must convert into the
// database form, write back as bytes that read again, and (for plain ASCII texts) give the same XML.
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/RawSensorDatasheet.h"

#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool IsAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) {
            return false;
        }
    }
    return true;
}

// Texts that pass unchanged through the 8-bit form (written as Latin-1, read as UTF-8).
bool HasOnlyAsciiTexts(const RawSensorDatasheet& sheet)
{
    if (!IsAscii(sheet.mName) || !IsAscii(sheet.mModel)) {
        return false;
    }
    for (const auto& m : sheet.mMeasurements) {
        if (!IsAscii(m->mName) || !IsAscii(m->mUnits) || !IsAscii(m->mMacro.mText)) {
            return false;
        }
    }
    return true;
}

QString DatabaseForm(const RawSensorDatasheet& sheet)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    document.appendChild(element);
    Check(sheet.WriteXml(element));
    return document.toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(Quiet);
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    RawSensorDatasheet sheet;
    if (!sheet.ReadFromBytes(bytes)) {
        Check(sheet.mErrorCode != kDatasheetOk);
        return 0;
    }
    Check(sheet.mMeasurements.size() <= static_cast<size_t>(RawSensorDatasheet::kMaxMeasurements));
    for (const auto& m : sheet.mMeasurements) {
        Check(m->mMacro.mInputs.size() <= RawMeasurementMacro::kMaxInputs);
        // As many parameters as the macro's bytes hold: never more than the input has bytes.
        Check(m->mMacro.mParameters.size() <= size);
    }

    QDomDocument document;
    QDomElement converted = document.createElement(QStringLiteral("Sensor"));
    Check(
        ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(QStringLiteral("fuzz.sds"), bytes, converted));

    const QString first = DatabaseForm(sheet);
    QByteArray written;
    if (!sheet.WriteToBytes(written)) {
        // Only a datasheet that outgrows the working buffer or a macro body of more than 255 bytes.
        Check(sheet.mErrorCode == kDatasheetRecordFailed);
        return 0;
    }
    RawSensorDatasheet again;
    Check(again.ReadFromBytes(written));
    if (HasOnlyAsciiTexts(sheet)) {
        Check(DatabaseForm(again) == first);
    }
    return 0;
}
