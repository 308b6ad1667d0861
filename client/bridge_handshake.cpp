// How a connection and the simulator in the same 32-bit process find each
// other: the client posts records with its functions' addresses to the
// simulator's main window, and the simulator answers with records of its
// own functions. Every address travels in a 4-byte field.
#include "bridge.h"

#include "test_pause.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

static_assert(sizeof(void*) == 4, "the simulator's records carry 4-byte addresses");

enum RecordKind : std::uint32_t {
    ClientCallbacksKind = 1,
    HostFunctionsKind = 2,
    HostUnregisterKind = 3,
    DispatchEntryKind = 4,
};

struct BridgeRecord {
    std::uint32_t recordSize;
    std::uint32_t recordKind;
};
static_assert(sizeof(BridgeRecord) == 8);

struct ClientCallbacksRecord {
    BridgeRecord header;
    std::uint32_t hostContext;
    std::uint32_t identity;
    std::uint32_t registerHostFunctions;
    std::uint32_t deliverHostMessage;
};
static_assert(sizeof(ClientCallbacksRecord) == 24);
static_assert(offsetof(ClientCallbacksRecord, hostContext) == 8);
static_assert(offsetof(ClientCallbacksRecord, identity) == 12);
static_assert(offsetof(ClientCallbacksRecord, registerHostFunctions) == 16);
static_assert(offsetof(ClientCallbacksRecord, deliverHostMessage) == 20);

struct HostFunctionsRecord {
    BridgeRecord header;
    std::uint32_t hostContext;
    std::uint32_t identity;
    std::uint32_t hostAllocate;
    std::uint32_t hostDiscard;
    std::uint32_t hostCommit;
    std::uint32_t hostRelease;
};
static_assert(sizeof(HostFunctionsRecord) == 32);
static_assert(offsetof(HostFunctionsRecord, hostContext) == 8);
static_assert(offsetof(HostFunctionsRecord, identity) == 12);
static_assert(offsetof(HostFunctionsRecord, hostAllocate) == 16);
static_assert(offsetof(HostFunctionsRecord, hostDiscard) == 20);
static_assert(offsetof(HostFunctionsRecord, hostCommit) == 24);
static_assert(offsetof(HostFunctionsRecord, hostRelease) == 28);

struct HostUnregisterRecord {
    BridgeRecord header;
    std::uint32_t hostContext;
    std::uint32_t identity;
    std::uint32_t hostUnregister;
};
static_assert(sizeof(HostUnregisterRecord) == 20);
static_assert(offsetof(HostUnregisterRecord, hostUnregister) == 16);

struct DispatchEntryRecord {
    BridgeRecord header;
    std::uint32_t reserved[2];
    std::uint32_t dispatch;
};
static_assert(sizeof(DispatchEntryRecord) == 20);
static_assert(offsetof(DispatchEntryRecord, dispatch) == 16);

// The reply to the open request: 308 bytes, the simulator's context at 300.
constexpr std::uint32_t openReplyLength = 308;
constexpr std::size_t hostContextOffset = 300;

constexpr char hostWindowClass[] = "FS98MAIN";
constexpr WPARAM bridgeCommand = 0x0002002A;  // command 0x2A, notification code 2

template <typename Function>
std::uint32_t addressOf(Function* function) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(function));
}

template <typename Function>
Function functionAt(std::uint32_t address) {
    return reinterpret_cast<Function>(static_cast<std::uintptr_t>(address));
}

void post(HWND window, const void* record) {
    PostMessageA(window, WM_COMMAND, bridgeCommand, reinterpret_cast<LPARAM>(record));
}

// The simulator reads a posted record whenever it gets to it, perhaps after
// the connection that posted it is gone; so records live as long as the
// process. The dispatch entry never changes and is posted from one place.
const DispatchEntryRecord* dispatchEntry(const BridgeEntryPoints& entries) {
    static const DispatchEntryRecord entry = {
        {sizeof(DispatchEntryRecord), DispatchEntryKind}, {0, 0}, addressOf(entries.dispatch)};
    return &entry;
}

std::uint32_t read32(const std::uint8_t* bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

}  // namespace

void InProcessBridge::offer(bool onlyConnection, const BridgeEntryPoints& entries) {
    HWND window = FindWindowA(hostWindowClass, nullptr);
    if (!window || state() != BridgeState::NotInProcess) {
        return;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) {
        return;
    }
    if (onlyConnection) {
        post(window, dispatchEntry(entries));
    }
    entryPoints.store(&entries);
    hostWindow = window;
    bridgeState.store(BridgeState::HostWindowFound, std::memory_order_release);
}

// Two threads may dispatch two open replies on one connection at once: the
// state's one change from HostWindowFound is the gate, so that one reply
// alone registers, and the context kept is the one its record names.
void InProcessBridge::onOpenReply(const std::uint8_t* message, std::uint32_t length, std::uint32_t identity) {
    if (length != openReplyLength || read32(message, offsetof(MessageHeader, id)) != 2 ||
        state() != BridgeState::HostWindowFound) {
        return;
    }
    const std::uint32_t context = read32(message, hostContextOffset);
    if (context == 0) {
        return;
    }
    BridgeState expected = BridgeState::HostWindowFound;
    if (!bridgeState.compare_exchange_strong(expected, BridgeState::RegistrationRequested)) {
        return;
    }
    pauseAt(PausePoint::BridgeGate);
    hostContext.store(context);
    // Never freed: see dispatchEntry. One record per connection that gets this far.
    auto* record = new (std::nothrow) ClientCallbacksRecord{{sizeof(ClientCallbacksRecord), ClientCallbacksKind},
                                                            context,
                                                            identity,
                                                            addressOf(entryPoints.load()->registerHostFunctions),
                                                            addressOf(entryPoints.load()->deliverHostMessage)};
    if (!record) {
        return;  // no registration; the connection keeps to its link
    }
    post(hostWindow, record);
}

HostRecord readHostRecord(const void* record) {
    HostRecord read;
    if (!record) {
        return read;
    }
    BridgeRecord header;
    std::memcpy(&header, record, sizeof header);
    if (header.recordSize == sizeof(HostFunctionsRecord) && header.recordKind == HostFunctionsKind) {
        HostFunctionsRecord functions;
        std::memcpy(&functions, record, sizeof functions);
        read.kind = HostRecord::Kind::Functions;
        read.identity = functions.identity;
        read.hostContext = functions.hostContext;
        read.hostAllocate = functionAt<HostAllocate>(functions.hostAllocate);
        read.hostDiscard = functionAt<HostDiscard>(functions.hostDiscard);
        read.hostCommit = functionAt<HostCommit>(functions.hostCommit);
        read.hostRelease = functionAt<HostRelease>(functions.hostRelease);
    } else if (header.recordSize == sizeof(HostUnregisterRecord) && header.recordKind == HostUnregisterKind) {
        HostUnregisterRecord unregister;
        std::memcpy(&unregister, record, sizeof unregister);
        read.kind = HostRecord::Kind::Unregister;
        read.identity = unregister.identity;
        read.hostContext = unregister.hostContext;
        read.hostUnregister = functionAt<HostUnregister>(unregister.hostUnregister);
    }
    return read;
}
