#include "pipe_listener.h"

#include "json.h"

namespace {

constexpr DWORD bufferSize = 4096;

UniqueFileHandle createInstance(const std::string& path, bool first) {
    // The first instance claims the name: a second stand-in on the same name
    // fails instead of sharing the clients.
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return UniqueFileHandle(CreateNamedPipeA(
        path.c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, bufferSize, bufferSize, 0, nullptr));
}

void logFailure(Log& log, const char* operation, DWORD error) {
    log.line(JsonObject().text("listener", "pipe").text("failed", operation).number("error", error));
}

}  // namespace

Result<std::unique_ptr<PipeListener>> PipeListener::open(const std::string& path, bool busy,
                                                         std::optional<std::uint32_t> busyMilliseconds,
                                                         std::optional<std::uint32_t> refillMilliseconds) {
    // Windows refuses a first instance of a name already served; Wine ignores
    // that flag, so a name in use is also looked for first.
    if (WaitNamedPipeA(path.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
        return Failure{"cannot create the pipe " + path + ": another server has it"};
    }
    UniqueFileHandle instance = createInstance(path, true);
    if (!instance) {
        const DWORD error = GetLastError();
        return Failure{"cannot create the pipe " + path + " (error " + std::to_string(error) + ")", error};
    }
    std::unique_ptr<PipeListener> listener(new PipeListener(path, std::move(instance)));
    if (busy) {
        listener->ownClient.reset(
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!listener->ownClient) {
            const DWORD error = GetLastError();
            return Failure{"cannot occupy the pipe " + path + " (error " + std::to_string(error) + ")", error};
        }
        listener->busyMilliseconds = busyMilliseconds ? *busyMilliseconds : INFINITE;
        listener->refillMilliseconds = refillMilliseconds;
    }
    return listener;
}

// A new instance becomes the stand-in's own at once; listening on it then
// wakes every client that waits for an instance, and each finds the pipe
// busy again. A client quick enough to take the instance first is logged and
// turned away, as nothing serves it.
void PipeListener::refill(Log& log) {
    UniqueFileHandle offered = createInstance(path, false);
    if (!offered) {
        logFailure(log, "CreateNamedPipe", GetLastError());
        return;
    }
    UniqueFileHandle taken(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!taken) {
        log.line(JsonObject().text("listener", "pipe").text("refill", "taken by a client"));
    }
    UniqueEvent listened = makeEvent();
    OVERLAPPED overlapped{};
    overlapped.hEvent = listened.get();
    if (!ConnectNamedPipe(offered.get(), &overlapped) && GetLastError() == ERROR_IO_PENDING) {
        CancelIo(offered.get());
        DWORD ignored = 0;
        GetOverlappedResult(offered.get(), &overlapped, &ignored, TRUE);
    }
    if (taken) {
        instance = std::move(offered);
        ownClient = std::move(taken);
    }
}

void PipeListener::run(Admission& admission, Log& log, HANDLE stopping) {
    while (refillMilliseconds) {
        if (WaitForSingleObject(stopping, *refillMilliseconds) != WAIT_TIMEOUT) {
            return;
        }
        refill(log);
    }
    if (busyMilliseconds) {
        if (WaitForSingleObject(stopping, *busyMilliseconds) != WAIT_TIMEOUT) {
            return;
        }
        // A free instance first, so that the name never vanishes for a client
        // that waits for an instance meanwhile.
        UniqueFileHandle free = createInstance(path, false);
        if (!free) {
            logFailure(log, "CreateNamedPipe", GetLastError());
            return;
        }
        ownClient.reset();
        instance = std::move(free);
    }
    UniqueEvent connected = makeEvent();
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.get();
        if (!ConnectNamedPipe(instance.get(), &overlapped)) {
            DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                const HANDLE objects[] = {connected.get(), stopping};
                DWORD ignored = 0;
                if (WaitForMultipleObjects(2, objects, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(instance.get());
                    GetOverlappedResult(instance.get(), &overlapped, &ignored, TRUE);
                    return;
                }
                error =
                    GetOverlappedResult(instance.get(), &overlapped, &ignored, FALSE) ? ERROR_SUCCESS : GetLastError();
            }
            if (error == ERROR_NO_DATA) {
                // The client came and went before it was seen: wait for the next.
                DisconnectNamedPipe(instance.get());
                continue;
            }
            if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED) {
                logFailure(log, "ConnectNamedPipe", error);
                return;
            }
        }
        // The next instance before the hand-over keeps the time short in
        // which a client would find every instance taken.
        UniqueFileHandle next = createInstance(path, false);
        const DWORD nextError = GetLastError();
        if (!admission.admit(std::make_unique<PipeStream>(std::move(instance), stopping), "pipe")) {
            return;
        }
        if (!next) {
            logFailure(log, "CreateNamedPipe", nextError);
            return;
        }
        instance = std::move(next);
    }
}
