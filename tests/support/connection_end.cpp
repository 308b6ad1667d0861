#include "connection_end.h"

#include "loopback.h"
#include "pipe_end.h"
#include "socket_end.h"

namespace {

class PipeConnectionEnd final : public ConnectionEnd {
public:
    PipeConnectionEnd(const std::string& name, const EndShape& shape)
        : ConnectionEnd(0, ".", name), end(name, {shape.pipeBufferSize, 1, false}) {}

    bool accept(DWORD timeoutMilliseconds) override { return end.accept(timeoutMilliseconds); }
    bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.write(bytes, length, timeoutMilliseconds);
    }
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.readExactly(into, length, timeoutMilliseconds);
    }
    void close() override { end.close(); }
    void abort() override { end.abort(); }

private:
    PipeEnd end;
};

class LoopbackConnectionEnd final : public ConnectionEnd {
public:
    LoopbackConnectionEnd(int family, const EndShape& shape)
        : ConnectionEnd(family, loopbackText(family), {}), port(family), sendAtOnce(shape.sendAtOnce) {
        service = port.service();
        port.listen(4);
    }

    bool accept(DWORD timeoutMilliseconds) override {
        if (!end.accept(port, timeoutMilliseconds)) {
            return false;
        }
        if (sendAtOnce) {
            end.sendAtOnce();
        }
        return true;
    }
    bool write(const std::uint8_t* bytes, std::size_t length, DWORD) override { return end.write(bytes, length); }
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.readExactly(into, length, timeoutMilliseconds);
    }
    void close() override { end.close(); }
    void abort() override { end.abort(); }

private:
    // Declared first: Windows Sockets outlives the sockets.
    WinsockUse winsock;
    LoopbackPort port;
    SocketEnd end;
    bool sendAtOnce;
};

}  // namespace

std::unique_ptr<ConnectionEnd> listenFor(Transport transport, const EndShape& shape) {
    if (transport == Transport::Pipe) {
        return std::make_unique<PipeConnectionEnd>(freshPipeName(), shape);
    }
    return std::make_unique<LoopbackConnectionEnd>(addressFamily(transport), shape);
}
