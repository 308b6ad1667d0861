/*
 * Peer's read hands back all n bytes or nothing, and makePeer wraps listenFor's end for the
 * transport in a Peer.
 */
#include "peer.h"

std::optional<Bytes> Peer::read(std::size_t n, DWORD timeoutMilliseconds) {
    Bytes bytes(n);
    return end->readExactly(bytes.data(), n, timeoutMilliseconds) ? std::optional<Bytes>(std::move(bytes))
                                                                  : std::nullopt;
}

std::unique_ptr<Peer> makePeer(Transport transport) {
    return std::make_unique<Peer>(listenFor(transport));
}
