// Windows Sockets is started lazily, by the first TCP attempt, and ended by
// the close of the last connection; the next TCP attempt starts it again.
#pragma once

// True when Windows Sockets is started, now or earlier.
bool startWinsock();
// Ends Windows Sockets when this process started it.
void endWinsock();
bool winsockStarted();
