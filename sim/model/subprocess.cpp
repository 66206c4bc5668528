/*
 * Runs a program with empty input and collects its output, error text and exit status. The write
 * ends of both pipes go to the child, the parent drains the read ends together until both close,
 * and only then waits for the child.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace steerwell::sim {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    // Closes what is still open on every return path; close_end sets -1 so that no descriptor is
    // closed twice.
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void close_end(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string> &argv, size_t max_output) {
    ProcessResult r;
    if (argv.empty()) {
        r.err = "no program given";
        return r;
    }
    Pipe out, err;
    // The child loses the original descriptors at exec, while the copies made by dup2 below stay
    // open as its 1 and 2.
    if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
        r.err = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see end of file.
    out.close_end(1);
    err.close_end(1);
    // posix_spawnp returns its error code instead of setting errno.
    if (rc != 0) {
        r.err = argv[0] + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;

    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                // Output past max_output is still read but thrown away, so the child does not
                // block on a full pipe. With a limit of 100 and 90 bytes held, a read of 50 keeps
                // 10.
                const size_t room = max_output - std::min(max_output, sinks[i]->size());
                sinks[i]->append(buf, std::min(room, size_t(n)));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.status = 128 + WTERMSIG(wstatus);
    return r;
}

}  // namespace steerwell::sim
