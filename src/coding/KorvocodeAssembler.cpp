#include "coding/KorvocodeAssembler.h"

#include "core/util/LogHexDump.h"

#include <QDebug>
#include <QStringList>
#include <QVector>

#include <cstring>

namespace {

enum class Operand
{
    None,
    Reference,         // 2 bytes, the address of a symbol
    Float,             // 4 bytes, IEEE 754 single precision
    Byte,              // 1 byte
    Word,              // 2 bytes
    ReferenceAndLinks, // a reference, then a link count byte
    WordAndLinks       // a word, then a link count byte
};

struct Opcode
{
    const char* name;
    uint8_t code;
    Operand operand;
};

// Codes 7, 31, 38 and 39 are not assigned on the device.
constexpr Opcode kOpcodes[] = {
    {"nop", 0, Operand::None},
    {"add", 1, Operand::None},
    {"sub", 2, Operand::None},
    {"mul", 3, Operand::None},
    {"div", 4, Operand::None},
    {"mod", 5, Operand::None},
    {"pow", 6, Operand::None},
    {"randi", 8, Operand::None},
    {"limit", 9, Operand::None},
    {"neg", 10, Operand::None},
    {"sqrt", 11, Operand::None},
    {"log", 12, Operand::None},
    {"ln", 13, Operand::None},
    {"exp", 14, Operand::None},
    {"pow10", 15, Operand::None},
    {"sin", 16, Operand::None},
    {"cos", 17, Operand::None},
    {"tan", 18, Operand::None},
    {"asin", 19, Operand::None},
    {"acos", 20, Operand::None},
    {"atan", 21, Operand::None},
    {"abs", 22, Operand::None},
    {"sign", 23, Operand::None},
    {"round", 24, Operand::None},
    {"rndup", 25, Operand::None},
    {"rnddn", 26, Operand::None},
    {"rand", 27, Operand::None},
    {"and", 28, Operand::None},
    {"or", 29, Operand::None},
    {"not", 30, Operand::None},
    {"iseq", 32, Operand::None},
    {"isne", 33, Operand::None},
    {"islt", 34, Operand::None},
    {"isgt", 35, Operand::None},
    {"isle", 36, Operand::None},
    {"isge", 37, Operand::None},
    {"push", 40, Operand::Reference},
    {"pushi", 41, Operand::Float},
    {"pushf", 42, Operand::Byte},
    {"pusht", 43, Operand::None},
    {"pop", 44, Operand::Reference},
    {"popt", 45, Operand::None},
    {"dup", 46, Operand::None},
    {"ldsp", 47, Operand::Word},
    {"jmp", 48, Operand::Reference},
    {"jmpt", 49, Operand::Reference},
    {"jmpf", 50, Operand::Reference},
    {"pusha", 51, Operand::Reference},
    {"popf", 52, Operand::Byte},
    {"call", 53, Operand::ReferenceAndLinks},
    {"callx", 54, Operand::WordAndLinks},
    {"ret", 55, Operand::None},
    {"exit", 56, Operand::None},
};

const Opcode* FindOpcode(const QString& name)
{
    for (const Opcode& opcode : kOpcodes) {
        if (name == QLatin1String(opcode.name)) {
            return &opcode;
        }
    }
    return nullptr;
}

// Spaces separate tokens; a quoted text is one last token with its quotes (an unclosed one gives '').
QStringList Tokenize(const QString& line)
{
    QStringList tokens;
    if (line.isEmpty()) {
        return tokens;
    }
    QString current(line.at(0));
    for (int i = 1; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char(' ')) {
            if (!current.isEmpty()) {
                tokens << current;
                current.clear();
            }
        } else if (c == QLatin1Char('\'')) {
            const int close = line.indexOf(QLatin1Char('\''), i + 1);
            tokens << (close < 0 ? QStringLiteral("''") : line.mid(i, close - i + 1));
            return tokens;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) {
        tokens << current;
    }
    return tokens;
}

int64_t Integer(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

void AppendByte(QByteArray& code, int64_t value)
{
    code.append(static_cast<char>(value & 0xFF));
}

void AppendWord(QByteArray& code, int64_t value)
{
    AppendByte(code, value);
    AppendByte(code, value >> 8);
}

} // namespace

bool KorvocodeAssembler::Assemble(const QString& source)
{
    mErrorText.clear();
    mCode.clear();
    mSymbols.clear();
    mReferences.clear();

    const QVector<QStringRef> lines = source.splitRef(QLatin1Char('\n'));
    for (int number = 0; number < lines.size(); ++number) {
        if (!AssembleLine(lines[number].toString(), number)) {
            return false;
        }
    }
    if (!ResolveReferences()) {
        return false;
    }
    LogHexDump(mCode.constData(), static_cast<std::size_t>(mCode.size()));
    return true;
}

bool KorvocodeAssembler::AssembleLine(const QString& raw, int number)
{
    if (raw.contains(QLatin1String("//!"))) {
        ReportError(raw.trimmed(), number, QString());
        return false;
    }
    const int comment = raw.indexOf(QLatin1String("//"));
    const QString line = (comment < 0 ? raw : raw.left(comment)).trimmed();
    if (line.isEmpty()) {
        return true;
    }
    qDebug().noquote() << QString::asprintf("%04x:   ", mCode.size()) + line;

    const QStringList tokens = Tokenize(line);
    if (tokens.isEmpty()) {
        return true;
    }
    const QString& first = tokens.at(0);
    const QChar kind = first.at(0);
    const int32_t address = mCode.size();
    if (kind == QLatin1Char(':')) {
        mSymbols[first.mid(1)] = address;
        return true;
    }
    if (kind == QLatin1Char('#')) {
        mSymbols[first.mid(1)] = address;
        mCode.append(4, '\0');
    } else if (kind == QLatin1Char('$') && tokens.size() >= 2 && tokens.at(1).size() >= 2) {
        const QString text = tokens.at(1).mid(1, tokens.at(1).size() - 2);
        if (text.size() > kMaxStringLength) {
            ReportError(line, number, QStringLiteral("String longer than 255 characters"));
            return false;
        }
        mSymbols[first.mid(1)] = address;
        AppendByte(mCode, text.size());
        mCode.append(text.toLatin1());
    } else {
        const Opcode* opcode = FindOpcode(first);
        if (opcode == nullptr) {
            ReportError(line, number, QStringLiteral("Unrecognized opcode "));
            return false;
        }
        const Operand operand = opcode->operand;
        const bool isReference = operand == Operand::Reference || operand == Operand::ReferenceAndLinks;
        const bool hasLinks = operand == Operand::ReferenceAndLinks || operand == Operand::WordAndLinks;
        // Both operands are checked before anything of the line is emitted.
        if (operand != Operand::None && tokens.size() < 2) {
            ReportError(line, number,
                        isReference ? QStringLiteral("Missing reference")
                                    : QStringLiteral("Missing immediate"));
            return false;
        }
        if (hasLinks && tokens.size() < 3) {
            ReportError(line, number, QStringLiteral("Missing link count"));
            return false;
        }
        AppendByte(mCode, opcode->code);
        switch (operand) {
        case Operand::None:
            break;
        case Operand::Reference:
        case Operand::ReferenceAndLinks:
            mReferences.emplace_back(tokens.at(1), mCode.size());
            AppendWord(mCode, 0);
            break;
        case Operand::Float: {
            bool ok = false;
            float value = tokens.at(1).toFloat(&ok);
            if (!ok) {
                value = 0.0F;
            }
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            AppendWord(mCode, bits & 0xFFFF);
            AppendWord(mCode, bits >> 16);
            break;
        }
        case Operand::Byte:
            AppendByte(mCode, Integer(tokens.at(1)));
            break;
        case Operand::Word:
        case Operand::WordAndLinks:
            AppendWord(mCode, Integer(tokens.at(1)));
            break;
        }
        if (hasLinks) {
            AppendByte(mCode, Integer(tokens.at(2)));
        }
    }
    // The upload header holds the code length in 16 bits, and addresses are 16 bits wide.
    if (mCode.size() > kMaxCodeSize) {
        ReportError(line, number, QStringLiteral("Program longer than 65535 bytes"));
        return false;
    }
    return true;
}

bool KorvocodeAssembler::ResolveReferences()
{
    for (const auto& reference : mReferences) {
        const auto symbol = mSymbols.find(reference.first);
        if (symbol == mSymbols.end()) {
            ReportError(reference.first, reference.second, QStringLiteral("Unresolved reference"));
            return false;
        }
        if (reference.second > mCode.size() - 2) {
            ReportError(reference.first, reference.second, QStringLiteral("Bad code reference"));
            return false;
        }
        const int32_t value = symbol->second;
        mCode[reference.second] = static_cast<char>(value & 0xFF);
        mCode[reference.second + 1] = static_cast<char>((value >> 8) & 0xFF);
        qDebug().noquote() << QString::asprintf("Resolved reference %s @addr %04x to 0x%04x",
                                                qUtf8Printable(reference.first), reference.second,
                                                value & 0xFFFF);
    }
    return true;
}

void KorvocodeAssembler::ReportError(const QString& text, int number, const QString& message)
{
    const QString entry = QStringLiteral("%1(%2): %3").arg(text, QString::number(number), message);
    qDebug().noquote() << entry;
    mErrorText += entry + QLatin1Char('\n');
}
