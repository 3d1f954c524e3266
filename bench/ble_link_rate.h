#pragma once

// What a wireless sensor's radio link can carry at most, the bound its benchmarks are set beside: the
// shortest Bluetooth LE connection interval is 7.5 ms (devices report theirs in 1.25 ms units), and a
// connection event carries at most six 20-byte packets.
constexpr double kBleShortestIntervalSeconds = 0.0075;
constexpr double kBlePacketsPerEvent = 6.0;
constexpr double kBlePacketBytes = 20.0;
// Packets per second one link delivers at best.
constexpr double kBleLinkPacketsPerSecond = kBlePacketsPerEvent / kBleShortestIntervalSeconds;
// A request and its answer each wait for a connection event: round trips per second at best.
constexpr double kBleLinkRoundTripsPerSecond = 1.0 / kBleShortestIntervalSeconds;
