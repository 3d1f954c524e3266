#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// Translates the Korvocode assembly text of an Actuon program into the bytes of its stack machine:
// one pass over the lines that emits opcodes, operands, variables and strings and records where a
// symbol's address goes, then a second step that writes those 16-bit addresses. The first error ends
// the assembly. A string longer than 255 characters or a program longer than 65535 bytes does not
// fit the device's length fields, so it is an error rather than a cut-down upload.
class KorvocodeAssembler
{
public:
    static constexpr int kMaxStringLength = 255;
    static constexpr int kMaxCodeSize = 65535;

    // True with the finished code, false with the error text set.
    bool Assemble(const QString& source);
    const QByteArray& GetCode() const { return mCode; }
    const QString& GetErrorText() const { return mErrorText; }

private:
    bool AssembleLine(const QString& line, int number);
    bool ResolveReferences();
    void ReportError(const QString& text, int number, const QString& message);

    QByteArray mCode;
    std::map<QString, int32_t> mSymbols;
    std::vector<std::pair<QString, int32_t>> mReferences;
    QString mErrorText;
};
