/*
 * Table-driven checks of how a completed read, a refused call and a framing result each become a
 * close reason and a recorded status. classifyCompletion weighs the status together with the byte
 * count and the link kind. Bytes with success, or with a partial message on a pipe, carry on. A
 * read of nothing means the peer closed. The NT and Win32 errors listed map to their own reasons,
 * the Win32 ones recorded as the matching NT status. Other Win32 codes become HRESULTs.
 * closeReasonName gives the text the trace shows for each reason.
 */
#include "completion_status.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// One completion and what it should become: the link kind, the status and byte count reported with
// it, then the expected reason and the status to record.
struct CompletionCase {
    const char* what;
    LinkKind kind;
    std::uint32_t status;
    std::uint32_t bytes;
    CloseReason reason;
    std::uint32_t recorded;  // checked only when the link closes
};

TEST(CompletionStatus, EachCompletionClosesForItsReasonWithItsStatus) {
    // Win32 codes 995, 64, 109 and 10054 record the same status as their NT rows. Any other code
    // up to 0xFFFF becomes 0x8007 followed by the code, e.g. 6 gives 0x80070006. From 0x10000 up,
    // the value is kept as it is.
    const CompletionCase cases[] = {
        {"a pipe read with bytes", LinkKind::Pipe, 0, 10, CloseReason::None, 0},
        {"a socket read with bytes", LinkKind::Socket, 0, 1, CloseReason::None, 0},
        {"part of a pipe message", LinkKind::Pipe, 0x80000005, 10, CloseReason::None, 0},
        {"part of a pipe message, nothing read", LinkKind::Pipe, 0x80000005, 0, CloseReason::PeerClosed, 0xC000013E},
        {"a partial read is no socket's status", LinkKind::Socket, 0x80000005, 10, CloseReason::IoFailed, 0x80000005},
        {"a socket read of nothing", LinkKind::Socket, 0, 0, CloseReason::PeerClosed, 0xC000013E},
        {"a pipe read of nothing", LinkKind::Pipe, 0, 0, CloseReason::PeerClosed, 0xC000013E},
        {"cancelled", LinkKind::Pipe, 0xC0000120, 0, CloseReason::Cancelled, 0xC0000120},
        {"remote disconnect", LinkKind::Socket, 0xC000013C, 0, CloseReason::Disconnected, 0xC000013C},
        {"pipe broken", LinkKind::Pipe, 0xC000014B, 0, CloseReason::Disconnected, 0xC000014B},
        {"connection reset", LinkKind::Socket, 0xC000020D, 0, CloseReason::Disconnected, 0xC000020D},
        {"another NT status, bytes or not", LinkKind::Socket, 0xC0000001, 5, CloseReason::IoFailed, 0xC0000001},
        {"ERROR_MORE_DATA on a pipe", LinkKind::Pipe, 234, 10, CloseReason::None, 0},
        {"ERROR_MORE_DATA on a socket", LinkKind::Socket, 234, 10, CloseReason::IoFailed, 0x80000005},
        {"ERROR_OPERATION_ABORTED", LinkKind::Pipe, 995, 0, CloseReason::Cancelled, 0xC0000120},
        {"ERROR_NETNAME_DELETED", LinkKind::Socket, 64, 0, CloseReason::Disconnected, 0xC000013C},
        {"ERROR_BROKEN_PIPE", LinkKind::Pipe, 109, 0, CloseReason::Disconnected, 0xC000014B},
        {"WSAECONNRESET", LinkKind::Socket, 10054, 0, CloseReason::Disconnected, 0xC000020D},
        {"another Win32 error as its HRESULT", LinkKind::Socket, 6, 0, CloseReason::IoFailed, 0x80070006},
        {"the largest Win32 error", LinkKind::Pipe, 0xFFFF, 3, CloseReason::IoFailed, 0x8007FFFF},
        {"the smallest value taken as it is", LinkKind::Pipe, 0x10000, 3, CloseReason::IoFailed, 0x10000},
    };
    // Each row's description is streamed into a failure message, so a failing row names itself.
    for (const CompletionCase& c : cases) {
        const CompletionOutcome outcome = classifyCompletion(c.kind, c.status, c.bytes);
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
        if (c.reason != CloseReason::None) {
            // The expected statuses are unsigned hex. The cast compares them with the signed
            // status bit for bit, so 0xC000013E is a negative int32.
            EXPECT_EQ(outcome.status, static_cast<std::int32_t>(c.recorded)) << c.what;
        }
    }
}

// Like CompletionCase but without a byte count; classifyRefusal takes only the kind and the error.
struct RefusalCase {
    const char* what;
    LinkKind kind;
    std::uint32_t error;
    CloseReason reason;
    std::uint32_t recorded;
};

TEST(CompletionStatus, ARefusedCallClosesTheLinkWhateverTheError) {
    // ERROR_MORE_DATA on a pipe carries on when it comes with a completion, but a refused call
    // with that error closes as PeerClosed.
    const RefusalCase cases[] = {
        {"ERROR_BROKEN_PIPE", LinkKind::Pipe, 109, CloseReason::Disconnected, 0xC000014B},
        {"WSAECONNRESET", LinkKind::Socket, 10054, CloseReason::Disconnected, 0xC000020D},
        {"ERROR_OPERATION_ABORTED", LinkKind::Socket, 995, CloseReason::Cancelled, 0xC0000120},
        {"ERROR_INVALID_HANDLE", LinkKind::Pipe, 6, CloseReason::IoFailed, 0x80070006},
        {"ERROR_MORE_DATA on a pipe, which would go on", LinkKind::Pipe, 234, CloseReason::PeerClosed, 0xC000013E},
    };
    for (const RefusalCase& c : cases) {
        const CompletionOutcome outcome = classifyRefusal(c.kind, c.error);
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
        EXPECT_EQ(outcome.status, static_cast<std::int32_t>(c.recorded)) << c.what;
    }
}

// TooLarge and TooSmall record the same status, so only the reason tells them apart. Ready and
// NeedMore must keep the link open with status 0.
TEST(CompletionStatus, FramingFailuresCloseWithTheirOwnStatus) {
    const struct {
        FrameResult result;
        CloseReason reason;
        std::uint32_t recorded;
    } cases[] = {
        {FrameResult::Ready, CloseReason::None, 0},
        {FrameResult::NeedMore, CloseReason::None, 0},
        {FrameResult::TooLarge, CloseReason::MessageTooLarge, 0x80004004},
        {FrameResult::TooSmall, CloseReason::MessageTooSmall, 0x80004004},
        {FrameResult::NoMemory, CloseReason::OutOfMemory, 0x8007000E},
    };
    for (const auto& c : cases) {
        const CompletionOutcome outcome = classifyFraming(c.result);
        EXPECT_EQ(outcome.reason, c.reason) << static_cast<int>(c.result);
        EXPECT_EQ(outcome.status, static_cast<std::int32_t>(c.recorded)) << static_cast<int>(c.result);
    }
}

TEST(CompletionStatus, EveryReasonHasTheNameTheTraceShows) {
    // The row cast from 7 checks that a value none of the listed reasons has still gets a name,
    // "unknown".
    const struct {
        CloseReason reason;
        const char* name;
    } cases[] = {
        {CloseReason::None, "closed in order"},
        {CloseReason::MessageTooLarge, "message too large"},
        {CloseReason::MessageTooSmall, "message too small"},
        {CloseReason::OutOfMemory, "out of memory"},
        {CloseReason::PeerClosed, "the simulator closed the connection"},
        {CloseReason::Disconnected, "disconnected"},
        {CloseReason::Cancelled, "cancelled"},
        {CloseReason::IoFailed, "read or write failed"},
        {static_cast<CloseReason>(7), "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(closeReasonName(c.reason), c.name) << static_cast<unsigned>(c.reason);
    }
}

}  // namespace
