// Windows Sockets is started lazily, by the first TCP attempt, and ended by
// the close of the last connection; the next TCP attempt starts it again.
#pragma once

// True when Windows Sockets is started, now or earlier.
bool startWinsock();
// Ends Windows Sockets when this process started it.
void endWinsock();
bool winsockStarted();

// The two instants a race between an open and the last close on two threads
// turns on: an opener's right after its look at Windows Sockets, and the last
// close's after it counted no connection left, before Windows Sockets ends.
enum class WinsockInstant { OpenerLooked, CloserCounted };
// A pause at those instants, null but in the tests that hold an open or a
// close there to run both orders of the race every time.
using WinsockPause = void (*)(WinsockInstant instant);
void setWinsockPause(WinsockPause pause);
