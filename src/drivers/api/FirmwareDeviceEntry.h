#pragma once

#include <QString>
#include <QVector>

#include <array>
#include <cstdint>

// One firmware component of a device as the firmware-upgrade manager records it.
struct FirmwareComponentRecord
{
    using Version = std::array<uint32_t, 4>;
    QString mName;
    QString mDescription;
    QString mFileName;
    int32_t mIndex = 0;
    // The installed version first, the available version fourth.
    std::array<Version, 4> mVersions{};
    bool mRequired = false;
    bool mSelected = false;
    int32_t mState = 0;

    // The installed version is older than the available one; the first number that differs decides.
    bool HasUpdate() const { return mVersions[0] < mVersions[3]; }
};

// The firmware-upgrade manager's entry of one connected device. The manager owns it.
struct FirmwareDeviceEntry
{
    QString mVersionText;
    QVector<FirmwareComponentRecord> mComponents;
    uint64_t mComponentStamp = 0;
    // 0 none; an interface that registers itself for an update check sets 3.
    int32_t mUpdateState = 0;
};
