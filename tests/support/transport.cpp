/*
 * Maps each transport to its display name and to the address family the link's open takes; values
 * outside the enumeration fall through to a placeholder.
 */
#include "transport.h"

#include <winsock2.h>

std::string transportName(Transport transport) {
    switch (transport) {
    case Transport::Pipe: return "Pipe";
    case Transport::IPv4: return "IPv4";
    case Transport::IPv6: return "IPv6";
    }
    return "?";
}

int addressFamily(Transport transport) {
    switch (transport) {
    case Transport::Pipe: return 0;
    case Transport::IPv4: return AF_INET;
    case Transport::IPv6: return AF_INET6;
    }
    return 0;
}
