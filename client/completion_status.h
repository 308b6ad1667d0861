// What the system's word on a finished read or write, and the framer's on a
// read, mean for a link: whether it goes on, and if not, why it closes and
// which status it records. Pure: no system calls and free of Windows headers,
// so that the mapping is tested natively, case by case.
#pragma once

#include "framer.h"

#include <cstdint>

enum class LinkKind : std::uint32_t { Socket = 0, Pipe = 1 };

enum class CloseReason : std::uint32_t {
    None = 0,  // the owner closes in order
    MessageTooLarge = 1,
    MessageTooSmall = 2,
    OutOfMemory = 3,
    PeerClosed = 4,
    Disconnected = 5,
    Cancelled = 8,
    IoFailed = 9,
};

// The reason's name, as a trace shows it.
const char* closeReasonName(CloseReason reason);

// CloseReason::None when the link goes on, else why it closes and the status
// it records.
struct CompletionOutcome {
    CloseReason reason;
    std::int32_t status;
};

// A read or write that completed with `status` (an NT status value, or the
// Win32 error some systems report in its place) and `bytes`. A read that
// brought nothing means the peer closed.
CompletionOutcome classifyCompletion(LinkKind kind, std::uint32_t status, std::uint32_t bytes);

// A call the system refused at once with a Win32 error: it closes the link as
// its completion would have, and never with CloseReason::None.
CompletionOutcome classifyRefusal(LinkKind kind, std::uint32_t error);

// How a framing run that ended in `result` leaves the link.
CompletionOutcome classifyFraming(FrameResult result);
