// The simulator's side of the in-process bridge, played by the test process
// itself: a top-level window of class "FS98MAIN" whose procedure reads the
// records the client posts, and host functions that lend, take back, accept
// and release blocks and record every call. Each host function can be given
// something more to do, as a simulator may: re-enter the library, lend, wait
// for another thread. Records are read and written by offset, on the host's
// own terms. The host functions take no context, so there is one host per
// process at a time.
#pragma once

#include "peer.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// The simulator's functions that the client calls.
enum class HostFunction { Allocate, Discard, Commit, Release, Unregister };
void PrintTo(HostFunction function, std::ostream* out);

// One call of a host function, its arguments as the host received them.
struct HostCall {
    HostFunction function;
    std::vector<std::uintptr_t> arguments;
    bool operator==(const HostCall&) const = default;
};
void PrintTo(const HostCall& call, std::ostream* out);

// A record as the window procedure read it, byte for byte.
struct PostedRecord {
    UINT message;
    WPARAM command;
    Bytes bytes;
};

class InProcessHost {
public:
    InProcessHost();
    ~InProcessHost();
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    // Runs the window's procedure for everything posted to it so far and
    // returns the records it read since the last look.
    std::vector<PostedRecord> pump();

    // Hands the client a HostFunctions record naming this host's functions,
    // or a HostUnregister record; registerHostFunctions's result.
    DWORD registerFunctions(std::uint32_t hostContext, std::uint32_t identity);
    DWORD registerUnregister(std::uint32_t hostContext, std::uint32_t identity);

    // Lends the client a copy of `bytes` through deliverHostMessage, from any
    // thread; the block's address.
    std::uint8_t* deliver(std::uint32_t hostContext, std::uint32_t identity, const Bytes& bytes);

    std::vector<HostCall> calls() const;
    // The calls after the first `count`: those that came since the test
    // took calls().size(). None when there were no more.
    std::vector<HostCall> callsAfter(std::size_t count) const;
    // Blocks hostAllocate gave, in order.
    std::vector<std::uintptr_t> allocated() const;
    // Committed requests, byte for byte, in order.
    std::vector<Bytes> committed() const;
    // Blocks lent by deliver() and not yet released.
    std::size_t lentOutstanding() const;
    // Releases of blocks that were not lent, or lent and already released.
    int wrongReleases() const;

    // Allocated blocks that were not committed or discarded exactly once,
    // each described; empty when every block went back as it should.
    std::vector<std::string> misusedBlocks() const;

    // When set, hostAllocate has no block to give.
    void refuseAllocations(bool refuse);
    // Runs inside every later call of `function`, on the calling thread,
    // after the call is recorded and with no lock of the host's held. Set it
    // before the operation that calls it.
    void on(HostFunction function, std::function<void(const HostCall&)> action);
    // Messages to lend later, one at a time, by lendNext().
    void pend(std::uint32_t hostContext, std::uint32_t identity, std::vector<Bytes> messages);
    // Lends the next pending message; false when none is left.
    bool lendNext();

    static std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }
    // An address as a 4-byte record field carries it.
    static std::uint32_t address32(const void* pointer) { return static_cast<std::uint32_t>(address(pointer)); }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void* CALLBACK hostAllocate(DWORD hostContext, DWORD identity, DWORD length);
    static void CALLBACK hostDiscard(DWORD hostContext, DWORD identity, void* block);
    static void CALLBACK hostCommit(DWORD hostContext, DWORD identity, DWORD length, void* block);
    static void CALLBACK hostRelease(DWORD hostContext, DWORD identity, void* block);
    static void CALLBACK hostUnregister(void* dispatchEntry);

    // Records the call, then runs what the test gave the function to do.
    void call(HostFunction function, std::vector<std::uintptr_t> arguments);

    HWND hostWindow = nullptr;
    // Guards everything below.
    mutable std::mutex lock;
    std::vector<HostCall> callsMade;
    std::vector<PostedRecord> postedRecords;
    std::vector<Bytes> committedRequests;
    std::vector<std::uintptr_t> allocatedBlocks;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;  // every block lent or allocated, kept to the end
    std::set<std::uint8_t*> lent;
    int wrongReleaseCount = 0;
    std::map<HostFunction, std::function<void(const HostCall&)>> actions;
    std::deque<Bytes> pending;
    std::uint32_t pendingContext = 0;
    std::uint32_t pendingIdentity = 0;
    bool refusing = false;
};
