#pragma once

#include "experimentfile/compartment/Compartment.h"

// The base of every compartment class: the compartment it reads (may be none) and whether it deletes it.
// Derived classes add accessors only.
class ZCompartment
{
public:
    // Holds a new empty temporary compartment, or none when that cannot be made.
    ZCompartment();
    explicit ZCompartment(Compartment* compartment) : mCompartment(compartment) {}
    virtual ~ZCompartment();
    ZCompartment(const ZCompartment&) = delete;
    ZCompartment& operator=(const ZCompartment&) = delete;

    // Deletes the held compartment when owned, then holds this one (the owns flag stays).
    void SetCompartment(Compartment* compartment);
    Compartment* GetCompartment() const { return mCompartment; }
    void SetOwnsCompartment(bool owns) { mOwns = owns; }
    bool OwnsCompartment() const { return mOwns; }
    // The held compartment's status; -1 when none is held.
    int GetStatus() const;
    void ClearStatus();

protected:
    // Reads the nested compartment tag/occurrence into target: 0, the held status, or -1 without one.
    int ReadChild(quint16 tag, ZCompartment& target, int occurrence = 1);

private:
    Compartment* mCompartment = nullptr; // deleted by this object when mOwns
    bool mOwns = true;
};
