/*
 * Turns an address string into a listening IPv4 socket and later trades it for one connected
 * client. The constructor parses, resolves, binds and listens, throwing ListenError at the first
 * of these that fails, so a constructed object is already listening. accept_one() then blocks,
 * gives up the listening descriptor and hands back the client's, so it can succeed once per
 * object.
 */
#include "gdb_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace steerwell::sim::gdb {

GdbListener::GdbListener(const std::string &address) {
    const size_t colon = address.rfind(':');
    host_ = colon == std::string::npos ? "127.0.0.1" : address.substr(0, colon);
    const std::string port_text = colon == std::string::npos ? address : address.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must use up the whole text: "12x", "-1" and "" are refused, and 70000 parses but
    // is out of range. ":1234" fails on its empty host.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535 || host_.empty()) {
        throw ListenError("--gdb: PORT or HOST:PORT expected, got '" + address + "'");
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || !found) {
        throw ListenError("--gdb: cannot resolve '" + host_ + "' to an IPv4 address");
    }
    sockaddr_in sa = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    sa.sin_port = htons(static_cast<uint16_t>(port));

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw ListenError(std::string("--gdb: socket: ") + std::strerror(errno));
    const int one = 1;
    (void)setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd_, 1) != 0) {
        // errno is saved before close() can overwrite it. The close is needed here because a
        // constructor that throws never reaches the destructor.
        const std::string why = std::strerror(errno);
        ::close(fd_);
        throw ListenError("--gdb: cannot listen on " + address + ": " + why);
    }
    socklen_t len = sizeof sa;
    // With port 0 the kernel chooses, so the real port is read back from the bound socket.
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) == 0) port_ = ntohs(sa.sin_port);
}

GdbListener::~GdbListener() {
    if (fd_ >= 0) ::close(fd_);
}

int GdbListener::accept_one() {
    int client = -1;
    do {
        client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (client < 0) throw ListenError(std::string("--gdb: accept: ") + std::strerror(errno));
    ::close(fd_);
    // Keeps the destructor from closing a descriptor number that may by then belong to something
    // else.
    fd_ = -1;
    // Replies are small and each waits for the next request: send them at once.
    const int one = 1;
    (void)setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return client;
}

}  // namespace steerwell::sim::gdb
