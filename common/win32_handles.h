// Owning wrappers for Windows resources, one small type per kind, each
// knowing its own invalid value: a file or pipe handle is invalid as
// INVALID_HANDLE_VALUE, an event as null, a socket as INVALID_SOCKET.
#pragma once

#include "thread_safety.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Value get() const { return value; }
    explicit operator bool() const { return value != Traits::invalid(); }
    Value release() { return std::exchange(value, Traits::invalid()); }
    void reset(Value replacement = Traits::invalid()) {
        const Value old = std::exchange(value, replacement);
        if (old != Traits::invalid()) {
            Traits::close(old);
        }
    }

private:
    Value value = Traits::invalid();
};

// A file or pipe handle: invalid as INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Value = HANDLE;
    static Value invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Value value) { CloseHandle(value); }
};
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

// An event or other kernel object: invalid as null.
struct KernelHandleTraits {
    using Value = HANDLE;
    static Value invalid() { return nullptr; }
    static void close(Value value) { CloseHandle(value); }
};
using UniqueEvent = UniqueResource<KernelHandleTraits>;
// A process or a thread: kernel objects too.
using UniqueKernelHandle = UniqueResource<KernelHandleTraits>;

struct SocketTraits {
    using Value = SOCKET;
    static Value invalid() { return INVALID_SOCKET; }
    static void close(Value value) { closesocket(value); }
};
using UniqueSocket = UniqueResource<SocketTraits>;

struct RegistryKeyTraits {
    using Value = HKEY;
    static Value invalid() { return nullptr; }
    static void close(Value value) { RegCloseKey(value); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

// An address list from getaddrinfo.
struct AddressListTraits {
    using Value = addrinfo*;
    static Value invalid() { return nullptr; }
    static void close(Value value) { freeaddrinfo(value); }
};
using AddressList = UniqueResource<AddressListTraits>;

// A lock that re-enters on the thread that holds it.
class CAPABILITY("critical section") CriticalSection {
public:
    explicit CriticalSection(DWORD spinCount = 0) { InitializeCriticalSectionAndSpinCount(&section, spinCount); }
    ~CriticalSection() { DeleteCriticalSection(&section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() ACQUIRE() { EnterCriticalSection(&section); }
    // Takes the lock only when that needs no wait: it is free, or this thread
    // holds it already.
    bool tryEnter() TRY_ACQUIRE(true) { return TryEnterCriticalSection(&section) != FALSE; }
    void leave() RELEASE() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
};

class SCOPED_CAPABILITY CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& section) ACQUIRE(section) : section(section) { section.enter(); }
    ~CriticalSectionGuard() RELEASE() { section.leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& section;
};
