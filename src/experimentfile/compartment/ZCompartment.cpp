#include "experimentfile/compartment/ZCompartment.h"

#include <new>

ZCompartment::ZCompartment() : mCompartment(new (std::nothrow) Compartment)
{
    if (mCompartment != nullptr && mCompartment->CreateTemporary(0) != 0) {
        delete mCompartment;
        mCompartment = nullptr;
    }
}

ZCompartment::~ZCompartment()
{
    if (mOwns) {
        delete mCompartment;
    }
}

void ZCompartment::SetCompartment(Compartment* compartment)
{
    if (compartment == mCompartment) {
        return;
    }
    if (mOwns) {
        delete mCompartment;
    }
    mCompartment = compartment;
}

int ZCompartment::GetStatus() const
{
    return mCompartment != nullptr ? mCompartment->GetStatus() : Compartment::StatusNone;
}

void ZCompartment::ClearStatus()
{
    if (mCompartment != nullptr) {
        mCompartment->ClearStatus();
    }
}

int ZCompartment::ReadChild(quint16 tag, ZCompartment& target, int occurrence)
{
    if (mCompartment == nullptr) {
        return Compartment::StatusNone;
    }
    Compartment* child = mCompartment->ReadCompartment(tag, occurrence);
    if (child == nullptr) {
        return mCompartment->GetStatus();
    }
    target.SetCompartment(child);
    return 0;
}
