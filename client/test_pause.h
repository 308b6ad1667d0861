// Places where a test may hold a thread, to make the race it is about happen
// every time rather than once in a while. Nothing is set but in those tests,
// where each point is passed on every thread that reaches it.
#pragma once

enum class PausePoint {
    // A request's turn, after its handle was looked up and before its
    // request lock: where a close can claim a handle that the request has
    // already found.
    RequestTurn,
    // A dispatch-all pass, after it read the callback and context that the
    // connection's last dispatch remembered, before it dispatches with them.
    DispatchAllTarget,
    // An open reply's registration, once it has passed the bridge's gate and
    // before its record goes to the simulator.
    BridgeGate,
    // An opener's, right after its look at Windows Sockets.
    WinsockOpenerLooked,
    // The last close's, after it counted no connection left and before it
    // takes the lock under which it decides to end Windows Sockets.
    WinsockCloserCounted,
};

using TestPause = void (*)(PausePoint point);

void setTestPause(TestPause pause);
// Calls the pause that is set, if any.
void pauseAt(PausePoint point);
