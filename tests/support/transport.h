// The ways a client reaches the simulator that the tests and the benchmark
// play its side of.
#pragma once

#include <string>

enum class Transport { Pipe, IPv4, IPv6 };

std::string transportName(Transport transport);
// The address family of the link's open: 0 for a pipe.
int addressFamily(Transport transport);
