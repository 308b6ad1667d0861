#include "launcher.h"

#include "simconnect.h"
#include "trace.h"

#include <cstdio>
#include <string>

namespace {

constexpr char clientName[] = "Tarvik";
constexpr DWORD configIndex = 0;
constexpr DWORD eventIdSim = 0;
constexpr DWORD textType = 0x101;
constexpr float loadFlightSeconds = 3.0f;
constexpr float loadFlightPlanSeconds = 5.0f;
constexpr std::uint32_t loadFlightPause = 3000;
constexpr std::uint32_t loadFlightPlanPause = 5000;
constexpr std::uint32_t answerBudget = 2000;
constexpr std::uint32_t pollPause = 1;
// Each of the first messages dispatched gets a line of the trace; the rest
// are counted, and the count gets one, so that a simulator that floods the
// wait cannot make the trace grow with it.
constexpr std::uint32_t messagesTracedInFull = 64;

// Process-wide state. The launcher dispatches with a null context, as it
// always has (both client libraries see the same call), so the answer its
// callback sees lands here rather than in a context of its own. One thread
// only, hence nothing atomic.
struct LauncherState {
    HANDLE connectionHandle = nullptr;
    std::uint32_t exitStatus = 0;
    bool messageSeen = false;
    std::uint32_t pollStart = 0;
    std::uint32_t pollElapsed = 0;
    std::string commandWord;
    std::string messageText;
    // What the SimRunning wait saw last, for the trace's account of the status.
    const char* answer = "no answer within 2000 ms";
    char eventAnswer[48] = {};
    std::uint32_t dispatchCalls = 0;
    std::uint32_t messagesDispatched = 0;
};

LauncherState state;

void CALLBACK launcherDispatch(MessageHeader* message, DWORD size, void* /*context*/) {
    if (size < sizeof(MessageHeader)) {
        return;
    }
    const bool traced = ++state.messagesDispatched <= messagesTracedInFull;
    if (message->id == static_cast<std::uint32_t>(MessageId::Quit)) {
        if (traced) {
            trace("message: Quit (id 3), %lu bytes", size);
        }
        state.messageSeen = true;
        // An answer that came first still decides the status.
        if (state.answer != state.eventAnswer) {
            state.answer = "simulator quit";
        }
    } else if (message->id == static_cast<std::uint32_t>(MessageId::Event) && size >= sizeof(EventMessage)) {
        // A shorter Event does not hold the fields read here; it is ignored.
        const auto* event = reinterpret_cast<const EventMessage*>(message);
        if (traced) {
            trace("message: Event (id 4), %lu bytes, event id %u, data %u", size, event->eventId, event->eventData);
        }
        if (event->eventId == eventIdSim) {
            state.exitStatus = event->eventData;
            state.messageSeen = true;
            std::snprintf(state.eventAnswer, sizeof state.eventAnswer, "event data %u -> status %u", event->eventData,
                          event->eventData + 1);
            state.answer = state.eventAnswer;
        }
    } else if (traced) {
        trace("message: id %u, %lu bytes, not read", message->id, size);
    }
}

unsigned hex(HRESULT result) {
    return static_cast<unsigned>(result);
}

void showText(float seconds) {
    const DWORD length = static_cast<DWORD>(state.messageText.size()) + 1;
    const HRESULT result =
        SimConnect_Text(state.connectionHandle, textType, seconds, eventIdSim, length, state.messageText.data());
    trace("SimConnect_Text(type 0x%lX, %g s, event id %lu, %lu bytes \"%s\") -> 0x%08X", textType,
          static_cast<double>(seconds), eventIdSim, length, state.messageText.c_str(), hex(result));
}

// The status, and why: what a front end's developer reads last in the trace.
int decided(const char* reason) {
    trace("exit status %u: %s", state.exitStatus, reason);
    return static_cast<int>(state.exitStatus);
}

// Only a dispatch that failed, or the first, is worth a line of its own: the
// wait polls every millisecond.
void dispatch() {
    const HRESULT result = SimConnect_CallDispatch(state.connectionHandle, launcherDispatch, nullptr);
    if (++state.dispatchCalls == 1 || result != 0) {
        trace("SimConnect_CallDispatch (call %u) -> 0x%08X", state.dispatchCalls, hex(result));
    }
}

const char* simRunning(const LauncherPlatform& platform) {
    const HRESULT subscribed = SimConnect_SubscribeToSystemEvent(state.connectionHandle, eventIdSim, "sim");
    trace("SimConnect_SubscribeToSystemEvent(event id %lu, \"sim\") -> 0x%08X", eventIdSim, hex(subscribed));
    if (subscribed < 0) {
        return "the subscription failed";
    }
    state.pollStart = platform.tickCount();
    // The budget is tested before each dispatch and the answer after it, so
    // there is always one dispatch; unsigned subtraction survives a tick wrap.
    while (!state.messageSeen && state.pollElapsed < answerBudget) {
        dispatch();
        platform.sleep(pollPause);
        state.pollElapsed = platform.tickCount() - state.pollStart;
    }
    trace("waited %u ms, %u dispatch calls", state.pollElapsed, state.dispatchCalls);
    if (state.messagesDispatched > messagesTracedInFull) {
        trace("%u more messages dispatched, not traced one by one", state.messagesDispatched - messagesTracedInFull);
    }
    state.exitStatus += 1;
    return state.answer;
}

void loadFlight(const char* path, const LauncherPlatform& platform) {
    state.messageText = std::string("Loading flight ") + path + " ...";
    showText(loadFlightSeconds);
    platform.sleep(loadFlightPause);
    const HRESULT result = SimConnect_FlightLoad(state.connectionHandle, path);
    trace("SimConnect_FlightLoad(\"%s\") -> 0x%08X", path, hex(result));
    state.exitStatus = 1;
}

// The load goes first and the text after it, unlike loadFlight.
void loadFlightPlan(const char* path, const LauncherPlatform& platform) {
    const HRESULT result = SimConnect_FlightPlanLoad(state.connectionHandle, path);
    trace("SimConnect_FlightPlanLoad(\"%s\") -> 0x%08X", path, hex(result));
    state.messageText = std::string("Flightplan ") + path + " loaded";
    showText(loadFlightPlanSeconds);
    platform.sleep(loadFlightPlanPause);
    state.exitStatus = 1;
}

const char* runCommand(const char* path, const LauncherPlatform& platform) {
    if (state.commandWord == "SimRunning") {
        return simRunning(platform);
    }
    // A load command without its path does nothing: there is no path to load.
    if (state.commandWord == "LoadFlight") {
        if (!path) {
            return "LoadFlight without a path loads nothing";
        }
        loadFlight(path, platform);
        return "the requests were handed over on an open connection";
    }
    if (state.commandWord == "LoadFlightPlan") {
        if (!path) {
            return "LoadFlightPlan without a path loads nothing";
        }
        loadFlightPlan(path, platform);
        return "the requests were handed over on an open connection";
    }
    return "no such command word";
}

}  // namespace

int runLauncher(int argc, char** argv, const LauncherPlatform& platform) {
    state = LauncherState{};
    if (tracing()) {
        std::string line = "command line:";
        for (int i = 1; i < argc; ++i) {
            line += std::string(" \"") + argv[i] + "\"";
        }
        trace("%s", line.c_str());
    }
    if (argc != 2 && argc != 3) {
        return decided(argc < 2 ? "no command word" : "more than two arguments");
    }
    const HRESULT opened = SimConnect_Open(&state.connectionHandle, clientName, nullptr, 0, nullptr, configIndex);
    trace("SimConnect_Open(\"%s\", window 0, message 0, event 0, index %lu) -> 0x%08X", clientName, configIndex,
          hex(opened));
    if (opened < 0) {
        return decided("could not reach the simulator");
    }
    if (platform.announceConnection) {
        platform.announceConnection();
    }
    state.commandWord = argv[1];
    const char* reason = runCommand(argc == 3 ? argv[2] : nullptr, platform);
    const HRESULT closed = SimConnect_Close(state.connectionHandle);
    trace("SimConnect_Close -> 0x%08X", hex(closed));
    return decided(reason);
}
