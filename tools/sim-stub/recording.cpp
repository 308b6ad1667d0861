/*
 * Turns a log of JSON lines into per-connection recordings. Recording::parse walks the lines in
 * order and keeps a Reading per connection number, which records where that connection sits in the
 * result and what its latest request or burst was. Each request is appended as a new exchange, and
 * each sent message goes to the opening or to the latest exchange's answers. number and framed
 * check single members, and the first bad line ends the parse with a "line N:" failure. read only
 * loads a file and hands its text to parse.
 */
#include "recording.h"

#include "json_reader.h"
#include "wire.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace {

// A connection as its lines come.
struct Reading {
    std::size_t index = 0;             // in the recording
    std::uint64_t anchor = 0;          // ms of the latest request, or of the connection's first line
    // Reset by each request, so the first message after a request always opens a new burst.
    std::optional<std::string> group;  // the "read" or "write" of the latest burst
};

// A member that is a whole number in decimal digits, within 64 bits.
Result<std::uint64_t> number(const JsonMembers& members, std::string_view name) {
    const Failure notANumber{"\"" + std::string(name) + "\" is not a number"};
    const auto found = members.find(name);
    if (found == members.end() || found->second.kind != JsonValue::Kind::Number) {
        return notANumber;
    }
    const std::string& digits = found->second.text;
    std::uint64_t value = 0;
    const char* last = digits.data() + digits.size();
    const auto converted = std::from_chars(digits.data(), last, value);
    // The first-digit test rejects an empty text and a sign. from_chars flags a value above 64
    // bits, and the end test rejects a tail such as "1.5" or "1e3". So "18446744073709551616"
    // fails while "42" gives 42.
    if (digits.empty() || digits[0] < '0' || digits[0] > '9' || converted.ec != std::errc() || converted.ptr != last) {
        return notANumber;
    }
    return value;
}

// The bytes of a request or message (what), whole, its size field saying so.
Result<Bytes> framed(const JsonMembers& members, const char* what, std::uint32_t smallest) {
    const Failure notWhole{std::string("\"hex\" does not hold one whole ") + what};
    const auto hex = members.find("hex");
    if (hex == members.end() || hex->second.kind != JsonValue::Kind::Text) {
        return notWhole;
    }
    Result<Bytes> bytes = fromHex(hex->second.text);
    // The size test comes first so that readU32 reads only a size field that is there; a 6-byte
    // message whose first four bytes say 6 passes, one that says 8 does not.
    if (!bytes || bytes->size() < smallest || readU32(bytes->data()) != bytes->size()) {
        return notWhole;
    }
    return bytes;
}

}  // namespace

Result<Recording> Recording::read(const std::string& path) {
    // Opened in binary so a CR before each LF reaches parse unchanged, where it is dropped.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Failure{"cannot open it"};
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(content);
}

Result<Recording> Recording::parse(std::string_view content) {
    Recording recording;
    std::map<std::uint64_t, Reading> open;  // by connection number
    std::size_t lineNumber = 0;
    // Splits on LF; text after the last LF is read as a line too, while a final LF adds no empty
    // line after it.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string_view line = content.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const Result<JsonMembers> members = parseJsonObject(line);
        if (!members) {
            return Failure{where + members.failure().message};
        }
        const Result<std::uint64_t> ms = number(*members, "ms");
        if (!ms) {
            return Failure{where + "no \"ms\" (milliseconds since the start)"};
        }
        if (!members->count("connection")) {
            continue;  // the stand-in's own lines: where it listens, its stop
        }
        const Result<std::uint64_t> connection = number(*members, "connection");
        if (!connection) {
            return Failure{where + connection.failure().message};
        }
        // Connections get their index in the order their numbers first appear, and their anchor is
        // that first line's time, so an opening burst's delay counts from there.
        auto [it, first] = open.try_emplace(*connection);
        Reading& reading = it->second;
        if (first) {
            reading.index = recording.connections.size();
            recording.connections.emplace_back();
            reading.anchor = *ms;
        }
        RecordedConnection& recorded = recording.connections[reading.index];
        if (members->count("request")) {
            // A request must hold at least the 16-byte header and state its own size in its first
            // field.
            Result<Bytes> request = framed(*members, "request", 16);
            if (!request) {
                return Failure{where + request.failure().message};
            }
            recorded.exchanges.push_back({std::move(*request), {}});
            // Later messages of this connection belong to this request and count their delay from
            // its time.
            reading.anchor = *ms;
            reading.group.reset();
        } else if (const auto sent = members->find("sent"); sent != members->end()) {
            // A flood line without "hex" has no bytes to replay, so it is refused with its own
            // message rather than the one framed would give.
            if (!members->count("hex") && sent->second.text == "flood") {
                return Failure{where + "a flood is logged without its bytes and cannot be replayed"};
            }
            Result<Bytes> message = framed(*members, "message", 4);
            if (!message) {
                return Failure{where + message.failure().message};
            }
            // A forwarded message names the simulator's read it came in, a
            // replayed one the replay's write; each of the stand-in's own
            // answers went in a write of its own.
            std::optional<std::string> group;
            // The group is the key followed by its value, so "read" 3 gives "read3"; a line
            // holding both keys ends up with its "write" group.
            for (const char* key : {"read", "write"}) {
                if (const auto found = members->find(key); found != members->end()) {
                    group = std::string(key) + found->second.text;
                }
            }
            // Messages before the connection's first request go to opening; all others go to the
            // answers of the latest request.
            std::vector<Burst>& bursts =
                recorded.exchanges.empty() ? recorded.opening : recorded.exchanges.back().answers;
            // No group means a burst of its own, and a changed group starts a new one. Example:
            // after a request at 1000 ms, messages of read 3 at 1250 and 1260 form one burst with
            // delay 250.
            if (!group || group != reading.group) {
                // The delay counts from the anchor, not from the previous burst, and is held at
                // zero for a line earlier than the anchor: anchor 1000 with ms 900 gives 0.
                const std::uint64_t delay = *ms - std::min(*ms, reading.anchor);
                if (delay > longestDelayMilliseconds) {
                    return Failure{where + "a delay of " + std::to_string(delay) +
                                   " ms, longer than the stand-in can wait (" +
                                   std::to_string(longestDelayMilliseconds) + " ms, about 24 days)"};
                }
                // The bound check above keeps the delay within 32 bits.
                bursts.push_back({static_cast<std::uint32_t>(delay), {}});
            }
            bursts.back().messages.push_back(std::move(*message));
            reading.group = group;
        }
    }
    if (recording.connections.empty()) {
        return Failure{"it holds no connection"};
    }
    return recording;
}

// Clients count from 1: with two connections, client 1 gets the first, and clients 2, 3 and later
// get the second.
const RecordedConnection& Recording::forClient(unsigned number) const {
    return connections[std::min<std::size_t>(number, connections.size()) - 1];
}
