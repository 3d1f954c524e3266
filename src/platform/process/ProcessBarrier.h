#pragma once

// A full memory barrier run by every running thread of this process on the caller's behalf, so that
// the other side of a store-then-load handshake (a lock's readers) needs no fence of its own.
// Available() says whether this system offers it; where it does not, Heavy() must not be relied on.
bool ProcessBarrierAvailable();
// True after each thread of this process has passed a full barrier; false when that could not be done.
bool ProcessBarrierHeavy();
