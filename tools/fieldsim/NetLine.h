#pragma once
// A simulated port served over TCP, as a serial device server serves a line: one client at a
// time, raw bytes (tcp://) or Telnet with COM port control (rfc2217://), whose line settings
// are taken and answered as a server with a real line would.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Pty.h"
#include "platform/TelnetCodec.h"

namespace fieldsim {

using Bytes = std::vector<std::uint8_t>;

class NetLine {
public:
    // Listens at url, "tcp://ADDRESS:PORT" or "rfc2217://ADDRESS:PORT" with a numeric address
    // (IPv6 in brackets); port 0 lets the system choose. With dropSilentSeconds, a client
    // from which nothing (not even an acknowledgement) has come for that long is dropped, as
    // a device server set to free the line of a vanished client; 0 keeps every client until it
    // closes. Throws std::runtime_error.
    explicit NetLine(const std::string& url, int dropSilentSeconds = 0);

    // The URL clients reach, with the port chosen.
    const std::string& url() const { return url_; }
    int listenFd() const { return listener_.get(); }
    // The connected client, or -1.
    int clientFd() const { return client_.get(); }
    // The connected client's address and port ("127.0.0.1:40312", "[::1]:40312"), or "".
    const std::string& peer() const { return peer_; }

    // Takes a waiting connection; while a client is served, a newcomer is closed at once and
    // its ADDRESS:PORT returned (else "").
    std::string accept();
    // Reads what the client sent: its line data is appended to wire, its protocol is answered.
    // false when the client has gone (the connection is then closed).
    bool receive(Bytes& wire);
    // Sends a reply to the client (escaped for Telnet); false when it could not.
    bool send(const Bytes& reply, int stopFd);
    // The line settings the client set, "9600,8,N,1,flow none", or "raw" for tcp://.
    std::string lineText() const;

private:
    void drop();
    bool clientAlive() const;
    void answer(const dravensil::telnet::Event& event);
    bool sendRaw(const Bytes& bytes, int stopFd);

    std::string url_;
    bool telnet_ = false;
    int dropSilentSeconds_ = 0;
    UniqueFd listener_;
    UniqueFd client_;
    std::string peer_;
    dravensil::telnet::Decoder decoder_;
    dravensil::telnet::Options options_;
    mutable std::mutex lock_;     // guards the settings below, read by the control socket
    std::uint32_t baud_ = 9600;   // as set by the client
    std::uint32_t dataSize_ = 8;  // 5..8
    std::uint32_t parity_ = 1;    // 1 none .. 5 space
    std::uint32_t stopSize_ = 1;  // 1 one, 2 two, 3 one and a half
    std::uint32_t flow_ = 1;      // 1 none, 2 XON/XOFF, 3 CTS
};

}  // namespace fieldsim
