#pragma once

// The body of the thread "kestrovane-discord": it owns the connection to the Discord client alone
// and meets the main view only through the presence channel.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "discord/presence.hpp"
#include "kestrovane/core/clock.hpp"

namespace kestrovane::discord {

struct DiscordOptions {
    // The socket paths tried in order (see ipc_socket_candidates).
    std::vector<std::filesystem::path> sockets;
    // Only sockets owned by this user are used.
    uid_t owner = 0;
    // The process id the activity names.
    std::int64_t pid = 0;
    // The button's link.
    std::string site_url;
    // How long one wait for the next presence lasts, and how long after a failed connection or
    // send the next connection is tried.
    core::Duration wait = std::chrono::seconds(5);
    core::Duration retry_after = std::chrono::seconds(20);
    // How long one frame may take to go out or come in.
    core::Duration io_timeout = std::chrono::seconds(5);
    // Wall-clock milliseconds since the Unix epoch (0 before the epoch); read once at the start.
    std::function<std::uint64_t()> wall_clock_ms;

    // The program's own values: the sockets under $XDG_RUNTIME_DIR (none when it is unset), this
    // user and process, the product site. Read on the calling thread, so the environment is
    // never touched from the Discord thread.
    [[nodiscard]] static DiscordOptions from_environment();
};

// Runs until every sender of `presences` is gone or `stop` is requested; then closes the
// connection without clearing the activity. A stop request also cuts short a read or write that
// is waiting on the peer, so the owner's join never waits for a timeout.
void discord_thread(PresenceReceiver presences, std::string client_id, DiscordOptions options,
                    std::stop_token stop);

}  // namespace kestrovane::discord
