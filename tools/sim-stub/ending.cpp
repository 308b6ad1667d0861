#include "ending.h"

void Ending::end(const std::string& reason, DWORD error) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (ended) {
            return;
        }
        ended = true;
        why = reason;
        systemError = error;
    }
    SetEvent(wake.get());
}

void Ending::end(const IoResult& result, const char* side, const char* operation) {
    switch (result.outcome) {
    case IoResult::Outcome::PeerClosed: end(std::string(side) + " closed"); break;
    case IoResult::Outcome::Failed: end(std::string(side) + " " + operation + " failed", result.error); break;
    // Either the stand-in's stop or the other thread's end, which has
    // recorded its reason first.
    case IoResult::Outcome::Stopped: end("stopped"); break;
    case IoResult::Outcome::Done: break;
    }
}
