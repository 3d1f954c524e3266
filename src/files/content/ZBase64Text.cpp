#include "files/content/ZBase64Text.h"

namespace ZBase64Text {
namespace {
int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

QByteArray Decode(const char* text, size_t length, Stop stop)
{
    QByteArray out;
    out.reserve(static_cast<int>(length / 4 * 3 + 3));
    quint32 bits = 0;
    int count = 0;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const int value = Sextet(text[i]);
        if (value < 0) {
            if (stop == Stop::AtFirstForeign && !IsWhiteSpace(text[i])) {
                break;
            }
            continue;
        }
        bits = (bits << 6) | static_cast<quint32>(value);
        if (++count == 4) {
            out.append(static_cast<char>((bits >> 16) & 0xFF));
            out.append(static_cast<char>((bits >> 8) & 0xFF));
            out.append(static_cast<char>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out.append(static_cast<char>((bits >> 4) & 0xFF));
    } else if (count == 3) {
        out.append(static_cast<char>((bits >> 10) & 0xFF));
        out.append(static_cast<char>((bits >> 2) & 0xFF));
    }
    return out;
}

std::string EncodeInLines(const QByteArray& bytes)
{
    constexpr int kLine = 76;
    const QByteArray plain = bytes.toBase64();
    std::string out;
    out.reserve(static_cast<size_t>(plain.size() + plain.size() / kLine * 2));
    for (int at = 0; at < plain.size(); at += kLine) {
        const int take = std::min(kLine, plain.size() - at);
        out.append(plain.constData() + at, static_cast<size_t>(take));
        if (take == kLine) {
            out.append("\r\n");
        }
    }
    return out;
}

} // namespace ZBase64Text
