#pragma once

#include "core/util/ZColor.h"
#include "core/xml/ISavable.h"

// The plot appearance of a data set or run: marker shape, size and colour. New data sets take the next
// symbol of a rotating default sequence so that successive runs differ in shape and colour.
class ZDataSymbol : public ISavable
{
public:
    // Shape 6, size 64, the last colour of the default palette (filled with six colours when empty).
    ZDataSymbol();
    ZDataSymbol(const ZDataSymbol&) = default;
    ZDataSymbol& operator=(const ZDataSymbol&) = default;

    // Shapes or colours differ; size and palette index do not count.
    bool operator!=(const ZDataSymbol& other) const
    {
        return mShape != other.mShape || mColor != other.mColor;
    }
    bool operator==(const ZDataSymbol& other) const { return !(*this != other); }

    // A change of colour or shape makes the symbol hand-set (palette index −1).
    void SetColor(ZColor color);
    void SetShape(int shape);
    ZColor GetColor() const { return mColor; }
    int GetShape() const { return mShape; }
    int GetSize() const { return mSize; }
    int GetPaletteIndex() const { return mPaletteIndex; }
    ZColor GetSecondColor() const { return mSecondColor; }

    // "Shape" and "RGBColor" (the colour as an unsigned decimal).
    bool Save(QDomElement& element) override;
    // "Shape" when present; the colour from a "Color" child (A, R, G, B) or else "RGBColor", when present.
    bool Open(const QDomElement& element) override;

    // The rotating default sequence: shapes 0 to 8, colours through the default palette.
    static int NextDefaultShape();
    static ZColor NextDefaultColor();
    static ZDataSymbol CreateNextDefault();
    // The 51-colour palette; the next default symbol is then shape 0 in its first colour. Returns 50.
    static int ResetDefaultPalette();
    // Restarts the sequence on the current palette; returns the palette's last position.
    static int ResetDefaultCounters();
    // The palette and sequence as before the first symbol of the process: the six-colour palette on
    // the next construction.
    static void ForgetDefaults();
    // The symbol of the independent-variable measurements.
    static const ZDataSymbol& GetMeasurementDefaultSymbol();

private:
    int mShape = 6;
    int mSize = 64;
    ZColor mColor;
    int mPaletteIndex = -1;
    ZColor mSecondColor = ZColor(0);
};
