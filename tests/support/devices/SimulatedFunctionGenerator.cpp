/*
 * Answers control requests from stored state, while the accessors let a test set that state and
 * inspect what the host sent. OnControl sorts a request into refused, setting, reading or anything
 * else, which goes to the base class. The accessors hold DeviceLock() because they share the maps
 * and the log with OnControl, which takes no lock itself.
 */
#include "support/devices/SimulatedFunctionGenerator.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr uint8_t kGeneratorVendorIn = 0xC0;
constexpr uint8_t kGeneratorVendorOut = 0x40;
constexpr uint8_t kGeneratorEnable = 0x41;
constexpr uint8_t kGeneratorFirstSetting = 0x40;
constexpr uint8_t kGeneratorLastSetting = 0x4E;
constexpr uint8_t kGeneratorOvercurrent = 0x60;
constexpr uint8_t kGeneratorRms = 0x61;

} // namespace

SimulatedFunctionGenerator::SimulatedFunctionGenerator() : FakeUsbDevice(0x0945, kProductId, false) {}

QVector<SimulatedFunctionGenerator::Request> SimulatedFunctionGenerator::Requests() const
{
    QMutexLocker lock(&DeviceLock());
    return mRequests;
}

void SimulatedFunctionGenerator::ClearRequests()
{
    QMutexLocker lock(&DeviceLock());
    mRequests.clear();
}

// Leaves value untouched when nothing is stored, so a stored zero stays distinct from a setting
// that never came.
bool SimulatedFunctionGenerator::Setting(uint8_t request, int32_t& value) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mSettings.find(request);
    if (found == mSettings.end()) {
        return false;
    }
    value = found->second;
    return true;
}

bool SimulatedFunctionGenerator::OutputOn() const
{
    // The enable setting is inverted: 0 means on, and a device that never received it counts as
    // off.
    int32_t value = 1;
    return Setting(kGeneratorEnable, value) && value == 0;
}

void SimulatedFunctionGenerator::SetOvercurrent(bool overcurrent)
{
    QMutexLocker lock(&DeviceLock());
    mOvercurrent = overcurrent;
}

void SimulatedFunctionGenerator::SetRms(int32_t thousandths)
{
    QMutexLocker lock(&DeviceLock());
    mRms = thousandths;
}

void SimulatedFunctionGenerator::RefuseRequest(uint8_t request, bool refuse)
{
    QMutexLocker lock(&DeviceLock());
    mRefused[request] = refuse;
}

void SimulatedFunctionGenerator::AnswerShort(bool shortReplies)
{
    QMutexLocker lock(&DeviceLock());
    mShortReplies = shortReplies;
}

int SimulatedFunctionGenerator::ReadCount(uint8_t request) const
{
    QMutexLocker lock(&DeviceLock());
    const auto found = mReads.find(request);
    return found != mReads.end() ? found->second : 0;
}

UsbTransferStatus SimulatedFunctionGenerator::OnControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                        uint16_t index, uint8_t* data, int length,
                                                        int* actual)
{
    // The refusal is checked first, so a refused request is neither logged nor counted and a
    // stored setting keeps its previous value.
    if (mRefused[request]) {
        return UsbTransferStatus::Stalled;
    }
    // Only codes 0x40 to 0x4E without a data stage count as settings; one that carries data falls
    // through to the base class.
    if (requestType == kGeneratorVendorOut && request >= kGeneratorFirstSetting &&
        request <= kGeneratorLastSetting && length == 0) {
        mRequests.append({request, value, index});
        // With index 0x0001 and value 0x86A0 the stored setting is 0x000186A0, or 100000. An index
        // of 0x8000 or more yields a negative number.
        mSettings[request] = static_cast<int32_t>(uint32_t(index) << 16 | value);
        if (actual != nullptr) {
            *actual = 0;
        }
        return UsbTransferStatus::Completed;
    }
    if (requestType == kGeneratorVendorIn && (request == kGeneratorOvercurrent || request == kGeneratorRms)) {
        ++mReads[request];
        const uint32_t word =
            request == kGeneratorRms ? static_cast<uint32_t>(mRms) : (mOvercurrent ? 1u : 0u);
        const uint8_t reply[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                  uint8_t(word >> 24)};
        // The host's buffer length also caps the reply. An RMS of 1500 is DC 05 00 00, and a short
        // answer stops after DC 05.
        const int count = std::min(length, mShortReplies ? 2 : 4);
        std::copy(reply, reply + count, data);
        if (actual != nullptr) {
            *actual = count;
        }
        return UsbTransferStatus::Completed;
    }
    return FakeUsbDevice::OnControl(requestType, request, value, index, data, length, actual);
}
