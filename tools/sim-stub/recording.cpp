#include "recording.h"

#include "json_reader.h"
#include "wire.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace {

// A connection as its lines come.
struct Reading {
    std::size_t index = 0;             // in the recording
    std::uint64_t anchor = 0;          // ms of the latest request, or of the connection's first line
    std::optional<std::string> group;  // the "read" or "write" of the latest burst
};

std::optional<std::uint64_t> number(const JsonMembers& members, std::string_view name) {
    const auto found = members.find(name);
    if (found == members.end() || found->second.kind != JsonValue::Kind::Number) {
        return std::nullopt;
    }
    const std::string& digits = found->second.text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) {
        return std::nullopt;
    }
    return std::stoull(digits);
}

// The bytes of a request or message: whole, its size field saying so.
std::optional<Bytes> framed(const JsonMembers& members, std::uint32_t smallest) {
    const auto hex = members.find("hex");
    if (hex == members.end() || hex->second.kind != JsonValue::Kind::Text) {
        return std::nullopt;
    }
    std::optional<Bytes> bytes = fromHex(hex->second.text);
    if (!bytes || bytes->size() < smallest || readU32(bytes->data()) != bytes->size()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::variant<Recording, std::string> Recording::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "cannot open it";
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Recording recording;
    std::map<std::uint64_t, Reading> open;  // by connection number
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string error;
        const std::optional<JsonMembers> members = parseJsonObject(line, error);
        if (!members) {
            return where + error;
        }
        const std::optional<std::uint64_t> ms = number(*members, "ms");
        if (!ms) {
            return where + "no \"ms\" (milliseconds since the start)";
        }
        if (!members->count("connection")) {
            continue;  // the stand-in's own lines: where it listens, its stop
        }
        const std::optional<std::uint64_t> connection = number(*members, "connection");
        if (!connection) {
            return where + "\"connection\" is not a number";
        }
        auto [it, first] = open.try_emplace(*connection);
        Reading& reading = it->second;
        if (first) {
            reading.index = recording.connections_.size();
            recording.connections_.emplace_back();
            reading.anchor = *ms;
        }
        RecordedConnection& recorded = recording.connections_[reading.index];
        if (members->count("request")) {
            std::optional<Bytes> request = framed(*members, 16);
            if (!request) {
                return where + "\"hex\" does not hold one whole request";
            }
            recorded.exchanges.push_back({std::move(*request), {}});
            reading.anchor = *ms;
            reading.group.reset();
        } else if (const auto sent = members->find("sent"); sent != members->end()) {
            if (!members->count("hex") && sent->second.text == "flood") {
                return where + "a flood is logged without its bytes and cannot be replayed";
            }
            std::optional<Bytes> message = framed(*members, 4);
            if (!message) {
                return where + "\"hex\" does not hold one whole message";
            }
            // A forwarded message names the simulator's read it came in, a
            // replayed one the replay's write; each of the stand-in's own
            // answers went in a write of its own.
            std::optional<std::string> group;
            for (const char* key : {"read", "write"}) {
                if (const auto found = members->find(key); found != members->end()) {
                    group = std::string(key) + found->second.text;
                }
            }
            std::vector<Burst>& bursts =
                recorded.exchanges.empty() ? recorded.opening : recorded.exchanges.back().answers;
            if (!group || group != reading.group) {
                bursts.push_back({*ms - std::min(*ms, reading.anchor), {}});
            }
            bursts.back().messages.push_back(std::move(*message));
            reading.group = group;
        }
    }
    if (recording.connections_.empty()) {
        return "it holds no connection";
    }
    return recording;
}

const RecordedConnection& Recording::forClient(unsigned number) const {
    return connections_[std::min<std::size_t>(number, connections_.size()) - 1];
}
