// The client interface: the seven operations a SimConnect client library
// offers, the callback through which received messages reach the caller, and
// the layouts of the messages the caller reads. This is all the launcher sees
// of a client library, whichever library implements it.
#pragma once

#include "results.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The first 12 bytes of every message from the simulator.
struct MessageHeader {
    std::uint32_t size;     // whole message, header included
    std::uint32_t version;  // not read
    std::uint32_t id;       // a MessageId, or any other id
};
static_assert(sizeof(MessageHeader) == 12);
static_assert(offsetof(MessageHeader, id) == 8);

// The message ids the system acts on; every other id still reaches the callback.
enum class MessageId : std::uint32_t {
    OpenReply = 2,
    Quit = 3,
    Event = 4,
};

struct EventMessage {
    MessageHeader header;    // id Event
    std::uint32_t reserved;  // not read
    std::uint32_t eventId;   // the client event id of the subscription
    std::uint32_t eventData;
};
static_assert(sizeof(EventMessage) == 24);
static_assert(offsetof(EventMessage, eventId) == 16);
static_assert(offsetof(EventMessage, eventData) == 20);

// Receives one message inside SimConnect_CallDispatch, on the thread that
// called it. The bytes belong to the client library and are valid only for
// the duration of the call.
using DispatchCallback = void(CALLBACK*)(MessageHeader* message, DWORD size, void* context);

extern "C" {

HRESULT WINAPI SimConnect_Open(HANDLE* handleSlot, const char* name, HWND window, DWORD messageNumber, HANDLE event,
                               DWORD configIndex);
HRESULT WINAPI SimConnect_Close(HANDLE handle);
HRESULT WINAPI SimConnect_CallDispatch(HANDLE handle, DispatchCallback callback, void* context);
HRESULT WINAPI SimConnect_SubscribeToSystemEvent(HANDLE handle, DWORD eventId, const char* eventName);
HRESULT WINAPI SimConnect_Text(HANDLE handle, DWORD textType, float seconds, DWORD eventId, DWORD length, void* text);
HRESULT WINAPI SimConnect_FlightLoad(HANDLE handle, const char* path);
HRESULT WINAPI SimConnect_FlightPlanLoad(HANDLE handle, const char* path);

}  // extern "C"
