#pragma once

#include <array>
#include <cstdint>

// A logic device's JTAG port, one clock at a time: the TAP controller's sixteen states, a 10-bit
// instruction register that captures ...01, and the data registers of a small flash part: IDCODE,
// BYPASS, ADDRESS (8 bits), PROGRAM (16 bits written at the address, which then advances; flash only
// clears bits), READ (16 bits captured from the address, which advances on update) and ERASE (the flash
// becomes all ones after enough clocks in Run-Test/Idle). Reset selects IDCODE.
class SimulatedJtagTap
{
public:
    enum State
    {
        Reset,
        Idle,
        DrSelect,
        DrCapture,
        DrShift,
        DrExit1,
        DrPause,
        DrExit2,
        DrUpdate,
        IrSelect,
        IrCapture,
        IrShift,
        IrExit1,
        IrPause,
        IrExit2,
        IrUpdate,
    };
    enum Instruction : uint32_t
    {
        Idcode = 0x006,
        Address = 0x203,
        Read = 0x205,
        Erase = 0x2ED,
        Program = 0x2F4,
        Bypass = 0x3FF,
    };
    static constexpr int kIrLength = 10;
    static constexpr int kEraseClocks = 100;
    static constexpr int kWords = 64;

    explicit SimulatedJtagTap(uint32_t idcode) : mIdcode(idcode) { mFlash.fill(0xFFFF); }

    // One TCK cycle: the TDO level before the edge, then the shift and the state change.
    int Clock(int tms, int tdi)
    {
        ++mClocks;
        int tdo = 0;
        if (mState == DrShift || mState == IrShift) {
            const int length = mState == IrShift ? kIrLength : DrLength();
            tdo = static_cast<int>(mShift & 1);
            mShift = (mShift >> 1) | (uint64_t(tdi & 1) << (length - 1));
        }
        if (mState == Idle && mInstruction == Erase && ++mIdleClocks >= kEraseClocks) {
            mFlash.fill(0xFFFF);
        }
        mState = Next(mState, tms & 1);
        switch (mState) {
        case Reset:
            mInstruction = Idcode;
            break;
        case IrCapture:
            mShift = 0x001;
            break;
        case IrUpdate:
            mInstruction = static_cast<uint32_t>(mShift & ((1u << kIrLength) - 1));
            mIdleClocks = 0;
            break;
        case DrCapture:
            mShift = mInstruction == Idcode ? mIdcode : mInstruction == Read ? mFlash[mAddress % kWords] : 0;
            break;
        case DrUpdate:
            if (mInstruction == Address) {
                mAddress = static_cast<uint32_t>(mShift & 0xFF);
            } else if (mInstruction == Program) {
                mFlash[mAddress % kWords] &= static_cast<uint16_t>(mShift);
                ++mAddress;
            } else if (mInstruction == Read) {
                ++mAddress;
            }
            break;
        default:
            break;
        }
        return tdo;
    }

    State state() const { return mState; }
    uint32_t instruction() const { return mInstruction; }
    long clocks() const { return mClocks; }
    uint16_t word(int index) const { return mFlash[index]; }
    void setWord(int index, uint16_t value) { mFlash[index] = value; }

private:
    static State Next(State s, int tms)
    {
        static const State next[16][2] = {
            {Idle, Reset},       {Idle, DrSelect},    {DrCapture, IrSelect}, {DrShift, DrExit1},
            {DrShift, DrExit1},  {DrPause, DrUpdate}, {DrPause, DrExit2},    {DrShift, DrUpdate},
            {Idle, DrSelect},    {IrCapture, Reset},  {IrShift, IrExit1},    {IrShift, IrExit1},
            {IrPause, IrUpdate}, {IrPause, IrExit2},  {IrShift, IrUpdate},   {Idle, DrSelect}};
        return next[s][tms];
    }
    int DrLength() const
    {
        switch (mInstruction) {
        case Idcode:
            return 32;
        case Address:
            return 8;
        case Read:
        case Program:
            return 16;
        default:
            return 1;
        }
    }

    uint32_t mIdcode;
    State mState = Reset;
    uint32_t mInstruction = Idcode;
    uint64_t mShift = 0;
    uint32_t mAddress = 0;
    int mIdleClocks = 0;
    long mClocks = 0;
    std::array<uint16_t, kWords> mFlash{};
};
