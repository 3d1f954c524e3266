#pragma once

#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/sampling/KorvoTriggerState.h"

#include <cstdint>

// What the universal interface's source files share: the device's parameter codes, the sensor ids with
// a fixed meaning on its channels, and the root's trigger state and digital interface.
namespace KX900Parts {

enum Parameter : uint16_t
{
    kPeriodMs = 3,
    kPeriodNs = 4,
    kSampleSize = 5,
    kGain = 6,
    kTriggerMode = 7,
    kTriggerLevel = 8,
    kTriggerPre = 9,
    kTriggerPost = 10,
    kClockDividerA = 11,
    kClockDividerB = 12,
    kSendResetCmd = 13,
    kTriggerSource = 15,
    kPairSpacing = 16,
    kFirstSampleTime = 17,
    kMirrorOnly = 18,
    // Settings of the output on an output (or digital) channel.
    kOutFrequency = 101,
    kOutWaveform = 106,
    kOutAmplitude = 107,
    kOutOffset = 108,
    kOutSwitch = 110,
    kOutCurrentLimit = 111,
    kOutSweepType = 112,
    kOutSweepDuration = 113,
    kOutSweepStart = 114,
    kOutSweepEnd = 115,
    kOutSweepStep = 116,
    kOutOvercurrent = 117,
    kOutPhase = 118,
    kOutPowerMode = 119,
    kOutDutyCycle = 120,
    kChannelMode = 201,
    kDigitalState = 202,
    kDigitalStates = 203,
    kEdgeFilter = 205,
    kEchoOffset = 206,
    kEchoOffsetEnd = 207,
    kResolution = 208,
};

enum ChannelMode : uint32_t
{
    kModeCounter = 1,
    kModeEdges = 4,
    kModeEchoInput = 5,
    kModeEchoTrigger = 10,
};

constexpr int32_t kFixedEchoSensor = 21130;
// The fixed echo offset of that sensor, in microseconds.
constexpr uint32_t kFixedEchoOffsetUs = 329;

inline bool IsEchoSensor(int32_t id)
{
    return id == 1130 || id == 21130 || id == 23012 || id == 2048;
}

inline bool IsRotarySensor(int32_t id)
{
    return id == 1131 || id == 21131 || id == 23013 || id == 2047;
}

inline KorvoTriggerState* TriggerState()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    return halyx != nullptr ? dynamic_cast<KorvoTriggerState*>(halyx->GetTriggerState()) : nullptr;
}

inline KorvoDigitalInterface* DigitalInterface()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    return halyx != nullptr ? dynamic_cast<KorvoDigitalInterface*>(halyx->GetDigitalInterface()) : nullptr;
}

} // namespace KX900Parts
