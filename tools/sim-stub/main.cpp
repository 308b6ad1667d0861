// sim-stub: a stand-in for the simulator's SimConnect server. See --help.
#include "handles.h"
#include "host_window.h"
#include "log.h"
#include "options.h"
#include "recording.h"
#include "registry.h"
#include "server.h"

#include <cstdio>
#include <memory>

namespace {

// Set by Ctrl-C, Ctrl-Break or the console closing. The handler runs on a
// thread of its own, so all it does is set the event.
HANDLE interrupted = nullptr;

BOOL WINAPI onConsoleSignal(DWORD) {
    SetEvent(interrupted);
    return TRUE;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "sim-stub: %s\nsim-stub --help lists the options.\n", message.c_str());
    return 2;
}

int startFailure(const std::string& message) {
    std::fprintf(stderr, "sim-stub: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        return usageError(error->message);
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }

    Log console;
    std::unique_ptr<Log> file;
    if (!options.logFile.empty()) {
        file = std::make_unique<Log>(options.logFile);
        if (!file->ready()) {
            return startFailure("cannot write the log " + options.logFile + " (error " +
                                std::to_string(GetLastError()) + ")");
        }
    }
    Log& log = file ? *file : console;

    UniqueEvent stopping = makeEvent();
    UniqueEvent interrupt = makeEvent();
    UniqueEvent stopEvent;
    if (!options.stopEvent.empty()) {
        stopEvent = makeEvent(options.stopEvent.c_str());
        if (!stopEvent) {
            return startFailure("cannot open the event " + options.stopEvent + " (error " +
                                std::to_string(GetLastError()) + ")");
        }
    }
    interrupted = interrupt.get();
    SetConsoleCtrlHandler(onConsoleSignal, TRUE);

    std::unique_ptr<Recording> recording;
    if (!options.replayLog.empty()) {
        auto read = Recording::read(options.replayLog);
        if (const auto* error = std::get_if<std::string>(&read)) {
            return startFailure("cannot replay " + options.replayLog + ": " + *error);
        }
        recording = std::make_unique<Recording>(std::move(std::get<Recording>(read)));
    }

    const bool forwardsOverTcp = options.forwardTo && options.forwardTo->kind != Upstream::Kind::Pipe;
    std::unique_ptr<WinsockSession> winsock;
    if (options.ipv4Port || options.ipv6Port || forwardsOverTcp) {
        winsock = std::make_unique<WinsockSession>();
        if (!winsock->started()) {
            return startFailure("cannot start Windows Sockets");
        }
    }

    std::string error;
    Server server(options, recording.get(), log, stopping.get());
    if (!server.open(error)) {
        return startFailure(error);
    }
    std::unique_ptr<PublishedPorts> published;
    if (options.publishPorts) {
        published = PublishedPorts::publish(server.port(AF_INET), server.port(AF_INET6), error);
        if (!published) {
            return startFailure(error);
        }
    }
    std::unique_ptr<HostWindow> hostWindow;
    if (options.hostWindow) {
        hostWindow = std::make_unique<HostWindow>(log);
        if (!hostWindow->ready()) {
            return startFailure("cannot make the simulator's window (error " + std::to_string(GetLastError()) + ")");
        }
    }
    console.line(JsonObject().object("listening", server.endpoints()));
    server.start();

    // Why the stand-in stops, in the order of the wait's objects.
    std::vector<std::pair<HANDLE, const char*>> reasons = {{interrupt.get(), "interrupted"},
                                                           {server.allServed(), "max clients"}};
    if (stopEvent) {
        reasons.push_back({stopEvent.get(), "stop event"});
    }
    std::vector<HANDLE> objects;
    for (const auto& reason : reasons) {
        objects.push_back(reason.first);
    }
    const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE,
                                                options.timeLimitMilliseconds.value_or(INFINITE));
    const char* why = waited < WAIT_OBJECT_0 + objects.size() ? reasons[waited - WAIT_OBJECT_0].second
                                                              : "time limit";
    SetEvent(stopping.get());
    server.join();
    published.reset();
    log.line(JsonObject().text("stopped", why));
    return 0;
}
