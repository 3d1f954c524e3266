// Feeds arbitrary bytes to the block editor's code add-in catalogue reader, with a motor unit and an LED
// unit on the hardware root. Whatever it answers, a listed catalogue holds categories with items whose
// file names begin with the add-in folder, and an unlisted one leaves the reply as it was.
#include "coding/SenseAndControlViewModel.h"

#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class TypedInterface : public Halyx::IInterface
{
public:
    explicit TypedInterface(int32_t type) : mType(type) {}
    QString GetName() const override { return QString(); }
    int32_t GetType() const override { return mType; }

private:
    int32_t mType;
};

class TwoDeviceRoot : public Halyx::IHalyx
{
public:
    QVector<Halyx::IInterface*> GetInterfaces() const override { return {&mBrixel, &mActuon}; }
    Halyx::ISensor* FindSensorByUuid(const QUuid&) const override { return nullptr; }
    void Reset() override {}
    void Suspend() override {}
    void Resume() override {}

private:
    mutable TypedInterface mBrixel{1056};
    mutable TypedInterface mActuon{1057};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TwoDeviceRoot root;
    Halyx::HalyxInstance().store(&root);
    const QString folder = QStringLiteral("/add-ins/");
    JsonValue reply = {{"Function", 7}};
    const bool listed = SenseAndControlViewModel::ReadCodeAddInCatalogue(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), folder, reply);
    if (!listed) {
        if (reply != JsonValue({{"Function", 7}})) {
            std::abort();
        }
        return 0;
    }
    const JsonValue& categories = reply["CodeAddIns"];
    if (!categories.is_array() || categories.empty()) {
        std::abort();
    }
    for (const JsonValue& category : categories) {
        const JsonValue& items = category["CategoryItems"];
        if (!category["CategoryIndex"].is_number() || !items.is_array() || items.empty()) {
            std::abort();
        }
        for (const JsonValue& item : items) {
            if (!item["FileName"].is_string() ||
                item["FileName"].get<std::string>().rfind("/add-ins/", 0) != 0) {
                std::abort();
            }
        }
    }
    return 0;
}
