#pragma once

// The three option bytes a formula was written with; an expression copies the parser's options when
// it is made.
struct ZCalcExpressionSettings
{
    bool mUsesDegrees = false;
    bool mUsesDecimalComma = false;
    bool mUsesTM = false;
};
