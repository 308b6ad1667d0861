// The stand-in's request framer, fed the same stream cut in every way that
// matters: one byte at a time, inside the size field, at block sizes around
// the point where it discards what it has read, and all at once.
#include "../wire_bytes.h"
#include "framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Framed {
    std::vector<Bytes> requests;
    FrameStatus end = FrameStatus::NeedMore;
    std::uint32_t size = 0;         // of the frame that ended the stream
    Bytes sizeField;                // what that frame showed
    std::size_t piece[2] = {0, 0};  // the stream bytes before and after the piece that ended it
    std::size_t pending = 0;
};

// Appends the stream in pieces of the cut's lengths, taken round and round,
// and takes every frame after each piece, as a session does after each read.
Framed frame(const Bytes& stream, const std::vector<std::size_t>& cut, std::uint32_t maxRequestSize) {
    Framed out;
    RequestFramer framer(maxRequestSize);
    std::size_t fed = 0;
    for (std::size_t i = 0; fed < stream.size() && out.end == FrameStatus::NeedMore; ++i) {
        const std::size_t n = std::min(cut[i % cut.size()], stream.size() - fed);
        framer.append(stream.data() + fed, n);
        const std::size_t before = fed;
        fed += n;
        for (Frame f = framer.next(); f.status != FrameStatus::NeedMore; f = framer.next()) {
            if (f.status != FrameStatus::Ready) {
                out.end = f.status;
                out.size = f.size;
                out.sizeField.assign(f.bytes.begin(), f.bytes.end());
                out.piece[0] = before;
                out.piece[1] = fed;
                break;
            }
            EXPECT_EQ(f.size, f.bytes.size());
            out.requests.emplace_back(f.bytes.begin(), f.bytes.end());
        }
    }
    out.pending = framer.pending();
    return out;
}

struct Cut {
    const char* name;
    std::vector<std::size_t> lengths;
};

// Requests of 16 to 5000 bytes: together far more than the 1 KiB after which
// the framer discards what it has handed out, so that every cut crosses it
// several times, with a request left half-read across it.
const std::vector<Bytes> requests = {
    header(16, 0xF0000001, 1),
    subscribeRequest(2, 7, "sim"),
    header(1030, 0xF0000050, 3) + Bytes(1030 - 16, 0xA5),
    loadRequest(0xF000003D, 4, "C:\\Flights\\demo.fxml"),
    header(5000, 0xF0000051, 5) + Bytes(5000 - 16, 0x5A),
    header(17, 0xF0000052, 6) + Bytes{0xEE},
    textRequest(7, 3.0f, std::string("Loading\0", 8)),
};

const Cut cuts[] = {
    {"one byte at a time", {1}},
    {"inside the size field", {2, 3, 1, 4, 7}},
    {"a size field split 1 + 3", {1, 3, 1000}},
    {"at the compaction point", {1023, 1, 1024, 2}},
    {"blocks of 4096", {4096}},
    {"all at once", {1 << 20}},
};

TEST(SimStubFramerTest, RequestsComeOutWholeAndInOrderHoweverTheStreamIsCut) {
    Bytes stream;
    for (const Bytes& request : requests) {
        stream = stream + request;
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const Framed out = frame(stream, cut.lengths, 65536);
        EXPECT_EQ(out.end, FrameStatus::NeedMore);
        EXPECT_EQ(out.requests, requests);
        EXPECT_EQ(out.pending, 0u);
    }
}

TEST(SimStubFramerTest, AnUnfinishedRequestStaysPendingAndNothingOfItComesOut) {
    const Bytes stream = requests[2] + requests[4];
    const Bytes cutShort(stream.begin(), stream.end() - 1);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const Framed out = frame(cutShort, cut.lengths, 65536);
        EXPECT_EQ(out.end, FrameStatus::NeedMore);
        EXPECT_EQ(out.requests, std::vector<Bytes>{requests[2]});
        EXPECT_EQ(out.pending, requests[4].size() - 1);
    }
}

// A size out of bounds ends the stream as soon as its 4 bytes are there,
// after every whole request before it, and nothing after it is framed.
TEST(SimStubFramerTest, SizesOutOfBoundsEndTheStreamAsSoonAsTheirFourBytesAreThere) {
    struct Case {
        const char* name;
        std::uint32_t size;
        FrameStatus end;
    };
    const Case cases[] = {
        {"0", 0, FrameStatus::TooSmall},
        {"15: below the header", 15, FrameStatus::TooSmall},
        {"16: the header alone", 16, FrameStatus::NeedMore},
        {"300: the largest accepted", 300, FrameStatus::NeedMore},
        {"301: one more", 301, FrameStatus::TooLarge},
        {"0xFFFFFFFF", 0xFFFFFFFF, FrameStatus::TooLarge},
    };
    const Bytes before = requests[1];
    for (const Case& c : cases) {
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(c.name) + ", " + cut.name);
            // Whole, when its size is accepted.
            Bytes middle = header(c.size, 0xF0000050, 2);
            if (c.end == FrameStatus::NeedMore) {
                middle.resize(c.size, 0x77);
            }
            const Bytes stream = before + middle + requests[0];
            const Framed out = frame(stream, cut.lengths, 300);
            EXPECT_EQ(out.end, c.end);
            if (c.end == FrameStatus::NeedMore) {
                EXPECT_EQ(out.requests, (std::vector<Bytes>{before, middle, requests[0]}));
                continue;
            }
            EXPECT_EQ(out.requests, std::vector<Bytes>{before});
            EXPECT_EQ(out.size, c.size);
            EXPECT_EQ(out.sizeField, u32(c.size));
            // Reported by the piece that brought the size field's last byte.
            EXPECT_LT(out.piece[0], before.size() + 4);
            EXPECT_GE(out.piece[1], before.size() + 4);
        }
    }
}

// The messages of a simulator are framed with a smallest size of 4: a message
// may be its size field alone.
TEST(SimStubFramerTest, MessagesMayBeTheirSizeFieldAlone) {
    const struct {
        std::uint32_t size;
        FrameStatus end;
    } cases[] = {{3, FrameStatus::TooSmall}, {4, FrameStatus::NeedMore}};
    for (const auto& c : cases) {
        RequestFramer framer(0x100000, smallestMessageSize);
        const Bytes stream = sizedBlock(c.size, 0) + sizedBlock(8, 1);
        framer.append(stream.data(), stream.size());
        const Frame first = framer.next();
        if (c.end == FrameStatus::TooSmall) {
            EXPECT_EQ(first.status, FrameStatus::TooSmall);
            continue;
        }
        ASSERT_EQ(first.status, FrameStatus::Ready);
        EXPECT_EQ(Bytes(first.bytes.begin(), first.bytes.end()), u32(4));
        const Frame second = framer.next();
        ASSERT_EQ(second.status, FrameStatus::Ready);
        EXPECT_EQ(Bytes(second.bytes.begin(), second.bytes.end()), sizedBlock(8, 1));
    }
}

}  // namespace
