#include "discord/discord_thread.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "discord/ipc.hpp"
#include "discord/json.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/unique_fd.hpp"

#ifndef KESTROVANE_SITE_URL
#define KESTROVANE_SITE_URL "https://kestrovane.app"
#endif

namespace kestrovane::discord {

namespace {

std::uint64_t system_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

DiscordOptions DiscordOptions::from_environment() {
    DiscordOptions options;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        options.sockets = ipc_socket_candidates(runtime);
    options.owner = ::geteuid();
    options.pid = ::getpid();
    options.site_url = KESTROVANE_SITE_URL;
    options.wall_clock_ms = system_clock_ms;
    return options;
}

void discord_thread(PresenceReceiver presences, std::string client_id, DiscordOptions options,
                    std::stop_token stop) {
    const std::uint64_t start_ms =
        options.wall_clock_ms ? options.wall_clock_ms() : system_clock_ms();
    const ActivityContext context{
        .pid = options.pid, .start_ms = start_ms, .site_url = options.site_url};

    // Readable once a stop is requested: every wait on the peer watches it.
    core::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const std::stop_callback on_stop(stop, [fd = wake.get()] {
        if (fd >= 0) ::eventfd_write(fd, 1);
    });

    PresenceMessage desired;
    std::optional<IpcClient> connection;
    PresenceMessage last_sent;
    core::Instant retry_at = core::Clock::now();

    const auto drop_connection = [&] {
        connection.reset();
        last_sent.reset();
        retry_at = core::Clock::now() + options.retry_after;
    };

    while (!stop.stop_requested()) {
        auto message = presences.recv_until(core::Clock::now() + options.wait);
        if (!message && message.error() == core::RecvError::Disconnected) break;
        if (message) desired = std::move(*message);

        // Replies to earlier commands are never looked at, only taken off the socket; finding
        // the peer gone here counts as a broken connection.
        if (connection && !connection->drain()) drop_connection();

        if (!desired) {
            if (connection) {
                // Both may fail on a connection that is already going; it is closed either way.
                [[maybe_unused]] const auto cleared = connection->send(
                    opcode::kFrame, activity_payload(std::nullopt, context, new_nonce()));
                [[maybe_unused]] const auto closed = connection->send(opcode::kClose, "{}");
                connection->shutdown();
                connection.reset();
            }
            last_sent.reset();
            continue;
        }
        if (connection && desired == last_sent) continue;

        if (!connection) {
            if (core::Clock::now() < retry_at) continue;
            auto opened = [&]() -> core::Result<IpcClient> {
                auto client = KV_TRY(IpcClient::connect(options.sockets, options.owner,
                                                        options.io_timeout, wake.get()));
                KV_TRY(client.send(opcode::kHandshake, handshake_payload(client_id)));
                const Frame reply = KV_TRY(client.read());
                // A close notice is Discord refusing the handshake (an unknown application id).
                if (reply.opcode == opcode::kClose) return core::fail("Handshake abgelehnt");
                if (!valid_json(reply.payload)) return core::fail("Antwort ist kein JSON");
                return client;
            }();
            if (!opened) {
                drop_connection();
                continue;
            }
            connection = std::move(*opened);
            KV_INFO("kestrovane::discord", "Discord-Status verbunden");
            last_sent.reset();
        }

        if (connection->send(opcode::kFrame, activity_payload(desired, context, new_nonce())))
            last_sent = desired;
        else
            drop_connection();
    }
    // The view is gone (or the program ends): the socket just closes; the activity stays until
    // Discord notices the closed connection.
}

}  // namespace kestrovane::discord
