#include "peer.h"

#include "deadline.h"

Peer::Peer(std::unique_ptr<ConnectionEnd> connectionEnd)
    : family(connectionEnd->family),
      address(connectionEnd->address),
      service(connectionEnd->service),
      end(std::move(connectionEnd)) {}

std::optional<Bytes> Peer::read(std::size_t n, DWORD timeoutMilliseconds) {
    Bytes bytes(n);
    return end->readExactly(bytes.data(), n, timeoutMilliseconds) ? std::optional<Bytes>(std::move(bytes))
                                                                  : std::nullopt;
}

std::unique_ptr<Peer> makePeer(Transport transport) {
    return std::make_unique<Peer>(listenFor(transport));
}

bool waitUntil(const std::function<bool()>& done, DWORD timeoutMilliseconds) {
    const Deadline deadline(timeoutMilliseconds);
    while (!done()) {
        if (deadline.passed()) {
            return false;
        }
        Sleep(2);
    }
    return true;
}
