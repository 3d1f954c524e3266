#include "core/ids/ZExperimentUIDManager.h"

#include <QRandomGenerator64>

#include <array>

namespace {

// The system source costs microseconds per identifier where its hardware source is slow (RDSEED in a
// virtual machine), and a selection pass names every run it finds: each thread draws from a generator
// of its own, seeded once from the system source with 512 bits.
QRandomGenerator64& ThreadGenerator()
{
    thread_local QRandomGenerator64 generator = [] {
        std::array<quint32, 16> seed{};
        QRandomGenerator::system()->fillRange(seed.data(), static_cast<qsizetype>(seed.size()));
        return QRandomGenerator64(seed.data(), static_cast<qsizetype>(seed.size()));
    }();
    return generator;
}

} // namespace

ZExperimentUIDManager* ZExperimentUIDManager::GetInstance()
{
    static ZExperimentUIDManager instance;
    return &instance;
}

QUuid ZExperimentUIDManager::CreateUID() const
{
    QRandomGenerator64& generator = ThreadGenerator();
    const quint64 high = generator.generate64();
    const quint64 low = generator.generate64();
    // Version 4 (random) and the DCE variant, as QUuid::createUuid marks them.
    const auto data3 = static_cast<ushort>((high & 0x0FFFu) | 0x4000u);
    return QUuid(static_cast<uint>(high >> 32), static_cast<ushort>(high >> 16), data3,
                 static_cast<uchar>(((low >> 56) & 0x3Fu) | 0x80u), static_cast<uchar>(low >> 48),
                 static_cast<uchar>(low >> 40), static_cast<uchar>(low >> 32), static_cast<uchar>(low >> 24),
                 static_cast<uchar>(low >> 16), static_cast<uchar>(low >> 8), static_cast<uchar>(low));
}

const QUuid& GetStartupUID()
{
    static const QUuid uid = ZExperimentUIDManager::GetInstance()->CreateUID();
    return uid;
}

namespace {

// Made before main, so that the manager is built before every singleton made on first use and
// outlives them all at exit.
[[maybe_unused]] const QUuid& sStartupUID = GetStartupUID();

} // namespace
