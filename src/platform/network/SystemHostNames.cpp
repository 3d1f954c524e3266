/*
 * Answers the computer's own name through gethostname and resolves a name to IPv4 through
 * getaddrinfo. Failure is reported as false, and the address is written only when one was found.
 */
#include "platform/network/IHostNames.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

class SystemHostNames : public IHostNames
{
public:
    bool HostName(std::string& name) override
    {
        // The call is offered one byte less than the zero-filled buffer, so the string stays
        // terminated even when a long name is cut.
        char buffer[1024] = {};
        if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
            return false;
        }
        name = buffer;
        return !name.empty();
    }

    bool FirstIPv4Address(const std::string& name, std::array<std::uint8_t, 4>& address) override
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Fixing one socket type keeps the resolver from listing the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            return false;
        }
        bool ok = false;
        for (const addrinfo* entry = found; entry != nullptr && !ok; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
                const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                std::memcpy(address.data(), &ipv4->sin_addr.s_addr, address.size());
                ok = true;
            }
        }
        freeaddrinfo(found);
        return ok;
    }
};

} // namespace

std::unique_ptr<IHostNames> CreateSystemHostNames()
{
    return std::make_unique<SystemHostNames>();
}
