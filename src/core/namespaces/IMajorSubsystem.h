#pragma once

// The engine's top-level components (the namespace factory, the experiment control): started once
// with the engine, reset when a new or loaded experiment replaces the current one, shut down before
// the engine goes away.
class IMajorSubsystem
{
public:
    virtual void Start() = 0;
    virtual void Reset() = 0;
    virtual void Shutdown() = 0;
    virtual ~IMajorSubsystem() = default;
};
