#pragma once

#include <cstdint>
#include <string>

// The summary of an analysed formula: what semantic analysis found, read by the parser front end and
// kept by every expression object. A validity below 2 means the formula is usable.
struct ZCalcExpressionStatus
{
    // Requirement and shape flags.
    std::uint32_t mFlags = 0;
    // Kinds of data the formula references; the low byte is repeated in bits 16-23.
    std::uint32_t mTypeFlags = 0;
    // Largest smoothing width, largest half window of derivatives and offsets, largest derivative
    // half window.
    std::int32_t mMaxA = 0;
    std::int32_t mMaxB = 0;
    std::int32_t mMaxC = 0;
    std::int32_t mValidity = 4;
    std::int32_t mResultType = 0;
    // The value of a formula that is a valid constant.
    double mValue = 0.0;
    // UTF-8; after a failed call, one character whose code is the function's catalogue id.
    std::string mText;
};
