#include "core/ids/ZDataSymbol.h"

#include "core/xml/XmlAttributes.h"

#include <QDebug>
#include <QList>

#include <mutex>

namespace {

constexpr int kLastShape = 8;
constexpr int kShapeRestart = 9;

const QString kShapeAttribute = QStringLiteral("Shape");
const QString kColorAttribute = QStringLiteral("RGBColor");
const QString kColorElement = QStringLiteral("Color");

// The palette and the rotating default are the process's: data sets of every thread take their
// symbols from them. Recursive, as the rotating default is made by a constructor that takes it too.
std::recursive_mutex& DefaultsMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

QList<ZColor>& Palette()
{
    static QList<ZColor> palette;
    return palette;
}

// Its shape is the shape counter, its palette index the palette counter, its colour the last one
// handed out.
ZDataSymbol& RotatingDefault()
{
    static ZDataSymbol symbol;
    return symbol;
}

// A colour channel 0..255 of a "Color" element; a missing one reads as 0.
bool ReadChannel(const QDomElement& element, const char* name, uint32_t& out)
{
    const QString text = element.attribute(QLatin1String(name));
    if (text.isEmpty()) {
        out = 0;
        return true;
    }
    return XmlTextToUInt(text, out) && out <= 255;
}

} // namespace

ZDataSymbol::ZDataSymbol()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    QList<ZColor>& palette = Palette();
    if (palette.isEmpty()) {
        palette = {ZColor(0xFF0000), ZColor(0x00FF00), ZColor(0x0000FF),
                   ZColor(0x00FFFF), ZColor(0xFF00FF), ZColor(0xFFFF00)};
    }
    mPaletteIndex = palette.size() - 1;
    mColor = palette.at(mPaletteIndex);
}

void ZDataSymbol::SetColor(ZColor color)
{
    if (color != mColor) {
        mColor = color;
        mPaletteIndex = -1;
    }
}

void ZDataSymbol::SetShape(int shape)
{
    if (shape != mShape) {
        mShape = shape;
        mPaletteIndex = -1;
    }
}

bool ZDataSymbol::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(kShapeAttribute, QString::number(mShape));
    element.setAttribute(kColorAttribute, QString::number(mColor.GetValue()));
    return true;
}

bool ZDataSymbol::Open(const QDomElement& element)
{
    int shape = 0;
    if (ReadIntAttribute(element, kShapeAttribute, shape)) {
        mShape = shape;
    }
    const QDomElement channels = element.firstChildElement(kColorElement);
    if (!channels.isNull()) {
        uint32_t a = 0;
        uint32_t r = 0;
        uint32_t g = 0;
        uint32_t b = 0;
        if (ReadChannel(channels, "A", a) && ReadChannel(channels, "R", r) && ReadChannel(channels, "G", g) &&
            ReadChannel(channels, "B", b)) {
            mColor = ZColor((a << 24) | (r << 16) | (g << 8) | b);
            return true;
        }
        qDebug() << "ZDataSymbol: colour channels out of range, ignored";
    }
    const QString text = element.attribute(kColorAttribute);
    uint32_t argb = 0;
    if (!text.isEmpty()) {
        if (XmlTextToUInt(text, argb)) {
            mColor = ZColor(argb);
        } else {
            qDebug() << "ZDataSymbol: colour" << text << "unreadable, kept";
        }
    }
    return true;
}

void ZDataSymbol::ForgetDefaults()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    Palette().clear();
    RotatingDefault() = ZDataSymbol();
}

int ZDataSymbol::NextDefaultShape()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    int& shape = RotatingDefault().mShape;
    shape = shape >= kLastShape ? 0 : shape + 1;
    return shape;
}

ZColor ZDataSymbol::NextDefaultColor()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    const QList<ZColor>& palette = Palette();
    int& index = RotatingDefault().mPaletteIndex;
    index = index + 1 >= palette.size() ? 0 : index + 1;
    RotatingDefault().mColor = palette.at(index);
    return palette.at(index);
}

ZDataSymbol ZDataSymbol::CreateNextDefault()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    NextDefaultShape();
    NextDefaultColor();
    return RotatingDefault();
}

int ZDataSymbol::ResetDefaultPalette()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    // Made first: were it made after the new palette, its construction would see that palette.
    RotatingDefault();
    Palette() = {
        0xFF7F00FF, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF, 0xFFFF00FF, 0xFFFF7F00, 0xFFC84242,
        0xFF4242C8, 0xFF42C842, 0xFFC842C8, 0xFF42C8C8, 0xFFC88542, 0xFF4285C8, 0xFFC84285, 0xFF42C885,
        0xFF8542C8, 0xFF85C842, 0xFFC80000, 0xFF0000C8, 0xFF00C800, 0xFFC800C8, 0xFF00C8C8, 0xFFC86400,
        0xFF0064C8, 0xFFC80064, 0xFF00C864, 0xFF6400C8, 0xFF64C800, 0xFFB43C3C, 0xFF3C3CB4, 0xFF3CB43C,
        0xFFB43CB4, 0xFF3CB4B4, 0xFFB4783C, 0xFF3C78B4, 0xFFB43C78, 0xFF3CB478, 0xFF783CB4, 0xFF78B43C,
        0xFFB40000, 0xFF0000B4, 0xFF00B400, 0xFFB400B4, 0xFF00B4B4, 0xFFB45A00, 0xFF005AB4, 0xFFB4005A,
        0xFF00B45A, 0xFF5A00B4, 0xFF5AB400,
    };
    RotatingDefault().mPaletteIndex = Palette().size() - 1;
    RotatingDefault().mShape = kShapeRestart;
    return RotatingDefault().mPaletteIndex;
}

int ZDataSymbol::ResetDefaultCounters()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    RotatingDefault().mShape = kShapeRestart;
    RotatingDefault().mPaletteIndex = Palette().size() - 1;
    return RotatingDefault().mPaletteIndex;
}

const ZDataSymbol& ZDataSymbol::GetMeasurementDefaultSymbol()
{
    const std::lock_guard<std::recursive_mutex> guard(DefaultsMutex());
    // Made after the rotating symbol, as at start-up, so both see the same palette.
    RotatingDefault();
    static const ZDataSymbol symbol;
    return symbol;
}
