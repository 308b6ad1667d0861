#include "launcher.h"

#include "simconnect.h"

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

// Process-wide state: the dispatch callback takes no context of ours, so the
// answer it sees has to land here. One thread only, hence nothing atomic.
struct LauncherState {
    HANDLE connectionHandle = nullptr;
    std::uint32_t exitStatus = 0;
    bool messageSeen = false;
    std::uint32_t pollStart = 0;
    std::uint32_t pollElapsed = 0;
    std::string commandWord;
    std::string messageText;
};

LauncherState state;

void CALLBACK launcherDispatch(MessageHeader* message, DWORD size, void* /*context*/) {
    if (size < sizeof(MessageHeader)) {
        return;
    }
    if (message->id == static_cast<std::uint32_t>(MessageId::Quit)) {
        state.messageSeen = true;
    } else if (message->id == static_cast<std::uint32_t>(MessageId::Event) &&
               size >= sizeof(EventMessage)) {
        // A shorter Event does not hold the fields read here; it is ignored.
        const auto* event = reinterpret_cast<const EventMessage*>(message);
        if (event->eventId == eventIdSim) {
            state.exitStatus = event->eventData;
            state.messageSeen = true;
        }
    }
}

void showText(float seconds) {
    SimConnect_Text(state.connectionHandle, textType, seconds, eventIdSim,
                    static_cast<DWORD>(state.messageText.size() + 1), state.messageText.data());
}

void simRunning(const LauncherPlatform& platform) {
    if (SimConnect_SubscribeToSystemEvent(state.connectionHandle, eventIdSim, "sim") < 0) {
        return;
    }
    state.pollStart = platform.tickCount();
    // The budget is tested before each dispatch and the answer after it, so
    // there is always one dispatch; unsigned subtraction survives a tick wrap.
    while (!state.messageSeen && state.pollElapsed < answerBudget) {
        SimConnect_CallDispatch(state.connectionHandle, launcherDispatch, nullptr);
        platform.sleep(pollPause);
        state.pollElapsed = platform.tickCount() - state.pollStart;
    }
    state.exitStatus += 1;
}

void loadFlight(const char* path, const LauncherPlatform& platform) {
    state.messageText = std::string("Loading flight ") + path + " ...";
    showText(loadFlightSeconds);
    platform.sleep(loadFlightPause);
    SimConnect_FlightLoad(state.connectionHandle, path);
    state.exitStatus = 1;
}

// The load goes first and the text after it, unlike loadFlight.
void loadFlightPlan(const char* path, const LauncherPlatform& platform) {
    SimConnect_FlightPlanLoad(state.connectionHandle, path);
    state.messageText = std::string("Flightplan ") + path + " loaded";
    showText(loadFlightPlanSeconds);
    platform.sleep(loadFlightPlanPause);
    state.exitStatus = 1;
}

}  // namespace

int runLauncher(int argc, char** argv, const LauncherPlatform& platform) {
    state = LauncherState{};
    if (argc != 2 && argc != 3) {
        return 0;
    }
    if (SimConnect_Open(&state.connectionHandle, clientName, nullptr, 0, nullptr, configIndex) < 0) {
        return static_cast<int>(state.exitStatus);
    }
    if (platform.announceConnection) {
        platform.announceConnection();
    }
    state.commandWord = argv[1];
    // A load command without its path does nothing: there is no path to load.
    const char* path = argc == 3 ? argv[2] : nullptr;
    if (state.commandWord == "SimRunning") {
        simRunning(platform);
    } else if (state.commandWord == "LoadFlight") {
        if (path) {
            loadFlight(path, platform);
        }
    } else if (state.commandWord == "LoadFlightPlan") {
        if (path) {
            loadFlightPlan(path, platform);
        }
    }
    SimConnect_Close(state.connectionHandle);
    return static_cast<int>(state.exitStatus);
}
