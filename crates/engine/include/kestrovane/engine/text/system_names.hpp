#pragma once

// The names under which this computer and its user are known, so the text check can hide them
// too. Found once per process from the environment, /etc/machine-info, the host name and the
// user database; no program is run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::engine::text {

// A copy of the name list; the first call (from any thread) computes it, concurrent first calls
// wait for that one computation.
[[nodiscard]] std::vector<std::string> system_names();

// Every source asked afresh: the environment's COMPUTERNAME, USERNAME and USER, the pretty host
// name, the host name and the user's full name, cleaned as clean_names does.
[[nodiscard]] std::vector<std::string> lookup_system_names();

// Candidates in order to the name list: each trimmed and freed of trailing ".local" suffixes,
// dropped when absent or with fewer than 3 characters that are not white space, and dropped when
// an earlier one is equal ignoring case.
[[nodiscard]] std::vector<std::string> clean_names(
    const std::vector<std::optional<std::string>>& candidates);

// PRETTY_HOSTNAME from a machine-info file (KEY=VALUE lines in shell quoting), if set.
[[nodiscard]] std::optional<std::string> pretty_hostname(std::string_view machine_info);

// The full name of a user database entry's comment field: up to the first comma.
[[nodiscard]] std::string full_name_of_gecos(std::string_view gecos);

// Runs the program (looked up in PATH) with the arguments, no shell in between, and returns its
// standard output as UTF-8 (invalid sequences become U+FFFD), trimmed of white space. None when
// the program cannot be started or does not exit with status 0. Standard error is discarded.
[[nodiscard]] std::optional<std::string> command_output(const std::string& program,
                                                        const std::vector<std::string>& args);

}  // namespace kestrovane::engine::text
