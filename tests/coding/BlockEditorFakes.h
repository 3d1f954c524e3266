#pragma once

#include "support/FakeHardware.h"
#include "support/FakeSignalGeneratorOutput.h"

#include <QJSEngine>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

#include <gtest/gtest.h>

// Hardware as the block editor's descriptions read it: interfaces with labels, channels, a link and a
// program status; outputs and sensors with their names; a root that lists them.

// An interface as the block editor sees one: its type, label, channels, link and program status.
class DescribedInterface : public Halyx::IInterface
{
public:
    QString GetName() const override { return QStringLiteral("Interface"); }
    int32_t GetType() const override { return mType; }
    QString GetDeviceLabel() const override { return mLabel; }
    QUuid GetEUID() const override { return mEUID; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }
    bool IsConnected() const override { return mConnected; }
    int32_t GetAccessoryType() const override { return mAccessoryType; }
    bool ReadKorvocodeStatus(bool& running, int32_t& code, bool& flag) override
    {
        running = mExecuting;
        code = 0;
        flag = mUploaded;
        return mStatusReadable;
    }

    int32_t mType = 1057;
    QString mLabel;
    QUuid mEUID = QUuid::createUuid();
    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned
    bool mConnected = true;
    int32_t mAccessoryType = 0;
    bool mStatusReadable = false;
    bool mUploaded = false;
    bool mExecuting = false;
};

class OutputChannel : public FakeInterfaceChannel
{
public:
    int32_t GetChannelType() const override { return mOutput != nullptr ? 4 : 2; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }
    Halyx::IOutput* mOutput = nullptr; // not owned
};

class NamedOutput : public FakeSignalGeneratorOutput
{
public:
    QString GetName() const override { return mName; }
    QString GetDisplayName() const override { return mName + QStringLiteral(", ") + mLabel; }
    bool HasInterfaceLabel() const override { return !mLabel.isEmpty(); }
    QString mName = QStringLiteral("Output");
    QString mLabel;
};

class NamedSensor : public FakeHardwareSensor
{
public:
    NamedSensor() : FakeHardwareSensor(0) {}
    QString GetFullName() const override { return mName + QStringLiteral(" (qualified)"); }
    bool SupportsZeroOnStart() const override { return mCanZero; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mSensorChannels; }
    bool mCanZero = false;
    QVector<Halyx::IInterfaceChannel*> mSensorChannels;
};

// The root lists the test's interfaces and outputs and knows which sensor ids are present twice.
class DescribedRoot : public FakeHardwareRoot
{
public:
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    bool HasTwoPairedSensors(int32_t id) const override { return mDuplicateIds.contains(id); }
    QVector<Halyx::IOutput*> GetOutputsOfType(int32_t kind,
                                              QVector<Halyx::IInterface*>& owners) const override
    {
        QVector<Halyx::IOutput*> found;
        for (Halyx::IOutput* output : mOutputs) {
            if (static_cast<int32_t>(output->GetOutputType()) == kind) {
                found.append(output);
                owners.append(output->GetInterface());
            }
        }
        return found;
    }
    QVector<Halyx::IInterface*> mInterfaces; // not owned
    QVector<Halyx::IOutput*> mOutputs;       // not owned
    QVector<int32_t> mDuplicateIds;
};

// An object-literal body read back as the page reads it.
inline JsonValue EvaluateObjectBody(const QString& body)
{
    QJSEngine engine;
    const QJSValue value = engine.evaluate(QStringLiteral("JSON.stringify({") + body + QStringLiteral("})"));
    EXPECT_FALSE(value.isError()) << body.toStdString() << ": " << value.toString().toStdString();
    JsonValue parsed;
    EXPECT_FALSE(ReadJson(value.toString().toStdString(), parsed).Failed()) << body.toStdString();
    return parsed;
}
