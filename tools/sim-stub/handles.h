// Owners of the Windows resources the stand-in holds, one small type per kind,
// each knowing its own invalid value: a file or pipe handle is invalid as
// INVALID_HANDLE_VALUE, an event as null, a socket as INVALID_SOCKET.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::invalid(); }
    Value release() { return std::exchange(value_, Traits::invalid()); }
    void reset(Value value = Traits::invalid()) {
        const Value old = std::exchange(value_, value);
        if (old != Traits::invalid()) {
            Traits::close(old);
        }
    }

private:
    Value value_ = Traits::invalid();
};

struct FileTraits {
    using Value = HANDLE;
    static Value invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Value value) { CloseHandle(value); }
};

struct EventTraits {
    using Value = HANDLE;
    static Value invalid() { return nullptr; }
    static void close(Value value) { CloseHandle(value); }
};

struct SocketTraits {
    using Value = SOCKET;
    static Value invalid() { return INVALID_SOCKET; }
    static void close(Value value) { closesocket(value); }
};

struct RegistryKeyTraits {
    using Value = HKEY;
    static Value invalid() { return nullptr; }
    static void close(Value value) { RegCloseKey(value); }
};

using UniqueFile = UniqueResource<FileTraits>;  // files and pipe ends
using UniqueEvent = UniqueResource<EventTraits>;
using UniqueSocket = UniqueResource<SocketTraits>;
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

// A manual-reset event, not signalled.
inline UniqueEvent makeEvent(const char* name = nullptr) {
    return UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, name));
}

// Windows Sockets, started for as long as the object lives.
class WinsockSession {
public:
    WinsockSession() { started_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    ~WinsockSession() {
        if (started_) {
            WSACleanup();
        }
    }
    bool started() const { return started_; }

private:
    WSADATA data_{};
    bool started_ = false;
};
