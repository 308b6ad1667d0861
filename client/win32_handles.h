// Owning wrappers for the Windows resources of the client library, each
// knowing its own invalid value.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <utility>

// Owns at most one value of the kind Traits describes; a value equal to Traits::invalid() means
// nothing is owned, and reset or destruction closes an owned value through Traits::close.
template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value(value) {}
    // The source is left holding the invalid value, so its destructor closes nothing.
    UniqueResource(UniqueResource&& other) noexcept : value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        // Closes whatever this held before taking over the other's value.
        reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Value get() const { return value; }
    explicit operator bool() const { return value != Traits::invalid(); }
    // Hands the value to the caller, who must close it; this wrapper then holds the invalid value
    // and closes nothing.
    Value release() { return std::exchange(value, Traits::invalid()); }
    void reset(Value replacement = Traits::invalid()) {
        // The invalid value is never passed to Traits::close, so resetting or destroying an empty
        // wrapper makes no system call.
        if (value != Traits::invalid()) {
            Traits::close(value);
        }
        value = replacement;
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

struct SocketTraits {
    using Value = SOCKET;
    static Value invalid() { return INVALID_SOCKET; }
    static void close(Value value) { closesocket(value); }
};
using UniqueSocket = UniqueResource<SocketTraits>;

// An address list from getaddrinfo.
struct AddressListTraits {
    using Value = addrinfo*;
    static Value invalid() { return nullptr; }
    static void close(Value value) { freeaddrinfo(value); }
};
using AddressList = UniqueResource<AddressListTraits>;

// A CRITICAL_SECTION is set up on construction and deleted on destruction; copying is deleted,
// since the system's structure must stay where it was initialized.
class CriticalSection {
public:
    // With a spin count of zero, a contended enter waits at once rather than spinning first.
    explicit CriticalSection(DWORD spinCount = 0) {
        InitializeCriticalSectionAndSpinCount(&section, spinCount);
    }
    ~CriticalSection() { DeleteCriticalSection(&section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { EnterCriticalSection(&section); }
    void leave() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
};

// Enters the section on construction and leaves it on destruction, so every way out of the
// enclosing scope releases the lock.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& section) : section(section) { section.enter(); }
    ~CriticalSectionGuard() { section.leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    // Held by reference: the section must outlive the guard.
    CriticalSection& section;
};
