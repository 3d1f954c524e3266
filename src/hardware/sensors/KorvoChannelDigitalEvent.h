#pragma once

#include <cstdint>

class KorvoInterfaceChannel;

// Something bound to a channel that digital events arrive on (a timer test of a timing measurement).
// A channel lists them without owning them and tells them when it takes them over from another channel.
class KorvoChannelDigitalEvent
{
public:
    virtual ~KorvoChannelDigitalEvent() = default;
    // The events of channel number fromChannelID now come from channel to.
    virtual void MoveToChannel(int32_t fromChannelID, KorvoInterfaceChannel* to) = 0;
};
