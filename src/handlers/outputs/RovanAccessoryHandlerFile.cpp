// The accessory settings' element of the experiment XML: the vector displays, carts and outputs in use.
#include "handlers/outputs/RovanAccessoryHandler.h"

#include "core/xml/XmlAttributes.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IOutput.h"

#include <QDomDocument>

#include <vector>

namespace {

const QString kArrows = QStringLiteral("RovanArrowsState");
const QString kLauncher = QStringLiteral("RovanLauncherState");
const QString kDropper = QStringLiteral("RovanDropperState");
const QString kFan = QStringLiteral("RovanFanState");
const QString kMotor = QStringLiteral("RovanMotorState");
const QString kEuid = QStringLiteral("EUID");
const QString kThrust = QStringLiteral("Thrust");
const QString kEnableOnRecord = QStringLiteral("EnableOnRecord");
const QString kMeasType = QStringLiteral("VectorDisplayMeasType");
// In quantity order: F, Ax, A, V.
const QString kRangeKeys[] = {QStringLiteral("VectorDisplayRangeF"), QStringLiteral("VectorDisplayRangeAx"),
                              QStringLiteral("VectorDisplayRangeA"), QStringLiteral("VectorDisplayRangeV")};
const QString kChangeSign = QStringLiteral("VectorDisplayChangeSign");

struct CartKeys
{
    QString element;
    QString type;
    QString distance;
    QString time;
};
// The launcher's time key has always been written with a capital I.
const CartKeys kLauncherKeys{kLauncher, QStringLiteral("BallisticCartTriggerType"),
                             QStringLiteral("BallisticCartTriggerDistance"),
                             QStringLiteral("BallisticCartTriggerTIme")};
const CartKeys kDropperKeys{kDropper, QStringLiteral("TriggerDropCartTriggerType"),
                            QStringLiteral("TriggerDropCartTriggerDistance"),
                            QStringLiteral("TriggerDropCartTriggerTime")};

// The mode that the file records as EnableOnRecord="true". Any other mode is written as false, and
// ReadOutputs turns false into 0, so a saved output comes back with mode 2 or 0.
constexpr int32_t kOnWhileRecording = 2;

// The child has to be created by the document that owns the parent. A QDomElement is a handle to
// shared data, so attributes set on the returned copy show up in the tree.
QDomElement AppendChild(QDomElement& parent, const QString& name)
{
    QDomElement child = parent.ownerDocument().createElement(name);
    parent.appendChild(child);
    return child;
}

// A missing or malformed identifier yields a null QUuid. Open still stores an output read that way
// but does not look it up in the hardware.
QUuid ReadUuid(const QDomElement& element)
{
    return QUuid(element.attribute(kEuid));
}

void WriteCart(QDomElement& element, const CartKeys& keys, const CartTriggerSettings& cart)
{
    QDomElement child = AppendChild(element, keys.element);
    WriteIntAttribute(child, keys.type, static_cast<int>(cart.triggerType));
    WriteDoubleAttribute(child, keys.distance, cart.triggerDistance);
    WriteDoubleAttribute(child, keys.time, cart.triggerTime);
}

// QMap iterates in key order, so the elements come out sorted by identifier, not in the order the
// outputs were used.
void WriteOutputs(QDomElement& element, const QString& name, const QMap<QUuid, OutputState>& states)
{
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        if (!it->inUse) {
            continue;
        }
        QDomElement child = AppendChild(element, name);
        child.setAttribute(kEuid, it.key().toString());
        WriteDoubleAttribute(child, kThrust, it->thrust);
        WriteBoolAttribute(child, kEnableOnRecord, it->mode == kOnWhileRecording);
    }
}

// Reads a cart's element into its settings (the type only when it is 1 or 2); false when there is none.
bool ReadCart(const QDomElement& element, const CartKeys& keys, CartTriggerSettings& cart)
{
    const QDomElement child = element.firstChildElement(keys.element);
    if (child.isNull()) {
        return false;
    }
    // The element's presence alone marks the cart as configured, whatever its attributes hold, and
    // Save will then write it out again.
    cart.configured = true;
    int type = 0;
    // A type such as 0 or 3 is passed over and the cart keeps the trigger type it had before;
    // distance and time are still read.
    if (ReadIntAttribute(child, keys.type, type) && (type == 1 || type == 2)) {
        cart.triggerType = static_cast<uint32_t>(type);
    }
    ReadDoubleAttribute(child, keys.distance, cart.triggerDistance);
    ReadDoubleAttribute(child, keys.time, cart.triggerTime);
    return true;
}

struct OpenedOutput
{
    QUuid id;
    OutputState state;
};

std::vector<OpenedOutput> ReadOutputs(const QDomElement& element, const QString& name)
{
    std::vector<OpenedOutput> outputs;
    // Both steps filter by element name, so fans and motors can be mixed under one parent and each
    // call picks up just its own kind.
    for (QDomElement child = element.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        OpenedOutput opened{ReadUuid(child), OutputState()};
        ReadDoubleAttribute(child, kThrust, opened.state.thrust);
        bool onRecord = false;
        // Without a readable attribute the mode stays at the default of OutputState; a readable
        // one sets 2 or 0.
        if (ReadBoolAttribute(child, kEnableOnRecord, onRecord)) {
            opened.state.mode = onRecord ? kOnWhileRecording : 0;
        }
        opened.state.inUse = true;
        outputs.push_back(opened);
    }
    return outputs;
}

} // namespace

// Stops at the first kind that has something to keep. Save does not consult it: with nothing in
// use or configured, Save adds no children.
bool RovanAccessoryHandler::HasStateToSave() const
{
    return IsVectorDisplayInUse() || HasLauncherSettings() || HasDropperSettings() || IsFanInUse() ||
           IsMotorInUse();
}

void RovanAccessoryHandler::Save(QDomElement& element) const
{
    if (element.isNull()) {
        return;
    }
    // Held for the whole write, so displays, carts and outputs all come from one moment.
    // std::mutex is not recursive: nothing called below may take mLock, and the Write helpers work
    // just on the references they are given.
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mVectorDisplays.constBegin(); it != mVectorDisplays.constEnd(); ++it) {
        if (!it->inUse) {
            continue;
        }
        QDomElement child = AppendChild(element, kArrows);
        child.setAttribute(kEuid, it.key().toString());
        WriteIntAttribute(child, kMeasType, it->measType);
        for (int i = 0; i < 4; ++i) {
            // The ranges are indexed by measurement type, which starts at 1, hence the shift: key
            // 0 (F) goes with ranges[1] and key 3 (V) with ranges[4]. Slot 0 is not saved. Open
            // uses the same shift, so both must change together.
            WriteDoubleAttribute(child, kRangeKeys[i], it->ranges[static_cast<size_t>(i) + 1]);
        }
        WriteBoolAttribute(child, kChangeSign, it->changeSign);
    }
    if (mLauncher.configured) {
        WriteCart(element, kLauncherKeys, mLauncher);
    }
    if (mDropper.configured) {
        WriteCart(element, kDropperKeys, mDropper);
    }
    WriteOutputs(element, kFan, mFanStates);
    WriteOutputs(element, kMotor, mMotorStates);
}

// Merges the element into the present state: an entry with the same identifier is replaced, the
// others stay. mLock is taken in short blocks and released before each Apply call and before the
// hardware is touched.
void RovanAccessoryHandler::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return;
    }
    for (QDomElement child = element.firstChildElement(kArrows); !child.isNull();
         child = child.nextSiblingElement(kArrows)) {
        VectorDisplaySettings settings;
        const QUuid id = ReadUuid(child);
        int measType = 0;
        // A type outside 1 to 4 leaves the default of VectorDisplaySettings in place; the ranges
        // and the sign are read regardless.
        if (ReadIntAttribute(child, kMeasType, measType) && measType >= 1 && measType <= 4) {
            settings.measType = measType;
        }
        for (int i = 0; i < 4; ++i) {
            ReadDoubleAttribute(child, kRangeKeys[i], settings.ranges[static_cast<size_t>(i) + 1]);
        }
        ReadBoolAttribute(child, kChangeSign, settings.changeSign);
        settings.inUse = true;
        {
            // ApplyVectorDisplayById is given just the identifier, so the settings must be in the
            // map before it is called.
            std::lock_guard<std::mutex> lock(mLock);
            mVectorDisplays.insert(id, settings);
        }
        ApplyVectorDisplayById(id, true);
        std::lock_guard<std::mutex> lock(mLock);
        // The first display read becomes the current one if none was chosen; later ones, or an
        // earlier choice, are not overridden.
        if (mCurrentVectorDisplay.isNull()) {
            mCurrentVectorDisplay = id;
        }
    }

    // These carry the outcome out of the locked block, so that the triggers are applied after
    // mLock is released.
    bool launcher = false;
    bool dropper = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        launcher = ReadCart(element, kLauncherKeys, mLauncher);
        dropper = ReadCart(element, kDropperKeys, mDropper);
    }
    if (launcher) {
        ApplyLauncherTriggerById(QUuid(), true);
    }
    if (dropper) {
        ApplyDropperTriggerById(QUuid(), true);
    }

    const std::pair<const QString*, uint32_t> outputKinds[] = {{&kFan, AccessoryKind::kFanOutput},
                                                               {&kMotor, AccessoryKind::kMotorOutput}};
    for (const auto& kind : outputKinds) {
        for (const OpenedOutput& opened : ReadOutputs(element, *kind.first)) {
            {
                std::lock_guard<std::mutex> lock(mLock);
                // The state is kept even when the output is not connected; just the hardware calls
                // below depend on finding it.
                Outputs(kind.second)->insert(opened.id, opened.state);
            }
            Halyx::IHalyx* root = Halyx::GetHalyx();
            Halyx::IOutput* output =
                root != nullptr && !opened.id.isNull() ? root->FindOutputByUuid(opened.id) : nullptr;
            if (output != nullptr) {
                // The thrust goes first, so the mode change finds the restored amplitude already
                // set.
                output->SetAmplitude(opened.state.thrust);
                output->SetOutputMode(opened.state.mode);
                ClaimOutput(opened.id);
            }
        }
    }
}
