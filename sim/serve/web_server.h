// The server of the page: plain HTTP for the embedded page files (page_files.h) and one WebSocket
// per open page, on one thread (Boost.Beast over Boost.Asio; the caller's io_context runs it).
//
// NOTES
// - Every request needs a Host naming this server; a WebSocket upgrade also needs the Origin of
//   this server's page (origin_check.h). Others get 403 and a console line. Only GET and HEAD of
//   the page files are answered (404 for any other path, 405 for other methods).
// - Messages to a page never queue up behind a slow page: state, remote picture and camera
//   picture each keep only their newest value until the page has taken the one before; only
//   the few control messages (role changes) queue. Text messages from a page longer than
//   kMaxMessageBytes close its connection (the WebSocket's own limit).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace steerwell::sim {

class WebServer {
public:
    enum class Slot { Control, State, Remote, Camera };  // Control and State are text, the others binary
    struct Handlers {
        std::function<void(int page)> opened;
        std::function<void(int page, const std::string &text)> message;  // text messages only
        std::function<void(int page)> closed;
        std::function<void(const std::string &line)> console;
    };

    // Listens on address:port (0: a free port). Throws std::runtime_error when it cannot.
    WebServer(boost::asio::io_context &io, const std::string &address, unsigned short port, Handlers handlers);
    ~WebServer();

    unsigned short port() const;
    void send(int page, Slot slot, std::shared_ptr<const std::string> bytes);
    void send_all(Slot slot, std::shared_ptr<const std::string> bytes);
    std::vector<int> pages() const;  // open pages, oldest first
    // Stops listening and closes every page.
    void close();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace steerwell::sim
