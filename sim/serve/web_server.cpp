/*
 * Serves the page files over HTTP and carries messages to and from open pages over WebSocket, all
 * as asynchronous operations on the caller's io_context. Impl accepts connections; each starts as
 * an HttpConnection, and an upgrade moves its socket into a PageSocket, which registers under its
 * page id once the handshake succeeds. Pending operations hold shared pointers to their object, so
 * a connection lives as long as it has work outstanding. Nothing here locks: the calls and the
 * io_context are expected to share one thread.
 */
#include "web_server.h"

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "origin_check.h"
#include "page_files.h"
#include "page_input.h"

namespace steerwell::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class PageSocket;

// Shared with every connection and pending accept, so it can outlive the WebServer that made it.
struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    Impl(asio::io_context &io, Handlers h) : acceptor(io), handlers(std::move(h)) {}

    void accept();
    void say(const std::string &line) {
        if (handlers.console) handlers.console(line);
    }

    tcp::acceptor acceptor;
    Handlers handlers;
    // Filled once the listening port is known and before the first accept.
    std::vector<std::string> own;
    // Weak because each PageSocket holds a shared pointer to Impl; strong ones both ways would
    // keep each other alive. The map is ordered by id, which pages() passes on.
    std::map<int, std::weak_ptr<PageSocket>> sockets;
    int next_page = 1;
    bool closed = false;
};

namespace {

// The peer may already have disconnected, and then remote_endpoint fails; the error_code form
// gives "?" instead of throwing.
std::string peer_of(const tcp::socket &s) {
    beast::error_code ec;
    const auto ep = s.remote_endpoint(ec);
    return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

// One open page: reads its messages, writes the newest of each slot.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
public:
    PageSocket(tcp::socket socket, std::shared_ptr<WebServer::Impl> server, int id)
        : ws_(std::move(socket)), server_(std::move(server)), id_(id) {}

    void start(http::request<http::string_body> req) {
        // A longer message fails the read and so ends the connection, before parse_page_input
        // could refuse it.
        ws_.read_message_max(kMaxMessageBytes);
        // A page that only watches sends nothing: pings (answered by the browser) keep it open,
        // and a page gone without closing is dropped after the idle timeout.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            // Registered and marked open before the opened handler runs, because that handler
            // sends to this page: WebServer::send looks the id up in sockets, and write_next()
            // does nothing while open_ is false.
            self->server_->sockets[self->id_] = self;
            self->open_ = true;
            if (self->server_->handlers.opened) self->server_->handlers.opened(self->id_);
            self->read();
            self->write_next();
        });
    }

    // Control messages queue up and all keep their order. The other slots hold one message each,
    // and a newer one replaces one not yet sent, so a slow page skips pictures instead of falling
    // ever further behind.
    void send(WebServer::Slot slot, std::shared_ptr<const std::string> bytes) {
        if (slot == WebServer::Slot::Control) control_.push_back(std::move(bytes));
        else latest_[static_cast<int>(slot) - 1] = std::move(bytes);
        write_next();
    }

    // Only starts the closing handshake. The page leaves sockets when its pending read or write
    // fails and calls gone().
    void close() {
        if (!open_) return;
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    }

private:
    // One read is outstanding at a time; the next starts after the message has been handled.
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->gone(ec);
            const bool text = self->ws_.got_text();
            std::string msg = beast::buffers_to_string(self->buffer_.data());
            // Without this the next message would be appended to the one just read.
            self->buffer_.consume(self->buffer_.size());
            if (!text) {
                self->server_->say("serve: ignored a binary message from page " + std::to_string(self->id_));
            } else if (self->server_->handlers.message) {
                self->server_->handlers.message(self->id_, msg);
            }
            self->read();
        });
    }

    // A WebSocket stream allows one write at a time, so writing_ holds back further calls and the
    // completion handler calls this again until nothing waits. Control messages go first, then
    // remote, camera and state.
    void write_next() {
        if (!open_ || writing_) return;
        std::shared_ptr<const std::string> next;
        bool text = true;
        if (!control_.empty()) {
            next = std::move(control_.front());
            control_.pop_front();
        } else {
            // Pictures first: a state that names a frame should not arrive long before it.
            for (int i : {1, 2, 0}) {
                if (latest_[i]) {
                    next = std::move(latest_[i]);
                    latest_[i].reset();
                    // Only the state among these slots is text; pictures go as binary messages.
                    text = i == 0;
                    break;
                }
            }
        }
        if (!next) return;
        writing_ = true;
        ws_.text(text);
        // asio::buffer does not own the bytes. Capturing next keeps them alive until the write
        // completes, even if the slot has been refilled meanwhile.
        ws_.async_write(asio::buffer(*next), [self = shared_from_this(), next](beast::error_code ec, size_t) {
            self->writing_ = false;
            if (ec) return self->gone(ec);
            self->write_next();
        });
    }

    // The read and the write can both fail for one lost connection; clearing open_ makes the
    // second call do nothing, so closed is reported once. The page is erased before the handler
    // runs, so pages() no longer lists it when a new controller is chosen.
    void gone(beast::error_code) {
        if (!open_) return;
        open_ = false;
        server_->sockets.erase(id_);
        if (server_->handlers.closed) server_->handlers.closed(id_);
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<WebServer::Impl> server_;
    int id_;
    bool open_ = false;
    bool writing_ = false;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> control_;
    std::shared_ptr<const std::string> latest_[3];  // state, remote, camera
};

namespace {

// One HTTP connection: page files, or the upgrade to a PageSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, std::shared_ptr<WebServer::Impl> server)
        : stream_(std::move(socket)), server_(std::move(server)) {}

    // Called again after each reply on a kept-alive connection. The request is reset, but buffer_
    // stays, as it may already hold the start of the next one. The 30 seconds are not renewed for
    // the reply, so they cover reading and answering together.
    void read() {
        req_ = {};
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;
            self->handle();
        });
    }

private:
    void handle() {
        // A missing header reads as empty text, which matches nothing in own, since each entry
        // there ends in a port.
        const std::string host(req_[http::field::host]);
        const std::string who = peer_of(stream_.socket());
        if (websocket::is_upgrade(req_)) {
            const std::string origin(req_[http::field::origin]);
            if (!upgrade_allowed(host, origin, server_->own)) {
                server_->say("serve: refused a WebSocket from " + who + ": origin \"" + origin + "\", host \"" + host +
                             "\" is not this server's page");
                return reply(http::status::forbidden, "text/plain", "not this server's page\n");
            }
            // The WebSocket stream has timeouts of its own, and the HTTP deadline must not cut an
            // open page off.
            stream_.expires_never();
            // The id is used up even if the handshake then fails, so page numbers can have gaps.
            const int id = server_->next_page++;
            std::make_shared<PageSocket>(stream_.release_socket(), server_, id)->start(std::move(req_));
            return;
        }
        if (!host_allowed(host, server_->own)) {
            server_->say("serve: refused a request from " + who + " for host \"" + host + "\"");
            return reply(http::status::forbidden, "text/plain", "unknown host\n");
        }
        if (req_.method() != http::verb::get && req_.method() != http::verb::head) {
            return reply(http::status::method_not_allowed, "text/plain", "GET only\n");
        }
        const PageFile *file = find_page_file(std::string_view(req_.target().data(), req_.target().size()));
        if (!file) return reply(http::status::not_found, "text/plain", "not found\n");
        reply(http::status::ok, file->content_type,
              std::string(reinterpret_cast<const char *>(file->bytes.data()), file->bytes.size()));
    }

    void reply(http::status status, std::string_view type, std::string body) {
        // Shared with the completion handler because async_write needs the response to stay in
        // place until it is done.
        auto res = std::make_shared<http::response<http::string_body>>(status, req_.version());
        res->set(http::field::server, "steerwell-sim");
        res->set(http::field::content_type, std::string(type));
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; connect-src 'self'");
        // Any status but 200 closes the connection after the reply.
        res->keep_alive(req_.keep_alive() && status == http::status::ok);
        const bool head = req_.method() == http::verb::head;
        res->body() = head ? std::string() : std::move(body);
        res->prepare_payload();
        // A HEAD reply has no body but states the length a GET would get. This has to follow
        // prepare_payload(), which sets the length of the empty body.
        if (head) res->content_length(body.size());
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec) return;
            if (res->keep_alive()) return self->read();
            beast::error_code ignored;
            // Closes only the sending side, so the client can still read the reply to its end.
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<WebServer::Impl> server_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
};

}  // namespace

void WebServer::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error; this check ends the
        // chain there. Any other accept error is skipped and the next connection awaited.
        if (self->closed) return;
        if (!ec) std::make_shared<HttpConnection>(std::move(socket), self)->read();
        self->accept();
    });
}

WebServer::WebServer(asio::io_context &io, const std::string &address, unsigned short port, Handlers handlers)
    : impl_(std::make_shared<Impl>(io, std::move(handlers))) {
    beast::error_code ec;
    const auto addr = asio::ip::make_address(address, ec);
    if (ec) throw std::runtime_error("--listen: not an IP address: " + address);
    const tcp::endpoint ep(addr, port);
    // Each step runs only if the ones before it succeeded, so ec still holds the first error when
    // it is tested.
    impl_->acceptor.open(ep.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
    impl_->own = own_hosts(address, this->port());
    impl_->accept();
}

WebServer::~WebServer() { close(); }

// Asks the socket, so it gives the real port even if 0 was requested. After close() the query
// fails and the result is 0.
unsigned short WebServer::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

// A page that has gone or has not finished its handshake is skipped without a report.
void WebServer::send(int page, Slot slot, std::shared_ptr<const std::string> bytes) {
    const auto it = impl_->sockets.find(page);
    if (it == impl_->sockets.end()) return;
    if (auto s = it->second.lock()) s->send(slot, std::move(bytes));
}

void WebServer::send_all(Slot slot, std::shared_ptr<const std::string> bytes) {
    // Sending only starts writes, whose handlers run later from the io_context, so no page is
    // erased from the map during this loop.
    for (auto &[id, weak] : impl_->sockets) {
        if (auto s = weak.lock()) s->send(slot, bytes);
    }
}

std::vector<int> WebServer::pages() const {
    std::vector<int> ids;
    for (const auto &[id, weak] : impl_->sockets) ids.push_back(id);
    return ids;
}

// Can be called more than once, as the destructor calls it too. closed is set before the acceptor
// is closed, so the cancelled accept finds it set.
void WebServer::close() {
    if (impl_->closed) return;
    impl_->closed = true;
    beast::error_code ec;
    impl_->acceptor.close(ec);
    for (auto &[id, weak] : impl_->sockets) {
        if (auto s = weak.lock()) s->close();
    }
}

}  // namespace steerwell::sim
