#pragma once

#include <QtGlobal>

#include <string>

// Frame-buffer conversions of the camera adapter. A frame buffer holds width x height pixels of
// four bytes (blue, green, red, alpha), rows width x 4 bytes apart, the bottom row first.

// Halves a frame by 2 x 2 averaging (per byte, truncated; an odd last column or row is dropped)
// from source into target, which holds (width / 2) x (height / 2) x 4 bytes and may be source
// itself; width and height become the halved ones.
void HalveFrame(const char* source, int& width, int& height, char* target);

// The longest pixel text of a frame of that many pixels, without the terminating NUL.
constexpr qsizetype MaxPixelTextLength(qsizetype pixels)
{
    return 16 * pixels;
}

// Writes the frame as "json/rgba" pixel text into text (resized): "[", then top row first, left to
// right, red, green, blue and 255 of every pixel, comma-separated, then "]".
void WritePixelText(const char* pixels, int width, int height, std::string& text);
