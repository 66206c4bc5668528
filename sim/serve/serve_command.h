// `steerwell-sim serve`: the virtual robot live in a local web page (docs/serve.md).
#pragma once

#include <memory>

namespace CLI {
class App;
}

namespace steerwell::sim {

class ServeCommand {
public:
    // Adds the subcommand and its options to app.
    explicit ServeCommand(CLI::App &app);
    ~ServeCommand();
    bool chosen() const;
    // Serves until Ctrl-C, or the app ends; the exit status (as for run: 0, 2 set-up error, 3
    // guest fault).
    int run();

    struct Options;

private:
    CLI::App *command_;
    std::unique_ptr<Options> options_;
};

}  // namespace steerwell::sim
