#pragma once

// Whether the computer and its display must stay awake (while recording, for example).
//
// Modes: 0 clears every requirement, 1 keeps the system awake, 2 keeps the system and the display
// awake; any other mode clears the requirements as 0 does.
enum KeepAwakeMode
{
    kKeepAwakeNone = 0,
    kKeepAwakeSystem = 1,
    kKeepAwakeSystemAndDisplay = 2,
};

// The operating-system service behind SetSystemKeepAwake; the platform layer provides it.
class IKeepAwakeService
{
public:
    virtual ~IKeepAwakeService() = default;
    // False when the service is not available; the mode is then simply not enforced.
    virtual bool SetKeepAwake(KeepAwakeMode mode) = 0;
};

// Installs the service (not owned; null removes it). Without one, SetSystemKeepAwake does nothing.
void InstallKeepAwakeService(IKeepAwakeService* service);
// The installed service, null when there is none.
IKeepAwakeService* GetKeepAwakeService();
// True when an installed service took the request.
bool SetSystemKeepAwake(int mode);
