#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The computer's own name and what it resolves to, as the network-address request needs them.
class IHostNames
{
public:
    virtual ~IHostNames() = default;
    // False when the system gives no name.
    virtual bool HostName(std::string& name) = 0;
    // The first IPv4 address the name resolves to, in network byte order; false when it resolves to none.
    virtual bool FirstIPv4Address(const std::string& name, std::array<std::uint8_t, 4>& address) = 0;
};

// The system's resolver (gethostname and getaddrinfo).
std::unique_ptr<IHostNames> CreateSystemHostNames();
