#pragma once

#include <cstdint>

// Whether the other end of an established IPv4 loopback TCP connection (seen from our side as
// 127.0.0.1:localPort ↔ 127.0.0.1:peerPort) belongs to the current user, so a local link is only
// trusted when the program at its other end runs as this user. False when it cannot be told.
bool IsLoopbackPeerOfCurrentUser(uint16_t localPort, uint16_t peerPort);
