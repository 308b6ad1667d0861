/*
 * Turns what the completion pool and the framing report into a CompletionOutcome: a CloseReason
 * and the status to record with it. classifyCompletion first brings the reported value to its NT
 * form through ntStatusOf, then sorts failures by status and successes by the bytes moved.
 * classifyRefusal and classifyFraming produce the same pair for a refused operation and for a
 * frame result. closeReasonName gives each reason its text.
 */
#include "completion_status.h"

namespace {

// Completion statuses as the pool reports them: NT status values.
constexpr std::uint32_t statusPartialPipeRead = 0x80000005;  // only part of a pipe message read
constexpr std::uint32_t statusCancelled = 0xC0000120;
constexpr std::uint32_t statusRemoteDisconnect = 0xC000013C;
constexpr std::uint32_t statusGracefulDisconnect = 0xC000013E;
constexpr std::uint32_t statusPipeBroken = 0xC000014B;
constexpr std::uint32_t statusConnectionReset = 0xC000020D;
constexpr std::int32_t statusAborted = static_cast<std::int32_t>(0x80004004);
constexpr std::int32_t statusOutOfMemory = static_cast<std::int32_t>(0x8007000E);

// The Win32 errors that stand for those NT values.
constexpr std::uint32_t errorNetnameDeleted = 64;
constexpr std::uint32_t errorBrokenPipe = 109;
constexpr std::uint32_t errorMoreData = 234;
constexpr std::uint32_t errorOperationAborted = 995;
constexpr std::uint32_t errorConnectionReset = 10054;  // WSAECONNRESET

// The completion pool reports NT status values on some systems and their
// Win32 error translations on others (Wine); these become the NT values, and
// any other Win32 error its HRESULT, so that what is recorded is negative.
std::uint32_t ntStatusOf(std::uint32_t status) {
    // Zero is success, and values above 0xFFFF are already NT or HRESULT values, so only small
    // values are taken as Win32 errors.
    if (status == 0 || status > 0xFFFF) {
        return status;
    }
    switch (status) {
    case errorMoreData: return statusPartialPipeRead;
    case errorOperationAborted: return statusCancelled;
    case errorNetnameDeleted: return statusRemoteDisconnect;
    case errorBrokenPipe: return statusPipeBroken;
    case errorConnectionReset: return statusConnectionReset;
    // For example, error 5 becomes 0x80070005, which is negative once stored as an int32.
    default: return 0x80070000 | status;
    }
}

}  // namespace

// A value outside the enum falls through to "unknown".
const char* closeReasonName(CloseReason reason) {
    switch (reason) {
    case CloseReason::None: return "closed in order";
    case CloseReason::MessageTooLarge: return "message too large";
    case CloseReason::MessageTooSmall: return "message too small";
    case CloseReason::OutOfMemory: return "out of memory";
    case CloseReason::PeerClosed: return "the simulator closed the connection";
    case CloseReason::Disconnected: return "disconnected";
    case CloseReason::Cancelled: return "cancelled";
    case CloseReason::IoFailed: return "read or write failed";
    }
    return "unknown";
}

CompletionOutcome classifyCompletion(LinkKind kind, std::uint32_t reported, std::uint32_t bytes) {
    const std::uint32_t status = ntStatusOf(reported);
    const auto failed = [status](CloseReason reason) {
        return CompletionOutcome{reason, static_cast<std::int32_t>(status)};
    };
    // A partial read on a pipe only means the message is longer than the read, so it counts as
    // success; on any other link kind it becomes IoFailed.
    if (status != 0 && !(status == statusPartialPipeRead && kind == LinkKind::Pipe)) {
        switch (status) {
        case statusCancelled: return failed(CloseReason::Cancelled);
        case statusRemoteDisconnect:
        case statusPipeBroken:
        case statusConnectionReset: return failed(CloseReason::Disconnected);
        default: return failed(CloseReason::IoFailed);
        }
    }
    // A successful completion that moved no bytes is the other side's orderly close, recorded
    // under the graceful-disconnect status.
    if (bytes == 0) {
        return {CloseReason::PeerClosed, static_cast<std::int32_t>(statusGracefulDisconnect)};
    }
    return {CloseReason::None, 0};
}

CompletionOutcome classifyRefusal(LinkKind kind, std::uint32_t error) {
    // Classified with zero bytes, a refusal carrying error 0 comes out as PeerClosed, and error
    // 995 comes out as Cancelled.
    const CompletionOutcome outcome = classifyCompletion(kind, error, 0);
    return {outcome.reason == CloseReason::None ? CloseReason::IoFailed : outcome.reason, outcome.status};
}

CompletionOutcome classifyFraming(FrameResult result) {
    switch (result) {
    case FrameResult::TooLarge: return {CloseReason::MessageTooLarge, statusAborted};
    case FrameResult::TooSmall: return {CloseReason::MessageTooSmall, statusAborted};
    case FrameResult::NoMemory: return {CloseReason::OutOfMemory, statusOutOfMemory};
    // Needing more bytes or holding a whole frame is no failure, so neither one closes the link.
    case FrameResult::NeedMore:
    case FrameResult::Ready: break;
    }
    return {CloseReason::None, 0};
}
