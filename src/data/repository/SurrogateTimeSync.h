#pragma once

#include "data/api/IDataTimeSyncAndControl.h"

namespace ZData {
class IRepository;
} // namespace ZData

// The inert time source of a collection kept by hand: the data timer takes it as its pacing source, so
// the replay clock follows the times the repository reports. Registered with the repository for its life.
class SurrogateTimeSync : public ZData::IDataTimeSyncAndControl
{
public:
    explicit SurrogateTimeSync(ZData::IRepository& repository);
    ~SurrogateTimeSync() override;
    SurrogateTimeSync(const SurrogateTimeSync&) = delete;
    SurrogateTimeSync& operator=(const SurrogateTimeSync&) = delete;

    double GetResolution() const override { return 0.001; }
    int32_t GetFrameInfo(int32_t& first, int32_t& second) const override;
    // Zero offset, duration and earliest time: the data timer prefers any time source that has one.
    double GetOffsetForRun(const QUuid&) const override { return 0.0; }
    double GetDurationForRun(const QUuid&) const override { return 0.0; }
    double GetEarliestTime() const override { return 0.0; }
    bool IsReady() const override { return false; }
    bool Query(int, int) const override { return false; }
    void Play() override {}
    void Pause() override {}
    void SetTime(double) override {}
    void Rewind() override {}
    void Stop() override {}
    void SetSpeedExponent(int) override {}
    void SetMuted(bool) override {}
    void SetVolume(double) override {}

private:
    ZData::IRepository& mRepository;
};
