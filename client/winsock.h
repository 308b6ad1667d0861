// Windows Sockets is started lazily, by the first TCP attempt, and ended by
// the close of the last connection; the next TCP attempt starts it again.
// Any of the application's threads may open and close, so the start and the
// last close's decision to end are one critical section, and an opener's
// connection counts as live before it starts Windows Sockets: a close that
// counts no live connection under the lock ends it under nobody, and one
// that counts any leaves it started.
#pragma once

// True when Windows Sockets is started, now or earlier. Called with the
// caller's connection already counted as live.
bool startWinsock();
// The last close's: ends Windows Sockets when this process started it and
// `connectionsLive`, asked under the start's lock, says that none lives.
void endWinsock(bool (*connectionsLive)());
bool winsockStarted();
