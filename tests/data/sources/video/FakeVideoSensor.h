/*
 * Stands in for a camera and its recorder: a source under test drives both through the Halyx
 * interfaces. The test writes the public fields that the getters return, and reads back the flags,
 * counts and file names that the commands leave. The recorder lives inside the sensor, so a
 * pointer to it is good only while that sensor exists.
 */
#pragma once

#include "hardware/api/IVideoSensor.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>

// A recorder that records nothing: it notes what it was asked, and the test sets its answers.
class FakeVideoRecorder : public Halyx::IVideoRecorder
{
public:
    bool IsReady() const override { return mReady; }
    bool IsAvailable() const override { return mAvailable; }
    void Trigger() override { ++mTriggers; }
    // Appends rather than overwrites, so the list's size is the number of starts.
    void StartRecording(const QString& fileName) override { mStarted << fileName; }
    QString GetFileExtension() const override { return mExtension; }
    double GetSyncOffset() const override { return mSyncOffset; }
    void SetDeferredStart(bool deferred) override { mDeferredStart = deferred; }
    void SetPreStart(bool preStart) override { mPreStart = preStart; }
    bool IsSnapshotOnly() const override { return mSnapshotOnly; }

    bool mReady = true;
    bool mAvailable = true;
    bool mSnapshotOnly = false;
    QString mExtension = QStringLiteral(".mp4");
    // Differs from the sensor's 0.5, so a test that finds 0.25 on a file set knows which of the
    // two offsets was used.
    double mSyncOffset = 0.25;
    bool mDeferredStart = false;
    bool mPreStart = false;
    int mTriggers = 0;
    QStringList mStarted;
};

// A camera with a name, id and unit chosen by the test; its recorder is a member (none when
// mHasRecorder is cleared).
class FakeVideoSensor : public Halyx::IVideoSensor
{
public:
    explicit FakeVideoSensor(QString name = QStringLiteral("Camera"), QUuid id = QUuid::createUuid())
        : mName(std::move(name)), mID(id)
    {
    }
    QString GetName() const override { return mName; }
    int32_t GetGenericType() const override { return mGenericType; }
    QUuid GetEUID() const override { return mID; }
    Halyx::IVideoRecorder* GetRecorder() const override
    {
        // This method is const but must hand out a mutable recorder; writing through the pointer
        // is defined only if the sensor object itself is not const.
        return mHasRecorder ? const_cast<FakeVideoRecorder*>(&mRecorder) : nullptr;
    }
    int32_t GetUnit() const override { return mUnit; }

    bool IsAvailable() const override { return mAvailable; }
    bool IsReady() const override { return mReady; }
    void SetPaused(bool paused) override { mPaused = paused; }
    void SetArmed(bool armed) override { mArmed = armed; }
    void StartCapture() override { ++mCaptures; }
    double GetSyncOffset() const override { return mSyncOffset; }

    QString mName;
    QUuid mID;
    int32_t mGenericType = 31;
    int32_t mUnit = 0;
    bool mHasRecorder = true;
    FakeVideoRecorder mRecorder;
    bool mAvailable = true;
    bool mReady = true;
    bool mPaused = false;
    bool mArmed = false;
    int mCaptures = 0;
    double mSyncOffset = 0.5;
};
