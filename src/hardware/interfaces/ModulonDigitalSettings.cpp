/*
 * Writes the adapter records to a settings element and rebuilds them from one. Loading first lays
 * out each record's channel range from the saved sizes, then counts the channels needed within
 * those ranges, and only then appends channels and lets the base class restore its part. When the
 * element names no adapters, two-input records are laid over the restored channels instead. Labels
 * are rebuilt last, once the records stand.
 */
#include "hardware/interfaces/ModulonDigitalInterface.h"

#include "hardware/api/IHalyx.h"

#include <QDebug>
#include <QDomDocument>
#include <QUuid>

#include <algorithm>

namespace {

// Without adapter records a file names its channels only; older files hold two-input adapters on
// at most this many.
constexpr int32_t kMaxChannelsWithoutAdapters = 32;

// A missing attribute yields the fallback and still counts as read, because the fallback is itself
// parsed as text; only text that is no 32-bit integer sets ok to false.
int32_t IntAttribute(const QDomElement& element, const QString& name, int32_t fallback, bool* ok = nullptr)
{
    bool read = false;
    const int32_t value = element.attribute(name, QString::number(fallback)).toInt(&read);
    if (ok != nullptr) {
        *ok = read;
    }
    return read ? value : fallback;
}

} // namespace

bool ModulonDigitalInterface::SaveSettings(QDomElement& element) const
{
    const bool saved = KorvoInterface::SaveSettings(element);
    QDomDocument document = element.ownerDocument();
    for (const Adapter& adapter : mAdapters) {
        QDomElement child = document.createElement(QStringLiteral("Adapter"));
        // A free record is written without an EUID, so loading gives it a null sensor while its
        // channels keep their place.
        if (adapter.mSensor != nullptr) {
            child.setAttribute(QStringLiteral("EUID"), adapter.mSensor->GetEUID().toString());
        }
        child.setAttribute(QStringLiteral("Index"), adapter.mFirstChannel);
        child.setAttribute(QStringLiteral("Size"), int(adapter.mInputs.size()));
        element.appendChild(child);
    }
    return saved;
}

bool ModulonDigitalInterface::OpenSettings(const QDomElement& element)
{
    mAdapters.clear();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    // The adapters come first, so that the channels a file names can be held to their inputs.
    QVector<Adapter> adapters;
    int32_t inputs = 0;
    bool anyAdapter = false;
    for (QDomElement child = element.firstChildElement(QStringLiteral("Adapter")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("Adapter"))) {
        anyAdapter = true;
        int32_t size = IntAttribute(child, QStringLiteral("Size"), 0);
        // A missing, zero or unreadable size counts as two inputs.
        size = size == 0 ? 2 : size;
        if (size != 2 && size != 4) {
            qDebug() << "Adapter settings: an adapter of" << child.attribute(QStringLiteral("Size"))
                     << "inputs is refused; adapters have 2 or 4";
            continue;
        }
        Adapter adapter;
        const QUuid euid(child.attribute(QStringLiteral("EUID")));
        Halyx::ISensor* sensor = halyx != nullptr && !euid.isNull() ? halyx->FindSensorByUuid(euid) : nullptr;
        bool taken = false;
        for (const Adapter& earlier : adapters) {
            taken = taken || (sensor != nullptr && earlier.mSensor == sensor);
        }
        // One adapter sensor holds one record; a sensor that is none keeps its record free.
        adapter.mSensor = sensor != nullptr && sensor->IsDigitalTimingSensor() && !taken ? sensor : nullptr;
        adapter.mHostChannel = 0;
        // The start comes from the running sum, not from the saved Index, which keeps records
        // adjacent: sizes 2, 4 and 2 start at channels 0, 2 and 6 and give 8 inputs.
        adapter.mFirstChannel = inputs;
        adapter.mInputs.resize(size);
        inputs += size;
        adapters.append(adapter);
    }
    // Channels cannot outgrow the adapters: with 8 inputs, index 7 passes and 8 is skipped. If
    // adapter elements exist but all were refused, the limit is 0.
    const int32_t limit = anyAdapter ? inputs : kMaxChannelsWithoutAdapters;
    int32_t wanted = anyAdapter ? inputs : 0;
    for (QDomElement child = element.firstChildElement(QStringLiteral("Channel")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("Channel"))) {
        bool ok = false;
        const int32_t index = IntAttribute(child, QStringLiteral("Index"), -1, &ok);
        if (!ok || index >= limit) {
            qDebug() << "Adapter settings: channel" << child.attribute(QStringLiteral("Index"))
                     << "lies outside the adapters' inputs; skipped";
            continue;
        }
        wanted = std::max(wanted, index + 1);
    }
    AppendChannels(wanted - int32_t(mChannels.size()));
    mAdapters = adapters;
    KorvoInterface::OpenSettings(element);
    if (!anyAdapter && mChannels.size() >= 2) {
        // Only full pairs get a record: five channels give records at 0 and 2, and the fifth
        // belongs to none.
        for (int32_t first = 0; first + 2 <= mChannels.size(); first += 2) {
            Adapter adapter;
            adapter.mFirstChannel = first;
            adapter.mInputs.resize(2);
            mAdapters.append(adapter);
        }
    }
    UpdateAdapterLabels();
    return true;
}
