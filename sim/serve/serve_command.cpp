/*
 * Runs a live session behind a local web page, on a single thread inside io.run(). ServeCommand
 * gathers the options and turns the outcome into an exit status; ServeLoop joins the session to
 * the web server. A timer steps the session about 60 times a second, and after each step or
 * accepted input publish() sends out what is new. One page controls and the others watch; when the
 * controlling page goes, the role passes on. Every ending goes through stop(), which finishes the
 * session before the connections are closed.
 */
#include "serve_command.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>

#include "live_session.h"
#include "web_server.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace steerwell::sim {

// The members start with the defaults that the help text shows through capture_default_str(), so a
// default is changed here and not in the option's description.
struct ServeCommand::Options {
    std::string image, native_app, engine, out = "out/serve", card, listen = "127.0.0.1", record;
    unsigned short port = 0;
    double speed = 1;
    bool paused = false;
    std::vector<std::string> pictures;
};

// The options are bound by reference to the members of *options_ and filled in when the app
// parses, after this constructor has returned. The Options object is on the heap so that those
// references stay valid.
ServeCommand::ServeCommand(CLI::App &app) : options_(std::make_unique<Options>()) {
    Options &o = *options_;
    command_ = app.add_subcommand(
        "serve", "Run IMAGE (or, with --native APP.so, the app built for the host) live in a local web page: the "
                 "remote control's screen, the camera picture, motors, lamp, LED and log, paced to real time, "
                 "driven by the remote's keys from the page (docs/serve.md). Stops on Ctrl-C or when the app ends.");
    command_->add_option("IMAGE", o.image, "The program image, as for run. Not with --native");
    command_->add_option("--native", o.native_app, "Serve APP.so, the app built for the host, instead of an image")
        ->type_name("APP.so");
    command_->add_option("--engine", o.engine,
                         "The engine that runs IMAGE, as for run: jit (the default) or unicorn. Not with --native")
        ->type_name("NAME");
    command_->add_option("--port", o.port, "TCP port of the page (default: a free one, printed at start)")->type_name("N");
    command_->add_option("--listen", o.listen,
                         "Address to listen on; the page must then be opened at this address (the server answers "
                         "no other host name)")
        ->type_name("ADDRESS")
        ->capture_default_str();
    command_->add_option("--out", o.out, "Output folder, as for run; the page's pictures are made in OUT/serve")
        ->type_name("DIR")
        ->capture_default_str();
    command_->add_option("--card", o.card, "Host folder that is the memory card (default: OUT/card, emptied at start)")
        ->type_name("DIR");
    command_->add_option("--speed", o.speed, "Virtual seconds per wall second")
        ->type_name("X")
        ->check(CLI::Range(kMinSpeed, kMaxSpeed))
        ->capture_default_str();
    command_->add_flag("--paused", o.paused, "Start paused (resume or step from the page)");
    command_->add_option("--pictures", o.pictures,
                         "A camera source the page offers besides the test scene: a folder of 160 x 120 PNG "
                         "pictures, or one such picture; repeatable")
        ->type_name("PATH");
    command_->add_option("--record", o.record,
                         "Write the session as a scenario when it stops: key holds and releases, the button and "
                         "camera sources at their virtual times, and an expect of the final state; `steerwell-sim "
                         "run IMAGE --scenario FILE` replays it")
        ->type_name("FILE.yaml");
}

// Defined here because unique_ptr needs the complete Options to delete it, and the header only
// declares that type.
ServeCommand::~ServeCommand() = default;

// Meaningful only after the app has parsed its command line.
bool ServeCommand::chosen() const { return command_->parsed(); }

namespace {

// A message is built once and shared by every page it goes to. It is const because writes to
// several pages may still be reading it.
std::shared_ptr<const std::string> shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A binary message: R (remote) or C (camera), the picture's number in decimal, a newline, the PNG.
std::shared_ptr<const std::string> picture_message(char tag, const LiveSession::Picture &picture) {
    // A char plus a std::string joins text, so remote picture 17 starts with "R17" and the
    // newline. The PNG is appended with its length because it may hold zero bytes.
    std::string m = tag + std::to_string(picture.number) + "\n";
    m.append(reinterpret_cast<const char *>(picture.png.data()), picture.png.size());
    return shared(std::move(m));
}

// The session between the pages and the run: who controls, what reaches the run, what goes out.
class ServeLoop {
public:
    // The server's callbacks capture this while the members are still being built. That works
    // because they run only from io.run(), which starts after the constructor. The first tick()
    // runs right here, so the pictures it yields are already kept when the first page opens.
    ServeLoop(asio::io_context &io, LiveSession &session, const std::string &listen, unsigned short port)
        : io_(io), session_(session), timer_(io), signals_(io, SIGINT, SIGTERM),
          server_(io, listen, port,
                  {[this](int page) { opened(page); }, [this](int page, const std::string &t) { message(page, t); },
                   [this](int page) { closed(page); }, [](const std::string &line) { std::cerr << line << "\n"; }}) {
        signals_.async_wait([this](const boost::system::error_code &ec, int) {
            // Cancelling signals_ in stop() also completes this wait, with an error, and must not
            // count as a signal.
            if (!ec) stop("stopped by a signal");
        });
        tick();
    }
    unsigned short port() const { return server_.port(); }
    bool stopped_by_app() const { return app_ended_; }

private:
    // 16,667 microseconds is close to 60 ticks a second.
    static constexpr auto kTick = std::chrono::microseconds(16'667);

    // The first page to open while nobody controls takes the role. It must be assigned before
    // hello(), which tells the page its role.
    void opened(int page) {
        if (!controller_) controller_ = page;
        hello(page);
        // A new page sees the present pictures at once.
        if (remote_) server_.send(page, WebServer::Slot::Remote, remote_);
        if (camera_) server_.send(page, WebServer::Slot::Camera, camera_);
        std::cerr << "serve: page " << page << " opened, " << (page == controller_ ? "controls" : "watches") << "\n";
    }

    // Sent when a page opens and again when it is promoted, so a page can get more than one hello,
    // with a different role. It goes through the Control slot, where nothing is overwritten by a
    // newer message.
    void hello(int page) {
        nlohmann::json j{{"type", "hello"}, {"page", page}, {"role", page == controller_ ? "control" : "watch"},
                         {"cameras", session_.camera_source_names()}};
        j["keys"] = nlohmann::json::array();
        for (const RemoteKeyName &k : remote_key_names()) j["keys"].push_back({{"name", k.name}, {"bit", k.bit}});
        server_.send(page, WebServer::Slot::Control, shared(to_text(j)));
    }

    void closed(int page) {
        std::cerr << "serve: page " << page << " closed\n";
        if (page != controller_) return;
        // Done before the role passes on, so the next controller does not start with keys that the
        // former one was holding.
        session_.release_all();  // nobody holds a key of a page that is gone
        const auto rest = server_.pages();
        // The server has already dropped the closed page from pages(), which lists ids in
        // ascending order, so the lowest id takes over. If pages 1, 2 and 3 were open and 1
        // closed, page 2 controls. With no page left, 0 lets the next one to open take the role.
        controller_ = rest.empty() ? 0 : rest.front();
        if (controller_) {
            hello(controller_);
            std::cerr << "serve: page " << controller_ << " controls\n";
        }
    }

    void message(int page, const std::string &text) {
        // The parser wants the number of sources without the test scene, hence the - 1. Parsing
        // comes before the role check, so a malformed message from a watching page is reported
        // with its own reason.
        const auto parsed = parse_page_input(text, session_.camera_sources() - 1);
        if (const auto *refused = std::get_if<RefusedInput>(&parsed)) {
            std::cerr << "serve: ignored a message from page " << page << ": " << refused->why << "\n";
            return;
        }
        if (page != controller_) {
            std::cerr << "serve: ignored a message from page " << page << ": it watches, page " << controller_
                      << " controls\n";
            return;
        }
        try {
            // A note that is not empty means the session did not act on the input. An exception is
            // printed and the server goes on; thrown further, it would leave io.run() and end the
            // command.
            const std::string note = session_.apply(std::get<PageInput>(parsed));
            if (!note.empty()) std::cerr << "serve: ignored a message from page " << page << ": " << note << "\n";
        } catch (const std::exception &e) {
            std::cerr << "serve: " << e.what() << "\n";
        }
        // Shows the effect of the input at once instead of at the next tick.
        publish();
    }

    // One step of the session, which then arms the timer for the next. A false from
    // session_.tick() means the run has ended: the last state is published before stop() closes
    // the pages, and the timer is not armed again.
    void tick() {
        if (stopping_) return;
        if (!session_.tick()) {
            publish();
            app_ended_ = true;
            const RunResult &r = session_.run().result();
            return stop("the run ended: " + std::string(to_string(r.reason)) + (r.message.empty() ? "" : ", " + r.message));
        }
        publish();
        // The deadline advances from the previous deadline, not from now, so small delays do not
        // add up. If a step took 50 ms the deadline is already past and is moved to now, which
        // drops the missed ticks instead of running them in a burst.
        next_tick_ += kTick;
        const auto now = std::chrono::steady_clock::now();
        if (next_tick_ < now) next_tick_ = now;
        timer_.expires_at(next_tick_);
        timer_.async_wait([this](const boost::system::error_code &ec) {
            if (!ec) tick();
        });
    }

    void publish() {
        // The newest picture is kept in remote_ or camera_ even when no page is open, because
        // opened() sends it to pages that come later.
        if (auto png = session_.new_remote_picture()) {
            remote_ = picture_message('R', *png);
            server_.send_all(WebServer::Slot::Remote, remote_);
        }
        if (auto png = session_.new_camera_picture()) {
            camera_ = picture_message('C', *png);
            server_.send_all(WebServer::Slot::Camera, camera_);
        }
        // The state goes out on every call, whether or not it changed.
        server_.send_all(WebServer::Slot::State, shared(to_text(session_.state())));
    }

    // Reached from a signal or from the end of the run, whichever is first; later calls do
    // nothing. Setting stopping_ first also keeps a tick() that is already queued from stepping a
    // finished session.
    void stop(const std::string &why) {
        if (stopping_) return;
        stopping_ = true;
        std::cerr << "serve: " << why << "\n";
        const fs::path rec = session_.finish();
        if (!rec.empty()) std::cerr << "serve: recorded the session in " << rec.string() << "\n";
        timer_.cancel();
        signals_.cancel();
        server_.close();
        // Pages that do not answer the closing handshake do not hold the process.
        timer_.expires_after(std::chrono::milliseconds(500));
        timer_.async_wait([this](const boost::system::error_code &) { io_.stop(); });
    }

    asio::io_context &io_;
    LiveSession &session_;
    asio::steady_timer timer_;
    asio::signal_set signals_;
    // Declared after the timer and signals and before next_tick_; all are ready when the
    // constructor body calls tick().
    WebServer server_;
    std::chrono::steady_clock::time_point next_tick_ = std::chrono::steady_clock::now();
    // The id of the controlling page, or 0 for none; page ids start at 1.
    int controller_ = 0;
    // The last picture messages, null until there is a first one.
    std::shared_ptr<const std::string> remote_, camera_;
    bool stopping_ = false;
    bool app_ended_ = false;
};

}  // namespace

// Checks the options that depend on each other, then serves until the loop ends. Set-up errors and
// exceptions that leave io.run() both end as a usage message with kExitUsage.
int ServeCommand::run() {
    const Options &o = *options_;
    auto usage = [](const std::string &message) {
        std::cerr << "steerwell-sim serve: " << message << "\n";
        return kExitUsage;
    };
    // Equal means both were given or neither was; exactly one is wanted.
    if (o.image.empty() == o.native_app.empty()) return usage("give either IMAGE or --native APP.so");
    ServeOptions so;
    if (!o.engine.empty()) {
        if (!o.native_app.empty()) return usage("--engine does not apply to --native");
        const auto kind = parse_arm_engine(o.engine);
        if (!kind) return usage("--engine: jit or unicorn expected, got '" + o.engine + "'");
        so.run.arm_engine = *kind;
    }
    so.run.native = !o.native_app.empty();
    so.run.image = so.run.native ? o.native_app : o.image;
    so.run.out = o.out;
    so.run.card = o.card;
    so.speed = o.speed;
    so.start_paused = o.paused;
    so.record = o.record;
    for (const auto &p : o.pictures) so.pictures.emplace_back(p);
    try {
        // The order matters: loop refers to io and session, so it is declared last and destroyed
        // first.
        asio::io_context io;
        LiveSession session(so);
        ServeLoop loop(io, session, o.listen, o.port);
        const std::string host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
        // The port comes from the loop, since with --port 0 the system picks it. endl flushes the
        // line before io.run() blocks, so a program reading the output gets the address at once.
        std::cout << "steerwell-sim (" << session.run().engine().name() << ") serving " << so.run.image.string()
                  << " at http://" << host << ":" << loop.port() << "/ (Ctrl-C stops)" << std::endl;
        io.run();
        // Only a guest fault that itself ended the run gives kExitGuestFault; a stop by signal or
        // another end of the run gives kExitPass.
        if (loop.stopped_by_app() && session.run().result().reason == StopReason::GuestFault) {
            std::cerr << format_report(session.run().result());
            return kExitGuestFault;
        }
        return kExitPass;
    } catch (const std::exception &e) {
        return usage(e.what());
    }
}

}  // namespace steerwell::sim
