// Connecting a link's transport: a TCP socket to an address and port, or the
// client end of a named pipe, found by name and waited for while every
// instance is busy. What comes back is connected and bound to the completion
// routine it is given; running it is the link's job.
#pragma once

#include "pipe_wait.h"

#include <windows.h>

// True with `connected` the connected socket (as a handle): only the first
// address that `address` and `service` (the port) resolve to is tried, in the
// Windows Sockets address family `family`.
bool dialSocket(int family, const char* address, const char* service, LPOVERLAPPED_COMPLETION_ROUTINE completion,
                HANDLE& connected);

// True with `connected` the pipe `\\address\pipe\service`, opened for
// overlapped reads and writes; an empty address is this machine, an empty
// service the simulator's own pipe. A busy pipe is waited for out of
// `busyBudget`.
bool dialPipe(const char* address, const char* service, PipeWaitBudget& busyBudget,
              LPOVERLAPPED_COMPLETION_ROUTINE completion, HANDLE& connected);
