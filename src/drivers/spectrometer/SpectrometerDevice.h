#pragma once

#include "drivers/spectrometer/SpectrometerReplies.h"

#include <QMutex>
#include <QString>
#include <QVector>

#include <cstdint>

class UsbDriver;

// One USB spectrometer reached through an open UsbDriver: picks the model and wire protocol from the
// product id and offers status, text, calibration, integration time, outputs and spectra in percent of
// full scale. Every operation holds the device lock for its whole transfer sequence.
class SpectrometerDevice
{
public:
    SpectrometerDevice() = default;
    SpectrometerDevice(const SpectrometerDevice&) = delete;
    SpectrometerDevice& operator=(const SpectrometerDevice&) = delete;

    // Null detaches (success). Fails for a product id of no known model or a refused status query.
    bool Attach(UsbDriver* driver);
    bool Initialize();
    bool QueryStatus(SpectrometerStatus& status);
    bool QueryInformation(int slot, QString& text);
    // Empty on failure.
    QString GetSerialNumber();
    bool SetIntegrationTime(int microseconds);
    bool SetSwitchOutput(int index, bool on);
    bool SetTriggerMode(int mode);
    // values is left unchanged on failure.
    bool ReadSpectrum(QVector<double>& values);
    // The maker's own spectrometer only (VendorRequests).
    bool ReadCalibrationRecord(void* buffer, int length, int* received);
    bool WriteCalibrationRecord(const void* buffer, int length);

    // Further requests of the maker's spectrometer; with another protocol writes fail and reads give -1.
    bool WriteControl20(int value);
    bool WriteControl21(int value);
    bool WriteIndexedControl22(int index, int value);
    bool WriteControl24(int value);
    bool WriteIndexedControl25(int index, int value);
    int ReadControl21();
    int ReadIndexedControl22(int index);
    int ReadControl24();
    int ReadIndexedControl25(int index);
    bool SendRequestFB(int value);
    bool SendRequest82();
    bool SendRequest83();

    // What the last Attach found; the row fields keep their values after a detach.
    UsbDriver* GetDriver() const;
    QString GetModelName() const;
    int32_t GetPixelCount() const;
    double GetLowerLimit() const;
    double GetUpperLimit() const;
    SpectrometerProtocol GetProtocol() const;
    uint16_t GetProductId() const;
    bool IsHighSpeed() const;
    bool IsTunnelled() const;

private:
    bool QueryStatusLocked(SpectrometerStatus& status);
    bool InitializeLocked();
    bool VendorOut(uint8_t request, uint16_t value, uint16_t index);
    int VendorReadNumber(uint8_t request, uint16_t index, int length);
    bool WriteCommand(const QByteArray& bytes);
    // A write on the command OUT endpoint, then up to length bytes from the command IN endpoint.
    bool CommandReply(const QByteArray& command, int length, QByteArray& reply);
    // One framed request and its checked reply; payload receives the reply's payload when wanted.
    bool ExchangeFrame(uint8_t command, bool wantData, const QByteArray& request, int capacity,
                       QByteArray* payload);
    bool TransferSpectrum(QByteArray& bytes);

    mutable QMutex mLock;
    UsbDriver* mDriver = nullptr; // not owned; null when detached
    QString mModelName;
    bool mHighSpeed = false;
    uint8_t mCommandInEndpoint = 0;
    uint8_t mCommandOutEndpoint = 0;
    uint8_t mSpectrumEndpoint = 0;
    uint8_t mSecondSpectrumEndpoint = 0; // 0 = none
    int32_t mPixelCount = 0;
    SpectrometerProtocol mProtocol = SpectrometerProtocol::None;
    bool mTunnelled = false;
    double mLowerLimit = 0.0;
    double mUpperLimit = 0.0;
    uint16_t mProductId = 0;
};
