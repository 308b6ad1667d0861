// The stand-in's own connection to the simulator it forwards to, one for each
// of its clients.
#pragma once

#include "failure.h"
#include "options.h"
#include "stream.h"

#include <memory>

// Opens the connection; when the simulator cannot be reached, a failure that
// carries the system's or Windows Sockets' error. Waits at most a few seconds
// for a busy pipe, and gives up on a TCP connect when the stand-in stops.
Result<std::unique_ptr<Stream>> connectUpstream(const Upstream& upstream, HANDLE stopping);
