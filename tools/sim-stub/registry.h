// The stand-in's TCP ports where the simulator publishes its own: in the
// current user's key SOFTWARE\LockheedMartin\Prepar3D, values
// "SimConnect_Port_IPv4" and "SimConnect_Port_IPv6", as decimal text. A
// client that finds no port in its configuration looks there.
#pragma once

#include "failure.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PublishedPorts {
public:
    // Writes a value for each port given. On failure, whatever was written
    // by then is removed again.
    static Result<std::unique_ptr<PublishedPorts>> publish(std::optional<std::uint16_t> ipv4,
                                                           std::optional<std::uint16_t> ipv6);
    PublishedPorts(const PublishedPorts&) = delete;
    PublishedPorts& operator=(const PublishedPorts&) = delete;
    // Removes the values written, and only those; the key stays.
    ~PublishedPorts();

private:
    PublishedPorts() = default;
    std::vector<const char*> valuesWritten;
};
