#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class QDomElement;

// The spectrometer calibration file kept in the experiment's staging folder (reference, dark and
// wavelength spectra as little-endian doubles after a magic and a count) and the interface's saved
// "SerialNumber" and "SpectrometerCal" settings.

// What the interface's settings element holds.
struct SpectrometerSavedSettings
{
    QString serialNumber;
    // Relative to the staging folder; empty when there is none.
    QString calFileName;
};

class SpectrometerCalFile
{
public:
    static constexpr uint32_t kMagic = 0x469AC327;
    // Pixel counts a file is read with.
    static constexpr int kMinPixels = 1001;
    static constexpr int kMaxPixels = 4999;

    // The file's bytes; empty when the reference is empty or the dark or wavelengths differ in length.
    static QByteArray Encode(const std::vector<double>& reference, const std::vector<double>& dark,
                             const std::vector<double>& wavelengths);
    // Reference and dark from a file's bytes: the magic, a count in kMinPixels .. kMaxPixels, more than
    // 24 bytes per pixel present and finite values; otherwise false and both untouched.
    static bool Decode(const QByteArray& bytes, std::vector<double>& reference, std::vector<double>& dark);

    // Creates or replaces the file; true when every byte was written.
    static bool Write(const QString& path, const std::vector<double>& reference,
                      const std::vector<double>& dark, const std::vector<double>& wavelengths);
    // As Decode on the file at path; a missing, short or foreign file gives false.
    static bool Read(const QString& path, std::vector<double>& reference, std::vector<double>& dark);

    // A fresh relative name "data/SpecCal_<owner>_<counter>.tmp": owner is the low 32 bits of the
    // owner's address as 8 hex digits, counter a process-wide number from 1.
    static QString MakeRelativeName(const void* owner);
    // The absolute path of a saved relative name: only the data subfolder's name, one separator and a
    // plain file name are accepted; empty otherwise.
    static QString ResolveRelativeName(const QString& relativeName);
};

// "SerialNumber" and the "FileName" of the child "SpectrometerCal"; empty texts where missing. A file
// name that ResolveRelativeName refuses is dropped, so that the next save makes a fresh one.
SpectrometerSavedSettings ReadSpectrometerSettings(const QDomElement& element);
// Sets "SerialNumber" and, when calFileName is not empty, appends "SpectrometerCal" with "FileName".
void WriteSpectrometerSettings(QDomElement& element, const SpectrometerSavedSettings& settings);
