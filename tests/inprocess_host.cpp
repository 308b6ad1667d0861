#include "inprocess_host.h"

#include "inprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>

namespace {

InProcessHost* theHost = nullptr;

constexpr char windowClass[] = "FS98MAIN";

}  // namespace

void PrintTo(const HostCall& call, std::ostream* out) {
    *out << call.function << "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
        *out << (i ? ", " : "") << "0x" << std::hex << call.arguments[i] << std::dec;
    }
    *out << ")";
}

InProcessHost::InProcessHost() {
    theHost = this;
    WNDCLASSA windowClassInfo{};
    windowClassInfo.lpfnWndProc = windowProcedure;
    windowClassInfo.hInstance = GetModuleHandleA(nullptr);
    windowClassInfo.lpszClassName = windowClass;
    EXPECT_TRUE(RegisterClassA(&windowClassInfo) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    window = CreateWindowA(windowClass, "simulator", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(window, nullptr) << "CreateWindowA failed with " << GetLastError();
}

InProcessHost::~InProcessHost() {
    if (window) {
        DestroyWindow(window);
    }
    theHost = nullptr;
}

std::vector<PostedRecord> InProcessHost::pump() {
    MSG message;
    while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
    }
    const std::lock_guard lock(mutex_);
    return std::exchange(posted_, {});
}

LRESULT CALLBACK InProcessHost::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && theHost && lParam) {
        // A record tells its own size; nothing a client posts is longer than 32 bytes.
        const auto* record = reinterpret_cast<const std::uint8_t*>(lParam);
        const std::uint32_t size = std::min<std::uint32_t>(read32(record, 0), 32);
        const std::lock_guard lock(theHost->mutex_);
        theHost->posted_.push_back({message, wParam, Bytes(record, record + size)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD InProcessHost::registerFunctions(std::uint32_t hostContext, std::uint32_t identity) {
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
    const std::uint32_t record[5] = {20, 3, hostContext, identity,
                                     address32(reinterpret_cast<const void*>(&hostUnregister))};
    return registerHostFunctions(record);
}

std::uint8_t* InProcessHost::deliver(std::uint32_t hostContext, std::uint32_t identity, const Bytes& bytes) {
    std::uint8_t* block;
    {
        const std::lock_guard lock(mutex_);
        blocks_.push_back(std::make_unique<std::uint8_t[]>(bytes.size() + 1));
        block = blocks_.back().get();
        std::memcpy(block, bytes.data(), bytes.size());
        lent_.insert(block);
    }
    deliverHostMessage(hostContext, identity, static_cast<DWORD>(bytes.size()), block);
    return block;
}

void InProcessHost::call(std::string function, std::vector<std::uintptr_t> arguments) {
    HostCall call{std::move(function), std::move(arguments)};
    std::function<void(const HostCall&)> action;
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (const auto found = actions_.find(call.function); found != actions_.end()) {
            action = found->second;
        }
    }
    if (action) {
        action(call);
    }
}

std::vector<std::string> InProcessHost::misusedBlocks() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> misused;
    for (const std::uintptr_t block : allocated_) {
        int commits = 0, discards = 0;
        for (const HostCall& call : calls_) {
            commits += call.function == "commit" && call.arguments.at(3) == block;
            discards += call.function == "discard" && call.arguments.at(2) == block;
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
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::uintptr_t> InProcessHost::allocated() const {
    const std::lock_guard lock(mutex_);
    return allocated_;
}

std::vector<Bytes> InProcessHost::committed() const {
    const std::lock_guard lock(mutex_);
    return committed_;
}

std::size_t InProcessHost::lentOutstanding() const {
    const std::lock_guard lock(mutex_);
    return lent_.size();
}

int InProcessHost::wrongReleases() const {
    const std::lock_guard lock(mutex_);
    return wrongReleases_;
}

void InProcessHost::on(const std::string& function, std::function<void(const HostCall&)> action) {
    const std::lock_guard lock(mutex_);
    actions_[function] = std::move(action);
}

void InProcessHost::pend(std::uint32_t hostContext, std::uint32_t identity, std::vector<Bytes> messages) {
    const std::lock_guard lock(mutex_);
    pendingContext_ = hostContext;
    pendingIdentity_ = identity;
    pending_.assign(messages.begin(), messages.end());
}

bool InProcessHost::lendNext() {
    Bytes next;
    std::uint32_t context, identity;
    {
        const std::lock_guard lock(mutex_);
        if (pending_.empty()) {
            return false;
        }
        next = std::move(pending_.front());
        pending_.pop_front();
        context = pendingContext_;
        identity = pendingIdentity_;
    }
    deliver(context, identity, next);
    return true;
}

void InProcessHost::refuseAllocations(bool refuse) {
    const std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

void* CALLBACK InProcessHost::hostAllocate(DWORD hostContext, DWORD identity, DWORD length) {
    theHost->call("allocate", {hostContext, identity, length});
    const std::lock_guard lock(theHost->mutex_);
    if (theHost->refuse_) {
        return nullptr;
    }
    // Filled, so that a client that does not zero its block shows.
    theHost->blocks_.push_back(std::make_unique<std::uint8_t[]>(length));
    std::memset(theHost->blocks_.back().get(), 0xCD, length);
    theHost->allocated_.push_back(address(theHost->blocks_.back().get()));
    return theHost->blocks_.back().get();
}

void CALLBACK InProcessHost::hostDiscard(DWORD hostContext, DWORD identity, void* block) {
    theHost->call("discard", {hostContext, identity, address(block)});
}

void CALLBACK InProcessHost::hostCommit(DWORD hostContext, DWORD identity, DWORD length, void* block) {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    {
        const std::lock_guard lock(theHost->mutex_);
        theHost->committed_.emplace_back(bytes, bytes + length);
    }
    theHost->call("commit", {hostContext, identity, length, address(block)});
}

void CALLBACK InProcessHost::hostRelease(DWORD hostContext, DWORD identity, void* block) {
    {
        const std::lock_guard lock(theHost->mutex_);
        if (theHost->lent_.erase(static_cast<std::uint8_t*>(block)) != 1) {
            ++theHost->wrongReleases_;
        }
    }
    theHost->call("release", {hostContext, identity, address(block)});
}

void CALLBACK InProcessHost::hostUnregister(void* dispatchEntry) {
    theHost->call("unregister", {address(dispatchEntry)});
}
