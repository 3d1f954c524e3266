#include "core/xml/XmlNumberFormatter.h"

#include "core/format/ZNumberFormatter.h"
#include "core/xml/XmlAttributes.h"

namespace {

const QString kOutputFormatMode = QStringLiteral("OutputFormatMode");
const QString kFixedDecimals = QStringLiteral("FixedDecimals");
const QString kSignificantFigures = QStringLiteral("SignificantFigures");
const QString kEngineeringNotation = QStringLiteral("EngineeringNotation");
const QString kRadedudoroNotation = QStringLiteral("RadedudoroNotation");
const QString kRangeLower = QStringLiteral("RangeLower");
const QString kRangeUpper = QStringLiteral("RangeUpper");
const QString kResolution = QStringLiteral("Resolution");
const QString kSNThresholdAllowed = QStringLiteral("SNThresholdAllowed");
const QString kSNLowerExponent = QStringLiteral("SNLowerExponent");
const QString kSNUpperExponent = QStringLiteral("SNUpperExponent");
const QString kZLThresholdAllowed = QStringLiteral("ZLThresholdAllowed");
const QString kZLLowerValue = QStringLiteral("ZLLowerValue");
const QString kZLUpperValue = QStringLiteral("ZLUpperValue");

// Reads the attributes in order; after the first one that fails, every further read fails too and
// applies nothing.
class OrderedReader
{
public:
    explicit OrderedReader(const QDomElement& element) : mElement(element) {}

    // The converted integer, or 0 (and the reader stopped) when it does not convert.
    bool Int(const QString& name, int& out)
    {
        if (!mOk) {
            return false;
        }
        int32_t value = 0;
        mOk = XmlTextToInt(mElement.attribute(name), value);
        out = mOk ? value : 0;
        return true;
    }
    bool Double(const QString& name, double& out)
    {
        if (!mOk) {
            return false;
        }
        mOk = XmlTextToDouble(mElement.attribute(name), out);
        return true;
    }
    bool Ok() const { return mOk; }

private:
    const QDomElement& mElement;
    bool mOk = true;
};

} // namespace

bool WriteNumberFormatter(QDomElement& element, const QString& name, const ZNumberFormatter& formatter)
{
    QDomElement target = CreateChildElement(element, name);
    if (target.isNull()) {
        return false;
    }
    double lower = 0;
    double upper = 0;
    formatter.GetRange(lower, upper);
    double zeroLower = 0;
    double zeroUpper = 0;
    formatter.GetZeroBand(zeroLower, zeroUpper);
    WriteIntAttribute(target, kOutputFormatMode, formatter.GetOutputFormatMode());
    WriteIntAttribute(target, kFixedDecimals, formatter.GetFixedDecimals());
    WriteIntAttribute(target, kSignificantFigures, formatter.GetSignificantFigures());
    WriteIntAttribute(target, kEngineeringNotation, formatter.GetEngineeringNotation());
    WriteIntAttribute(target, kRadedudoroNotation, formatter.GetRadedudoroNotation());
    WriteDoubleAttribute(target, kRangeLower, lower);
    WriteDoubleAttribute(target, kRangeUpper, upper);
    WriteDoubleAttribute(target, kResolution, formatter.GetResolution());
    WriteIntAttribute(target, kSNThresholdAllowed, formatter.GetSNThresholdAllowed() ? 1 : 0);
    WriteIntAttribute(target, kSNLowerExponent, formatter.GetSNLowerExponent());
    WriteIntAttribute(target, kSNUpperExponent, formatter.GetSNUpperExponent());
    WriteIntAttribute(target, kZLThresholdAllowed, formatter.GetZeroThresholdAllowed() ? 1 : 0);
    WriteDoubleAttribute(target, kZLLowerValue, zeroLower);
    WriteDoubleAttribute(target, kZLUpperValue, zeroUpper);
    return true;
}

bool ReadNumberFormatter(const QDomElement& element, const QString& name, ZNumberFormatter& formatter)
{
    if (name.isEmpty()) {
        return false;
    }
    const QDomElement source = element.firstChildElement(name);
    if (source.isNull()) {
        return false;
    }
    OrderedReader in(source);
    int i = 0;
    double d = 0;
    bool engineering = false;
    if (in.Int(kOutputFormatMode, i)) {
        // Engineering mode is not restored: it comes back as scientific with the engineering digits.
        engineering = i == ZNumberFormatter::kEngineering;
        formatter.SetOutputFormatMode(engineering ? int(ZNumberFormatter::kScientific) : i);
    }
    if (in.Int(kFixedDecimals, i)) {
        formatter.SetFixedDecimals(i);
    }
    if (in.Int(kSignificantFigures, i)) {
        formatter.SetSignificantFigures(i);
    }
    if (in.Int(kEngineeringNotation, i)) {
        formatter.SetEngineeringNotation(i);
    }
    if (in.Int(engineering ? kEngineeringNotation : kRadedudoroNotation, i)) {
        formatter.SetRadedudoroNotation(i);
    }
    if (in.Double(kRangeLower, d)) {
        formatter.SetRangeLower(d);
    }
    if (in.Double(kRangeUpper, d)) {
        formatter.SetRangeUpper(d);
    }
    if (in.Double(kResolution, d)) {
        formatter.SetResolution(d);
    }
    if (in.Int(kSNThresholdAllowed, i)) {
        formatter.SetSNThresholdAllowed(i != 0);
    }
    if (in.Int(kSNLowerExponent, i)) {
        formatter.SetSNLowerExponent(i);
    }
    if (in.Int(kSNUpperExponent, i)) {
        formatter.SetSNUpperExponent(i);
    }
    if (in.Int(kZLThresholdAllowed, i)) {
        formatter.SetZeroThresholdAllowed(i != 0);
    }
    if (in.Double(kZLLowerValue, d)) {
        formatter.SetZeroLowerValue(d);
    }
    if (in.Double(kZLUpperValue, d)) {
        formatter.SetZeroUpperValue(d);
    }
    return in.Ok();
}
