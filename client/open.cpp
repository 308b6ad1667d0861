#include "open.h"

#include "bounded_text.h"
#include "connection.h"
#include "inprocess.h"
#include "results.h"
#include "settings.h"
#include "trace.h"
#include "winsock.h"
#include "wire_trace.h"

namespace {

constexpr char loopbackIPv6[] = "::1";
constexpr char loopbackIPv4[] = "127.0.0.1";
constexpr char thisMachine[] = ".";

// Where the chain goes next. The first step comes from the protocol; each
// step that fails either falls back to the next one or ends the chain.
enum class Step { Pipe, IPv6, IPv4, FinalPipe };

const char* shown(const char* text) {
    return text[0] ? text : "(empty)";
}

bool same(const char* text, const char* other) {
    return lstrcmpiA(text, other) == 0;
}

// A step's connection, told where to notify. It counts as live from here on:
// a socket step makes it before it looks at Windows Sockets, so that a last
// close on another thread meanwhile leaves Windows Sockets started for it.
Connection* created(LinkKind kind, const NotifyTargets& targets) {
    auto* connection = new Connection(kind);
    connection->setNotifyTargets(targets.window, targets.message, targets.event);
    return connection;
}

// Opens a step's connection when `tryIt`. One that did not connect is
// disposed of (which costs the close's pause) and null returned.
Connection* attempt(Connection* connection, int family, const char* address, const char* port,
                    const ConnectionSettings& settings, PipeWaitBudget& busyBudget, bool tryIt) {
    if (connection->kind() == LinkKind::Pipe) {
        trace("try: pipe on machine %s, name %s", address[0] ? address : thisMachine,
              port[0] ? port : "(the simulator's own)");
    } else {
        trace("try: %s, address %s, port %s", family == AF_INET6 ? "IPv6" : "IPv4", address,
              tryIt ? port : "(none: skipped)");
    }
    if (tryIt && connection->open(family, address, port, settings.maxReceiveSize, settings.disableNagle, &busyBudget) ==
                     Outcome::Success) {
        trace("  connected");
        return connection;
    }
    closeConnection(connection, PendingRequests::Drop);
    return nullptr;
}

Connection* walkChain(ConnectionSettings& settings, const NotifyTargets& targets) {
    PipeWaitBudget busyBudget;
    Step step = settings.protocol == ProtocolIPv6   ? Step::IPv6
                : settings.protocol == ProtocolIPv4 ? Step::IPv4
                                                    : Step::Pipe;
    for (;;) {
        switch (step) {
        case Step::Pipe:
            if (Connection* c = attempt(created(LinkKind::Pipe, targets), 0, settings.address, settings.port, settings,
                                        busyBudget, true)) {
                return c;
            }
            // A named server gets no fallback.
            if (!same(settings.address, "") && !same(settings.address, thisMachine)) {
                return nullptr;
            }
            boundedCopy(settings.address, sizeof settings.address, loopbackIPv6);
            readRegistryPort(true, settings.port);
            step = Step::IPv6;
            break;
        case Step::IPv6:
        case Step::IPv4: {
            Connection* const connection = created(LinkKind::Socket, targets);
            if (!startWinsock()) {
                closeConnection(connection, PendingRequests::Drop);
                return nullptr;
            }
            const bool ipv6 = step == Step::IPv6;
            // A step without a port makes no attempt, but still costs one.
            if (Connection* c = attempt(connection, ipv6 ? AF_INET6 : AF_INET, settings.address, settings.port,
                                        settings, busyBudget, settings.port[0] != '\0')) {
                return c;
            }
            if (!same(settings.address, ipv6 ? loopbackIPv6 : loopbackIPv4)) {
                return nullptr;
            }
            if (ipv6) {
                boundedCopy(settings.address, sizeof settings.address, loopbackIPv4);
                readRegistryPort(false, settings.port);
                step = Step::IPv4;
            } else {
                step = Step::FinalPipe;
            }
            break;
        }
        case Step::FinalPipe:
            return attempt(created(LinkKind::Pipe, targets), 0, thisMachine, "", settings, busyBudget, true);
        }
    }
}

}  // namespace

Outcome establishConnection(Connection*& connection, std::uint32_t configIndex, const NotifyTargets& targets) {
    connection = nullptr;
    if (const Outcome checked = checkConfigIndex(configIndex); checked != Outcome::Success) {
        return checked;
    }
    ConnectionSettings settings = loadConnectionSettings(configIndex);
    trace("settings: Protocol %s, Address %s, Port %s, MaxReceiveSize %u, DisableNagle %d",
          settings.protocol == ProtocolIPv6   ? "IPv6"
          : settings.protocol == ProtocolIPv4 ? "IPv4"
                                              : "Pipe",
          shown(settings.address), shown(settings.port), settings.maxReceiveSize, settings.disableNagle ? 1 : 0);
    connection = walkChain(settings, targets);
    if (!connection) {
        trace("no transport connected");
        return Outcome::Failure;
    }
    connection->offerBridge(hostEntryPoints());
    return Outcome::Success;
}

extern "C" HRESULT WINAPI SimConnect_Open(HANDLE* handleSlot, const char* name, HWND window, DWORD messageNumber,
                                          HANDLE event, DWORD configIndex) {
    if (!handleSlot || !name) {
        return operationResult(Outcome::InvalidArgument);
    }
    *handleSlot = nullptr;
    Connection* connection = nullptr;
    if (const Outcome established = establishConnection(connection, configIndex, {window, messageNumber, event});
        established != Outcome::Success) {
        return operationResult(established);
    }
    const Outcome result = connection->sendOpenRequest(name);
    if (result == Outcome::Success) {
        *handleSlot = connection->handle();
        return operationResult(Outcome::Success);
    }
    // The status is read before the close may free the connection.
    const std::int32_t status = operationResult(result, connection->failureStatus());
    closeConnection(connection, PendingRequests::Drop);
    return status;
}
