/*
 * Test doubles for the hardware root, sensors, interfaces, adapters and custom timers that channel
 * and output code talks to. Tests set public fields to choose the answers, run the code, then
 * compare the recorded strings or pairs. Constructing a root makes it the process-wide Halyx
 * instance until it is destroyed. Requests to an interface and events of a root go into separate
 * journals, so the order between the two is not recorded. The text scope replaces global label
 * formats and the resource path, then puts them back when it ends.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/LabelFormats.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/api/ICustomTimer.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoOutput.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// The digital interface of ChannelRoot; answers CanUseTimingSensor as told.
class ChannelDigitalInterface : public KorvoDigitalInterface
{
public:
    // Both arguments are ignored, so one setting answers for every interface and sensor at once.
    bool CanUseTimingSensor(const Halyx::IInterface*, const Halyx::ISensor*) const override
    {
        return mCanUse;
    }
    bool mCanUse = true;
};

// A hardware root for channels and outputs: registers itself while it lives, says whether it samples.
class ChannelRoot : public Halyx::IHalyx
{
public:
    // The exchange publishes this root and fetches the earlier one in a single step, so roots can
    // nest: a second root saves the first and its destructor puts the first back. Nested roots
    // must therefore die in reverse order of creation. Because mPrevious is declared last, the
    // other members are already initialised when the pointer becomes visible.
    ChannelRoot() : mPrevious(Halyx::HalyxInstance().exchange(this)) {}
    ~ChannelRoot() override { Halyx::HalyxInstance().store(mPrevious); }
    bool IsSampling() const override { return mSampling; }
    // The pointer refers to a member, so it lives only as long as the root. Clearing mHasDigital
    // exercises callers that get no digital interface.
    Halyx::IDigitalInterface* GetDigitalInterface() override { return mHasDigital ? &mDigital : nullptr; }
    // Lookups miss whatever sensors a test has created.
    Halyx::ISensor* FindSensorByUuid(const QUuid&) const override { return nullptr; }
    // None of these three touches mSampling; a test sets that field itself to imitate a running
    // measurement.
    void Reset() override {}
    void Suspend() override {}
    void Resume() override {}

    bool mSampling = false;
    bool mHasDigital = true;
    ChannelDigitalInterface mDigital;

private:
    Halyx::IHalyx* mPrevious;
};

// A sensor that remembers the interface it was told.
class ChannelSensor : public KorvoSensor
{
public:
    // The default id equals the one ChannelInterface::ReadSensorId reports, so a default sensor
    // matches what is read from a channel.
    explicit ChannelSensor(int32_t id = 4101) : mId(id) {}
    QString GetName() const override { return QStringLiteral("sensor %1").arg(mId); }
    int32_t GetSensorID() const override { return mId; }
    // Only the pointer is kept: no base version is called and ownership does not move here.
    void SetInterface(Halyx::IInterface* interface) override { mInterface = interface; }

    int32_t mId;
    Halyx::IInterface* mInterface = nullptr;
};

// A sensor that is not one of the hardware library.
class ForeignSensor : public Halyx::ISensor
{
public:
    // Deriving directly from ISensor makes a dynamic_cast to KorvoSensor yield null, which
    // separates this type from ChannelSensor.
    QString GetName() const override { return QStringLiteral("foreign"); }
};

// An interface that journals what its channels and outputs ask and answers as told.
class ChannelInterface : public KorvoInterface
{
public:
    explicit ChannelInterface(int32_t type = 5) : mType(type) {}
    QString GetName() const override { return QStringLiteral("interface"); }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    QVector<Halyx::ISensor*> GetSensors() const override { return mSensors; }
    // Just the call is recorded, not its two sensors, so a test can check count and order but not
    // which sensors were passed.
    void UpdateScanList(Halyx::ISensor*, Halyx::ISensor*) override { Note(QStringLiteral("UpdateScanList")); }

    // The channel is dereferenced for its id and must not be null.
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const override
    {
        Note(QStringLiteral("IsChannelSensorConnected %1").arg(channel->GetChannelID()));
        return mAnswer;
    }
    // The result is mAddedSensor, not mAnswer, so it is null until a test sets that field. Neither
    // mSensors nor the channel is changed; a test that needs the sensor listed has to add it
    // itself.
    Halyx::ISensor* AddSensorToChannel(Halyx::IInterfaceChannel* channel, int32_t sensorID,
                                       int32_t flags) override
    {
        Note(QStringLiteral("AddSensorToChannel %1 %2 %3")
                 .arg(channel->GetChannelID())
                 .arg(sensorID)
                 .arg(flags));
        return mAddedSensor;
    }
    // The caller's list is replaced by mChoices even when mAnswer is false. The flag is journaled
    // as a number: channel 3 with true gives "ListChannelSensors 3 1".
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& list,
                            bool flag) const override
    {
        Note(QStringLiteral("ListChannelSensors %1 %2").arg(channelID).arg(flag));
        list = mChoices;
        return mAnswer;
    }
    bool IsGainInput(int32_t channelID, int32_t a, int32_t b) const override
    {
        Note(QStringLiteral("IsGainInput %1 %2 %3").arg(channelID).arg(a).arg(b));
        return mAnswer;
    }
    // The id is fixed, whatever the channel and whatever mAnswer says.
    int32_t ReadSensorId(int32_t channelID, int32_t a, int32_t b) override
    {
        Note(QStringLiteral("ReadSensorId %1 %2 %3").arg(channelID).arg(a).arg(b));
        return 4101;
    }
    // Nothing is stored, so a write does not alter what ReadSensorId returns afterwards.
    bool WriteChannelWord(int32_t channelID, int32_t a, int32_t b) override
    {
        Note(QStringLiteral("WriteChannelWord %1 %2 %3").arg(channelID).arg(a).arg(b));
        return mAnswer;
    }

    // The value is written even when the answer is false, so a caller that ignores the result
    // still sees 0.5.
    bool GetOutputStatus(const KorvoOutput*, int32_t reading, double& value) const override
    {
        Note(QStringLiteral("GetOutputStatus %1").arg(reading));
        value = 0.5;
        return mAnswer;
    }
    // This and the setters below pass their own name to Sent, so SetOutputPhase on an enabled
    // output is journaled as "SetOutputPhase on". The setting itself is not recorded; a test reads
    // it from the output.
    bool ApplyOutputSettings(KorvoOutput* output) override { return Sent("ApplyOutputSettings", output); }
    bool SetOutputWaveform(KorvoOutput* output) override { return Sent("SetOutputWaveform", output); }
    bool SetOutputFrequency(KorvoOutput* output) override { return Sent("SetOutputFrequency", output); }
    bool SetOutputDutyCycle(KorvoOutput* output) override { return Sent("SetOutputDutyCycle", output); }
    bool SetOutputPhase(KorvoOutput* output) override { return Sent("SetOutputPhase", output); }
    bool SetOutputScale(KorvoOutput* output) override { return Sent("SetOutputScale", output); }
    bool SetOutputVoltage(KorvoOutput* output) override { return Sent("SetOutputVoltage", output); }
    bool SetOutputOffset(KorvoOutput* output) override { return Sent("SetOutputOffset", output); }
    bool SetOutputVoltageLimit(KorvoOutput* output) override { return Sent("SetOutputVoltageLimit", output); }
    bool SetOutputCurrentLimit(KorvoOutput* output) override { return Sent("SetOutputCurrentLimit", output); }
    bool SetOutputSweepType(KorvoOutput* output) override { return Sent("SetOutputSweepType", output); }
    bool SetOutputSweepStart(KorvoOutput* output) override { return Sent("SetOutputSweepStart", output); }
    bool SetOutputSweepEnd(KorvoOutput* output) override { return Sent("SetOutputSweepEnd", output); }
    bool SetOutputSweepStep(KorvoOutput* output) override { return Sent("SetOutputSweepStep", output); }
    bool SetOutputSweepDuration(KorvoOutput* output) override
    {
        return Sent("SetOutputSweepDuration", output);
    }

    int32_t mType;
    int32_t mSubType = 0;
    // Shared by the queries, the channel write and the output operations. To make one fail and
    // another succeed, a test must change it between the calls.
    bool mAnswer = true;
    KorvoSensor* mAddedSensor = nullptr; // not owned
    QVector<Halyx::ISensor*> mSensors;   // not owned
    QVector<QPair<QString, int32_t>> mChoices;
    // Mutable because const queries are journaled too.
    mutable QStringList mJournal;

private:
    void Note(const QString& entry) const { mJournal.append(entry); }
    // The enabled state is taken at the moment of the call, so the journal shows whether an output
    // was switched before or after a setting was sent. The output must not be null.
    bool Sent(const char* operation, const KorvoOutput* output)
    {
        Note(QLatin1String(operation) +
             (output->IsEnabled() ? QStringLiteral(" on") : QStringLiteral(" off")));
        return mAnswer;
    }
};

// The digital adapters' interface with one adapter that holds every channel at one port.
class ChannelAdapters : public ModulonDigitalInterface
{
public:
    // The port is written only when an adapter is returned; otherwise the caller's variable keeps
    // its old value.
    Adapter* FindAdapterPort(const Halyx::IInterfaceChannel*, int32_t& port) const override
    {
        if (!mHasAdapter) {
            return nullptr;
        }
        port = mPort;
        // The method is const but hands out a modifiable adapter, so the cast is needed. Callers
        // share this one adapter, and changes made through it stay visible to the test.
        return const_cast<Adapter*>(&mAdapter);
    }

    bool mHasAdapter = true;
    Adapter mAdapter;
    int32_t mPort = 1;
};

// A custom timer that remembers the channels its tests were bound to.
class MovedEvent : public Halyx::ICustomTimer
{
public:
    // Calls are kept in order, repeats included, and the channel pointers are not owned.
    void SetTestChannel(int32_t channelNumber, Halyx::IInterfaceChannel* channel) override
    {
        mMoves.append(qMakePair(channelNumber, channel));
    }
    QVector<QPair<int32_t, Halyx::IInterfaceChannel*>> mMoves;
};

// Writes the channel and output events of the root and of outputs into a journal.
class ChannelEventJournal : public ZEventHandlerHost
{
public:
    // Events raised before construction are not journaled. The voltage limit event belongs to each
    // output rather than to the root, so it needs a separate call to Watch.
    explicit ChannelEventJournal(Halyx::IHalyx& root)
    {
        root.SensorCleared.AddHandler(MakeDelegate(this, &ChannelEventJournal::OnSensorCleared));
        root.ProbeChanged.AddHandler(MakeDelegate(this, &ChannelEventJournal::OnProbeChanged));
        root.ChannelSwapped.AddHandler(MakeDelegate(this, &ChannelEventJournal::OnChannelSwapped));
        root.OutputAdded.AddHandler(MakeDelegate(this, &ChannelEventJournal::OnOutputAdded));
        root.OutputRemoved.AddHandler(MakeDelegate(this, &ChannelEventJournal::OnOutputRemoved));
        root.OutputSettingsChanged.AddHandler(
            MakeDelegate(this, &ChannelEventJournal::OnOutputSettingsChanged));
        root.OutputNameChanged.AddHandler(MakeDelegate(this, &ChannelEventJournal::OnOutputNameChanged));
    }
    void Watch(Halyx::IOutput& output)
    {
        output.VoltageLimitChanged.AddHandler(
            MakeDelegate(this, &ChannelEventJournal::OnVoltageLimitChanged));
    }

    void OnSensorCleared(Halyx::IHalyx&, Halyx::SensorClearedEventArgs&) { mJournal.append("SensorCleared"); }
    // The channel in the arguments must be set, since its id is read here. Probe type 2 on channel
    // 3 gives "ProbeChanged 2 on 3".
    void OnProbeChanged(Halyx::IHalyx&, Halyx::ProbeEventArgs& args)
    {
        mJournal.append(
            QStringLiteral("ProbeChanged %1 on %2").arg(args.mProbeType).arg(args.mChannel->GetChannelID()));
    }
    void OnChannelSwapped(Halyx::IHalyx&, Halyx::ChannelSwappedEventArgs& args)
    {
        mJournal.append(QStringLiteral("ChannelSwapped %1 to %2")
                            .arg(args.mFrom->GetChannelID())
                            .arg(args.mTo->GetChannelID()));
    }
    void OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
    {
        Note("OutputAdded", output, args);
    }
    void OnOutputRemoved(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
    {
        Note("OutputRemoved", output, args);
    }
    void OnOutputSettingsChanged(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
    {
        Note("OutputSettingsChanged", output, args);
    }
    // The suffix exposes an event whose sender differs from the output in its arguments. Passing
    // both names to one arg call substitutes them in a single pass, so a name containing "%2" is
    // not expanded again.
    void OnOutputNameChanged(Halyx::IOutput& output, Halyx::OutputNameChangedEventArgs& args)
    {
        mJournal.append(QStringLiteral("OutputNameChanged %1 -> %2").arg(args.mOldName, args.mNewName) +
                        (args.mOutput == &output ? QString() : QStringLiteral(" (other output)")));
    }
    void OnVoltageLimitChanged(Halyx::IOutput&, Halyx::VoltageLimitChangedEventArgs& args)
    {
        mJournal.append(QStringLiteral("VoltageLimitChanged %1").arg(args.mMaximum));
    }

    QStringList mJournal;

private:
    // The interface part is left out when it is null: an output named A gives "OutputAdded A on
    // interface true" with a ChannelInterface and "OutputAdded A true" without one.
    void Note(const char* event, Halyx::IOutput& output, const Halyx::OutputChangedEventArgs& args)
    {
        mJournal.append(
            QLatin1String(event) + QLatin1Char(' ') + output.GetName() +
            (args.mInterface != nullptr ? QStringLiteral(" on ") + args.mInterface->GetName() : QString()) +
            (args.mFromInterface ? QStringLiteral(" true") : QStringLiteral(" false")));
    }
};

// Installs the label formats and an interface-strings file for the scope of a test.
class ScopedChannelTexts
{
public:
    // The old formats and path are captured in the initialisers, before the body overwrites them.
    ScopedChannelTexts() : mPreviousFormats(GetLabelFormats()), mPreviousPath(GetCommonResourcePath())
    {
        // Starting from a copy keeps the formats that are not replaced below.
        LabelFormatTexts formats = mPreviousFormats;
        formats.mPortFormat = QStringLiteral("%1, Port %2");
        formats.mChannelFormat = QStringLiteral("%1, Ch %2");
        formats.mFreePartFormat = QStringLiteral("%1, %2");
        SetLabelFormats(formats);
        // The strings of the current language are read from that language's file.
        QDir(mFolder.path()).mkpath(QStringLiteral("Sensors"));
        // The language is read once, so it has to be chosen before this object is created.
        const QString language = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
        QFile strings(mFolder.filePath(QStringLiteral("Sensors/DatasheetStrings_%1.txt").arg(language)));
        if (strings.open(QIODevice::WriteOnly)) {
            strings.write(
                "[SensorStrings]\nSigGen=Signal Generator %1\n[InterfaceStrings]\nIfChanJoin=%1: %2\n");
        }
        // Closing flushes the buffered text to disk. That and the new path must both come before
        // ReloadStrings, which would otherwise miss the strings just written.
        strings.close();
        SetCommonResourcePath(mFolder.path());
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }
    // The path goes back before the reload, so the strings come from the earlier folder again. The
    // temporary folder is deleted only after this body, when mFolder is destroyed.
    ~ScopedChannelTexts()
    {
        SetLabelFormats(mPreviousFormats);
        SetCommonResourcePath(mPreviousPath);
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }

private:
    QTemporaryDir mFolder;
    LabelFormatTexts mPreviousFormats;
    QString mPreviousPath;
};
