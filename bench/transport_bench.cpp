// The client library against the transport alone, in one run: receive at
// several message sizes over a pipe and over TCP, sending, round trips, and
// heap allocations per received message. Every figure is a ratio of two loops
// measured in the same repetition, so a busy machine shifts both alike; the
// table gives each ratio's minimum, median and maximum over the repetitions.
// The loops compared start from the same state: every message size, and the
// sending and round trips, get connections of their own, and each receiving
// client first takes one message of the size untimed, so that the library
// reads as much per call as the raw loops do (its receive buffer only grows:
// kept from a larger size, it would read more per call than they do).
// It asserts nothing: with --smoke it runs each loop once, briefly, to show
// that all of them still work.
#include "library_client.h"
#include "raw_client.h"
#include "stopwatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<std::uint32_t> sizes = {16, 64, 256, 1024, 8192, 40000};

struct Settings {
    int repetitions = 7;
    bool smoke = false;
    std::uint64_t bytesPerRun = 1 << 20;
    std::uint32_t mostMessages = 8192;
    std::uint32_t requests = 2000;
    std::uint32_t rounds = 300;
};

// The rows of the table, each with one value per column per repetition.
class Table {
public:
    void add(const std::string& row, const std::string& column, double value) {
        if (!rows.count(row)) {
            order.push_back(row);
        }
        rows[row][column].push_back(value);
    }

    void print(const std::vector<std::string>& columns) const {
        std::printf("%-40s", "");
        for (const auto& column : columns) {
            std::printf(" %17s", column.c_str());
        }
        std::printf("\n");
        for (const auto& row : order) {
            std::printf("%-40s", row.c_str());
            for (const auto& column : columns) {
                const auto found = rows.at(row).find(column);
                if (found == rows.at(row).end()) {
                    std::printf(" %17s", "");
                    continue;
                }
                std::vector<double> values = found->second;
                std::sort(values.begin(), values.end());
                char cell[64];
                std::snprintf(cell, sizeof cell, "%s/%s/%s", shown(values.front()).c_str(),
                              shown(values[values.size() / 2]).c_str(), shown(values.back()).c_str());
                std::printf(" %17s", cell);
            }
            std::printf("\n");
        }
    }

private:
    static std::string shown(double value) {
        char text[16];
        std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
        return text;
    }

    std::vector<std::string> order;
    std::map<std::string, std::map<std::string, std::vector<double>>> rows;
};

bool failed = false;

double checked(double seconds, const char* what) {
    if (seconds <= 0) {
        std::fprintf(stderr, "%s failed\n", what);
        failed = true;
        return 1;
    }
    return seconds;
}

double percentile(std::vector<double> times, double fraction, const char* what) {
    if (times.empty()) {
        std::fprintf(stderr, "%s failed\n", what);
        failed = true;
        return 1;
    }
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(times.size())))];
}

// The read size the library settles on for a message size: its receive
// buffer grows in 2048-byte steps until one message fits.
std::uint32_t libraryReadSize(std::uint32_t size) {
    return (size + 2047) / 2048 * 2048;
}

struct Clients {
    explicit Clients(Transport transport)
        : threadEnd(transport),
          poolEnd(transport),
          libraryEnd(transport),
          raw(threadEnd, Completion::OwnThread),
          pool(poolEnd, Completion::Pool),
          library(libraryEnd) {}
    bool connected() const { return raw.connected() && pool.connected() && library.connected(); }

    ServerEnd threadEnd, poolEnd, libraryEnd;
    RawClient raw, pool;
    LibraryClient library;
};

// Fresh connections of all three clients; null, said, when one failed.
std::unique_ptr<Clients> connect(Transport transport, const std::string& name) {
    auto clients = std::make_unique<Clients>(transport);
    if (!clients->connected()) {
        std::fprintf(stderr, "%s: could not connect\n", name.c_str());
        failed = true;
        return nullptr;
    }
    return clients;
}

// One untimed message of the size to each receiving client: the library's
// buffer grows to the read size the raw loops use, and every client's first
// completion is behind it.
bool warmUp(Clients& clients, std::uint32_t size) {
    std::uint64_t allocations = 0;
    const std::uint32_t readSize = libraryReadSize(size);
    return clients.raw.receive(size, 1, readSize) > 0 && clients.pool.receive(size, 1, readSize) > 0 &&
           clients.library.receive(size, 1, false, allocations) > 0;
}

void measure(Transport transport, const Settings& settings, Table& table) {
    const std::string name = transport == Transport::Pipe ? "pipe" : "tcp";
    for (int repetition = 0; repetition < settings.repetitions; ++repetition) {
        for (std::uint32_t size : sizes) {
            const auto count = static_cast<std::uint32_t>(
                std::clamp<std::uint64_t>(settings.bytesPerRun / size, 1, settings.mostMessages));
            const std::string column = std::to_string(size);
            const std::uint32_t readSize = libraryReadSize(size);
            const std::unique_ptr<Clients> fresh = connect(transport, name);
            if (!fresh) {
                return;
            }
            Clients& clients = *fresh;
            if (!warmUp(clients, size)) {
                std::fprintf(stderr, "%s: the first message of %u bytes did not come\n", name.c_str(), size);
                failed = true;
                return;
            }
            std::uint64_t eventAllocations = 0;
            std::uint64_t pollAllocations = 0;
            const double thread = checked(clients.raw.receive(size, count, readSize), "raw receive");
            const double pool = checked(clients.pool.receive(size, count, readSize), "pool receive");
            const double signalled = checked(clients.pool.receive(size, count, readSize, true), "signalled receive");
            const double event = checked(clients.library.receive(size, count, true, eventAllocations), "event receive");
            const double poll = checked(clients.library.receive(size, count, false, pollAllocations), "poll receive");
            table.add(name + " receive event / pool", column, pool / event);
            table.add(name + " receive poll / pool", column, pool / poll);
            table.add(name + " receive event / pool+signal", column, signalled / event);
            table.add(name + " receive event / thread", column, thread / event);
            table.add(name + " receive poll / thread", column, thread / poll);
            table.add(name + " receive pool / thread", column, thread / pool);
            if (transport == Transport::Pipe) {
                // The bench's own stream job allocates once or twice a run too.
                table.add("allocations per message: event", column, static_cast<double>(eventAllocations) / count);
                table.add("allocations per message: poll", column, static_cast<double>(pollAllocations) / count);
                table.add("us per message: event", column, event / count * 1e6);
                table.add("us per message: pool+signal", column, signalled / count * 1e6);
                table.add("us per message: pool", column, pool / count * 1e6);
            }
        }
        const std::unique_ptr<Clients> fresh = connect(transport, name);
        if (!fresh) {
            return;
        }
        Clients& clients = *fresh;
        const double rawSend = checked(clients.raw.send(LibraryClient::sendWrites(settings.requests)), "raw send");
        const double librarySend = checked(clients.library.send(settings.requests), "library send");
        table.add(name + " send / one write in flight", "ratio", rawSend / librarySend);

        const auto libraryTimes = clients.library.roundTrips(settings.rounds);
        const auto threadTimes = clients.raw.roundTrips(LibraryClient::subscriptionSize, settings.rounds);
        const auto poolTimes = clients.pool.roundTrips(LibraryClient::subscriptionSize, settings.rounds);
        for (const double fraction : {0.5, 0.99}) {
            const std::string which = fraction == 0.5 ? "p50" : "p99";
            const double library = percentile(libraryTimes, fraction, "library round trip");
            table.add(name + " round trip " + which + " lib / thread", "ratio",
                      library / percentile(threadTimes, fraction, "raw round trip"));
            table.add(name + " round trip " + which + " lib / pool", "ratio",
                      library / percentile(poolTimes, fraction, "pool round trip"));
            if (transport == Transport::Pipe) {
                table.add("round trip " + which + " us: lib", "ratio", library * 1e6);
            }
        }
    }
}

// What one SetEvent costs with nobody waiting: the price of the signal that
// every queued message must give.
void measureSignal(const Settings& settings, Table& table) {
    UniqueEvent event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    constexpr int calls = 2000;
    for (int repetition = 0; repetition < settings.repetitions; ++repetition) {
        const Stopwatch watch;
        for (int i = 0; i < calls; ++i) {
            SetEvent(event.get());
        }
        table.add("us per SetEvent, nobody waiting", "ratio", watch.seconds() / calls * 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            settings = Settings{1, true, 4096, 16, 20, 10};
        } else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            settings.repetitions = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: transport_bench [--smoke] [--reps N]\n");
            return 2;
        }
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 1;
    }
    Table table;
    measure(Transport::Pipe, settings, table);
    measure(Transport::IPv4, settings, table);
    measureSignal(settings, table);
    std::printf(
        "%d-bit, %d repetition(s); throughput ratios (library / raw: higher is better) and round-trip "
        "time ratios (lower is better), min/median/max\n",
        static_cast<int>(sizeof(void*) * 8), settings.repetitions);
    std::vector<std::string> columns;
    for (std::uint32_t size : sizes) {
        columns.push_back(std::to_string(size));
    }
    columns.push_back("ratio");
    table.print(columns);
    WSACleanup();
    return failed ? 1 : 0;
}
