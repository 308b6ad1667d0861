#include "inprocess_host.h"

#include "inprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// Set by the constructor and cleared by the destructor. The host functions use it unchecked, so
// the client may call them only while a host is alive.
InProcessHost* theHost = nullptr;

constexpr char windowClass[] = "FS98MAIN";

}  // namespace

// Lets gtest print a function by name in failure messages; a value outside the enumeration prints
// as its number.
void PrintTo(HostFunction function, std::ostream* out) {
    switch (function) {
    case HostFunction::Allocate: *out << "allocate"; return;
    case HostFunction::Discard: *out << "discard"; return;
    case HostFunction::Commit: *out << "commit"; return;
    case HostFunction::Release: *out << "release"; return;
    case HostFunction::Unregister: *out << "unregister"; return;
    }
    *out << "function " << static_cast<int>(function);
}

// Arguments print in hex, and the stream goes back to decimal after each one. A release with {5,
// 7, 0x1000} prints "release(0x5, 0x7, 0x1000)".
void PrintTo(const HostCall& call, std::ostream* out) {
    PrintTo(call.function, out);
    *out << "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        *out << (i ? ", " : "") << "0x" << std::hex << call.arguments[i] << std::dec;
    }
    *out << ")";
}

InProcessHost::InProcessHost() {
    // Set before the window exists, so the window procedure finds the host from the very first
    // message.
    theHost = this;
    WNDCLASSA windowClassInfo{};
    windowClassInfo.lpfnWndProc = windowProcedure;
    windowClassInfo.hInstance = GetModuleHandleA(nullptr);
    windowClassInfo.lpszClassName = windowClass;
    // The class is never unregistered, so a later host in the same process finds it already there.
    EXPECT_TRUE(RegisterClassA(&windowClassInfo) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    hostWindow = CreateWindowA(windowClass, "simulator", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(hostWindow, nullptr) << "CreateWindowA failed with " << GetLastError();
}

InProcessHost::~InProcessHost() {
    if (hostWindow) {
        DestroyWindow(hostWindow);
    }
    theHost = nullptr;
}

// PeekMessageA returns only messages for windows of the calling thread, so this must run on the
// thread that built the host. The exchange hands over the records and leaves the list empty.
std::vector<PostedRecord> InProcessHost::pump() {
    MSG message;
    while (PeekMessageA(&message, hostWindow, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
    }
    const std::lock_guard guard(lock);
    return std::exchange(postedRecords, {});
}

// A WM_COMMAND with a non-null lParam is read as a pointer to a record. It is copied while pump
// dispatches, so the poster's memory must still be valid then; all other messages go to
// DefWindowProcA.
LRESULT CALLBACK InProcessHost::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && theHost && lParam) {
        // A record tells its own size; nothing a client posts is longer than 32 bytes.
        const auto* record = reinterpret_cast<const std::uint8_t*>(lParam);
        // A record whose size field says 100 is cut to its first 32 bytes; one saying 12 is copied
        // as 12 bytes.
        const std::uint32_t size = std::min<std::uint32_t>(read32(record, 0), 32);
        const std::lock_guard guard(theHost->lock);
        theHost->postedRecords.push_back({message, wParam, Bytes(record, record + size)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD InProcessHost::registerFunctions(std::uint32_t hostContext, std::uint32_t identity) {
    // Eight 4-byte fields, 32 bytes, which the first field states; the second field is 2 here and
    // 3 in the unregister record. Function addresses are cut to 32 bits by address32.
    const std::uint32_t record[8] = {32,
                                     2,
                                     hostContext,
                                     identity,
                                     address32(reinterpret_cast<const void*>(&hostAllocate)),
                                     address32(reinterpret_cast<const void*>(&hostDiscard)),
                                     address32(reinterpret_cast<const void*>(&hostCommit)),
                                     address32(reinterpret_cast<const void*>(&hostRelease))};
    return registerHostFunctions(record);
}

DWORD InProcessHost::registerUnregister(std::uint32_t hostContext, std::uint32_t identity) {
    // Five 4-byte fields, hence the stated size of 20.
    const std::uint32_t record[5] = {20, 3, hostContext, identity,
                                     address32(reinterpret_cast<const void*>(&hostUnregister))};
    return registerHostFunctions(record);
}

std::uint8_t* InProcessHost::deliver(std::uint32_t hostContext, std::uint32_t identity, const Bytes& bytes) {
    std::uint8_t* block;
    {
        const std::lock_guard guard(lock);
        // One byte more than the message, value-initialized, so the copy ends with a zero byte
        // past its end.
        blocks.push_back(std::make_unique<std::uint8_t[]>(bytes.size() + 1));
        block = blocks.back().get();
        std::memcpy(block, bytes.data(), bytes.size());
        // Entered into lent before delivery, so a release that arrives inside deliverHostMessage
        // finds the block.
        lent.insert(block);
    }
    // Called without the lock, since the client may call host functions that take it from inside.
    deliverHostMessage(hostContext, identity, static_cast<DWORD>(bytes.size()), block);
    return block;
}

void InProcessHost::call(HostFunction function, std::vector<std::uintptr_t> arguments) {
    HostCall call{function, std::move(arguments)};
    std::function<void(const HostCall&)> action;
    {
        const std::lock_guard guard(lock);
        callsMade.push_back(call);
        // The action is copied out under the lock and run after it is released, so it may call
        // back into the host.
        if (const auto found = actions.find(function); found != actions.end()) {
            action = found->second;
        }
    }
    if (action) {
        action(call);
    }
}

std::vector<std::string> InProcessHost::misusedBlocks() const {
    const std::lock_guard guard(lock);
    std::vector<std::string> misused;
    for (const std::uintptr_t block : allocatedBlocks) {
        int commits = 0, discards = 0;
        for (const HostCall& call : callsMade) {
            // Commit carries the block fourth, Discard third. A block committed once and discarded
            // once sums to 2 and is reported.
            commits += call.function == HostFunction::Commit && call.arguments.at(3) == block;
            discards += call.function == HostFunction::Discard && call.arguments.at(2) == block;
        }
        if (commits + discards != 1) {
            std::ostringstream text;
            text << "block 0x" << std::hex << block << std::dec << ": committed " << commits << " times, discarded "
                 << discards << " times";
            misused.push_back(text.str());
        }
    }
    return misused;
}

std::vector<HostCall> InProcessHost::calls() const {
    const std::lock_guard guard(lock);
    return callsMade;
}

std::vector<HostCall> InProcessHost::callsAfter(std::size_t count) const {
    const std::lock_guard guard(lock);
    if (count >= callsMade.size()) {
        return {};
    }
    return std::vector<HostCall>(callsMade.begin() + static_cast<std::ptrdiff_t>(count), callsMade.end());
}

std::vector<std::uintptr_t> InProcessHost::allocated() const {
    const std::lock_guard guard(lock);
    return allocatedBlocks;
}

std::vector<Bytes> InProcessHost::committed() const {
    const std::lock_guard guard(lock);
    return committedRequests;
}

std::size_t InProcessHost::lentOutstanding() const {
    const std::lock_guard guard(lock);
    return lent.size();
}

int InProcessHost::wrongReleases() const {
    const std::lock_guard guard(lock);
    return wrongReleaseCount;
}

void InProcessHost::on(HostFunction function, std::function<void(const HostCall&)> action) {
    const std::lock_guard guard(lock);
    actions[function] = std::move(action);
}

void InProcessHost::pend(std::uint32_t hostContext, std::uint32_t identity, std::vector<Bytes> messages) {
    const std::lock_guard guard(lock);
    pendingContext = hostContext;
    pendingIdentity = identity;
    // Replaces any messages still pending, and the last context and identity given apply to all of
    // them.
    pending.assign(messages.begin(), messages.end());
}

bool InProcessHost::lendNext() {
    Bytes next;
    std::uint32_t context, identity;
    {
        const std::lock_guard guard(lock);
        if (pending.empty()) {
            return false;
        }
        next = std::move(pending.front());
        pending.pop_front();
        context = pendingContext;
        identity = pendingIdentity;
    }
    // Delivered outside the lock, because deliver takes it itself.
    deliver(context, identity, next);
    return true;
}

void InProcessHost::refuseAllocations(bool refuse) {
    const std::lock_guard guard(lock);
    refusing = refuse;
}

void* CALLBACK InProcessHost::hostAllocate(DWORD hostContext, DWORD identity, DWORD length) {
    // Recorded, and its action run, before refusing is read, so an action can refuse this very
    // allocation; a refused call adds nothing to allocatedBlocks.
    theHost->call(HostFunction::Allocate, {hostContext, identity, length});
    const std::lock_guard guard(theHost->lock);
    if (theHost->refusing) {
        return nullptr;
    }
    // Filled, so that a client that does not zero its block shows.
    theHost->blocks.push_back(std::make_unique<std::uint8_t[]>(length));
    std::memset(theHost->blocks.back().get(), 0xCD, length);
    theHost->allocatedBlocks.push_back(address(theHost->blocks.back().get()));
    return theHost->blocks.back().get();
}

void CALLBACK InProcessHost::hostDiscard(DWORD hostContext, DWORD identity, void* block) {
    theHost->call(HostFunction::Discard, {hostContext, identity, address(block)});
}

void CALLBACK InProcessHost::hostCommit(DWORD hostContext, DWORD identity, DWORD length, void* block) {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    {
        const std::lock_guard guard(theHost->lock);
        // Copied before the action runs, so the recorded bytes are those the client committed,
        // whatever the action does next.
        theHost->committedRequests.emplace_back(bytes, bytes + length);
    }
    theHost->call(HostFunction::Commit, {hostContext, identity, length, address(block)});
}

void CALLBACK InProcessHost::hostRelease(DWORD hostContext, DWORD identity, void* block) {
    {
        const std::lock_guard guard(theHost->lock);
        // Erase removes nothing for a block that was never lent or was already released; the
        // memory itself stays in blocks either way.
        if (theHost->lent.erase(static_cast<std::uint8_t*>(block)) != 1) {
            ++theHost->wrongReleaseCount;
        }
    }
    theHost->call(HostFunction::Release, {hostContext, identity, address(block)});
}

void CALLBACK InProcessHost::hostUnregister(void* dispatchEntry) {
    theHost->call(HostFunction::Unregister, {address(dispatchEntry)});
}
