#pragma once

#include "drivers/ble/common/BLEScanRecord.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

// The messages that travel between the main program and the Bluetooth LE relay program. main → relay
// requests are answered by one Ack (SendData only when ackRequested); relay → main events never are.
enum class RelayMessageType : int16_t
{
    StartScan = 1,
    StopScan = 2,
    Ack = 3,
    DeviceReport = 4,
    Connect = 5,
    Disconnect = 6,
    Disconnected = 7,
    EnableNotifications = 8,
    SendData = 9,
    DataReceived = 10,
    CharacteristicError = 11,
    LinkError = 12,
    SetLanguage = 13,
};

struct RelayStartScan
{
    static constexpr RelayMessageType kType = RelayMessageType::StartScan;
};

struct RelayStopScan
{
    static constexpr RelayMessageType kType = RelayMessageType::StopScan;
};

struct RelayAck
{
    static constexpr RelayMessageType kType = RelayMessageType::Ack;
    bool result = false;
};

// Carries the record's name, types, rssi, distance, connected, inUse and nameFlagA; the dongle's
// vectors do not travel.
struct RelayDeviceReport
{
    static constexpr RelayMessageType kType = RelayMessageType::DeviceReport;
    BLEScanRecord record;
};

struct RelayConnect
{
    static constexpr RelayMessageType kType = RelayMessageType::Connect;
    QString name;
};

struct RelayDisconnect
{
    static constexpr RelayMessageType kType = RelayMessageType::Disconnect;
    QString name;
};

struct RelayDisconnected
{
    static constexpr RelayMessageType kType = RelayMessageType::Disconnected;
    QString name;
    int32_t code = 0;
};

// charId travels as int32 with the same bits.
struct RelayEnableNotifications
{
    static constexpr RelayMessageType kType = RelayMessageType::EnableNotifications;
    QString name;
    uint32_t charId = 0;
    bool enable = false;
};

// size repeats the data's count; a decoded size is never more than the data present nor negative.
struct RelaySendData
{
    static constexpr RelayMessageType kType = RelayMessageType::SendData;
    QString name;
    uint32_t charId = 0;
    QByteArray data;
    int32_t size = 0;
    bool ackRequested = false;
};

struct RelayDataReceived
{
    static constexpr RelayMessageType kType = RelayMessageType::DataReceived;
    QString name;
    uint32_t charId = 0;
    QByteArray data;
    int32_t size = 0;
};

struct RelayCharacteristicError
{
    static constexpr RelayMessageType kType = RelayMessageType::CharacteristicError;
    QString name;
    uint32_t charId = 0;
    int32_t code = 0;
};

struct RelayLinkError
{
    static constexpr RelayMessageType kType = RelayMessageType::LinkError;
    QString name;
    int32_t code = 0;
};

struct RelaySetLanguage
{
    static constexpr RelayMessageType kType = RelayMessageType::SetLanguage;
    QString unused;
    QString language;
};

// Any one decoded message.
using RelayMessage =
    std::variant<RelayStartScan, RelayStopScan, RelayAck, RelayDeviceReport, RelayConnect, RelayDisconnect,
                 RelayDisconnected, RelayEnableNotifications, RelaySendData, RelayDataReceived,
                 RelayCharacteristicError, RelayLinkError, RelaySetLanguage>;
