// Exit statuses shared by the SDK tools: 0 done (also --help), 1 the input or output failed,
// 2 the command line was wrong; and the command-line checks they share.
#pragma once

#include <CLI/CLI.hpp>

namespace steerwell::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// CLI11 reports --help as an "error" with exit code 0; every other parse error is a usage error.
inline int parse_error_status(CLI::App &app, const CLI::ParseError &e) {
    const int cli = app.exit(e);
    return cli == 0 ? kExitOk : kExitUsage;
}

// A C identifier, for --c-array.
inline bool is_identifier(const std::string &s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The check of --c-array NAME: a name that is not a C identifier is a usage error (status 2).
inline const CLI::Validator kCIdentifier(
    [](std::string &name) { return is_identifier(name) ? std::string() : "needs a C identifier, not \"" + name + "\""; },
    "C identifier");

}  // namespace steerwell::tools
