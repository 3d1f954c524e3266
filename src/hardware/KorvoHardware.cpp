#include "hardware/KorvoHardware.h"

#include <QDebug>

namespace {
std::atomic<KorvoHardware*> gRoot{nullptr};
} // namespace

KorvoHardware* KorvoHardware::GetInstance()
{
    return gRoot.load();
}

KorvoHardware* KorvoHardware::CreateInstance()
{
    KorvoHardware* root = gRoot.load();
    if (root == nullptr) {
        root = new KorvoHardware;
        gRoot.store(root);
        Halyx::HalyxInstance().store(root);
        qDebug() << "KorvoHardware created";
    }
    return root;
}

void KorvoHardware::DestroyInstance()
{
    KorvoHardware* root = gRoot.exchange(nullptr);
    if (root != nullptr) {
        Halyx::HalyxInstance().store(nullptr);
        delete root;
        qDebug() << "KorvoHardware destroyed";
    }
}

void KorvoHardware::Suspend()
{
    if (!mSuspended.exchange(true)) {
        qDebug() << "KorvoHardware::Suspend";
    }
}

void KorvoHardware::Resume()
{
    if (mSuspended.exchange(false)) {
        qDebug() << "KorvoHardware::Resume";
    }
}

void KorvoHardware::Reset()
{
    qDebug() << "KorvoHardware::Reset";
}

Halyx::ISensor* KorvoHardware::FindSensorByUuid(const QUuid&) const
{
    // No sensor is discovered yet.
    return nullptr;
}
