// sim-stub: a stand-in for the simulator's SimConnect server. See --help.
#include "handles.h"
#include "host_window.h"
#include "log.h"
#include "options.h"
#include "recording.h"
#include "registry.h"
#include "server.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Set by Ctrl-C, Ctrl-Break or the console closing. The handler runs on a
// thread of its own, so all it does is set the event.
HANDLE interrupted = nullptr;

BOOL WINAPI onConsoleSignal(DWORD) {
    SetEvent(interrupted);
    return TRUE;
}

// Status 2 is for a command line that cannot be used; status 1 is for anything that fails after it
// was read.
int usageError(const std::string& message) {
    std::fprintf(stderr, "sim-stub: %s\nsim-stub --help lists the options.\n", message.c_str());
    return 2;
}

int startFailure(const std::string& message) {
    std::fprintf(stderr, "sim-stub: %s\n", message.c_str());
    return 1;
}

int run(int argc, char** argv) {
    // argv[0], the program's own name, is left out.
    const Result<Options> parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        return usageError(parsed.failure().message);
    }
    const Options& options = *parsed;
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }

    Log console;
    std::unique_ptr<Log> file;
    if (!options.logFile.empty()) {
        auto created = Log::create(options.logFile);
        if (!created) {
            return startFailure(created.failure().message);
        }
        file = std::move(*created);
    }
    // Lines go to the file when one is named; the listening line below always goes to the console.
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
    // The handle is stored before the handler is installed, so a signal never sets a null handle.
    interrupted = interrupt.get();
    SetConsoleCtrlHandler(onConsoleSignal, TRUE);

    std::unique_ptr<Recording> recording;
    if (!options.replayLog.empty()) {
        Result<Recording> read = Recording::read(options.replayLog);
        if (!read) {
            return startFailure("cannot replay " + options.replayLog + ": " + read.failure().message);
        }
        recording = std::make_unique<Recording>(std::move(*read));
    }

    const bool forwardsOverTcp = options.forwardTo && options.forwardTo->kind != Upstream::Kind::Pipe;
    std::unique_ptr<WinsockSession> winsock;
    // Windows Sockets is started only when something uses TCP: a listening IPv4 or IPv6 port, or
    // forwarding to an upstream that is not a pipe.
    if (options.ipv4Port || options.ipv6Port || forwardsOverTcp) {
        auto started = WinsockSession::start();
        if (!started) {
            return startFailure(started.failure().message);
        }
        winsock = std::move(*started);
    }

    // The recording, the log and the stopping event are declared before the server, so they are
    // destroyed after it.
    Server server(options, recording.get(), log, stopping.get());
    // Each later step runs only when the ones before it succeeded; a failure returns at once, and
    // destructors undo what was already done.
    if (const Result<void> opened = server.open(); !opened) {
        return startFailure(opened.failure().message);
    }
    std::unique_ptr<PublishedPorts> published;
    if (options.publishPorts) {
        auto publishing = PublishedPorts::publish(server.port(AF_INET), server.port(AF_INET6));
        if (!publishing) {
            return startFailure(publishing.failure().message);
        }
        published = std::move(*publishing);
    }
    std::unique_ptr<HostWindow> hostWindow;
    if (options.hostWindow) {
        auto opened = HostWindow::open(log);
        if (!opened) {
            return startFailure(opened.failure().message);
        }
        hostWindow = std::move(*opened);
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
    objects.reserve(reasons.size());
    for (const auto& reason : reasons) {
        objects.push_back(reason.first);
    }
    // Without a time limit the wait is INFINITE and ends only when one of the objects is
    // signalled.
    const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE,
                                                options.timeLimitMilliseconds.value_or(INFINITE));
    // When several objects are signalled, the wait reports the lowest index, hence the order of
    // reasons. Example: with a stop event there are 3 objects, so WAIT_OBJECT_0 + 2 gives "stop
    // event"; WAIT_TIMEOUT lies outside that range and gives "time limit".
    const char* why = waited < WAIT_OBJECT_0 + objects.size() ? reasons[waited - WAIT_OBJECT_0].second : "time limit";
    SetEvent(stopping.get());
    server.join();
    published.reset();
    log.line(JsonObject().text("stopped", why));
    return 0;
}

}  // namespace

// What the stand-in cannot go on from (memory it cannot have, a thread it
// cannot start) ends it with a line on its error stream and status 1, rather
// than an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "sim-stub: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "sim-stub: ended by an unknown failure\n");
    }
    return 1;
}
