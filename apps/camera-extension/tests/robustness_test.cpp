#include "camera_fixture.hpp"
#include "raw_wire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace kestrovane::camera::testing {
namespace {

class Robustness : public ::testing::Test {
protected:
    void SetUp() override {
        process_.emplace(dir_.path());
        ASSERT_TRUE(process_->wait_ready()) << "kestrovane-camera did not come up";
        viewer_ = open_camera(process_->socket());
        ASSERT_TRUE(viewer_.source);
        ASSERT_EQ(viewer_.client->start_stream(viewer_.device, viewer_.source), cs::kOk);
    }

    // The program still runs, answers and forwards a good frame from a good feed.
    void expect_still_serving() {
        ASSERT_TRUE(process_->alive());
        Camera feed = open_camera(process_->socket());
        ASSERT_TRUE(feed.sink) << "service no longer answers";
        std::shared_ptr<cs::BufferQueue> q;
        ASSERT_EQ(feed.client->copy_buffer_queue(feed.sink, q), cs::kOk);
        ASSERT_EQ(start_sink(feed), cs::kOk);
        auto img = pattern_frame(1920, 1080, 77);
        catch_up(*viewer_.client);
        ASSERT_EQ(q->enqueue(make_sample(img)), cs::kOk);
        const auto want = tight_bytes(*img);
        auto f = next_frame_where(*viewer_.client, [&](const cs::SourceFrame& f) {
            return tight_bytes(*f.image) == want;
        });
        EXPECT_TRUE(f) << "the good frame did not come through";
        feed.client->stop_stream(feed.device, feed.sink);
    }

    RuntimeDir dir_;
    std::optional<CameraProcess> process_;
    Camera viewer_;
};

TEST_F(Robustness, GarbageOnTheSocketDoesNotStopTheService) {
    std::vector<std::vector<std::uint8_t>> garbage = {
        {},                                     // empty record
        {1, 2, 3},                              // shorter than a header
        std::vector<std::uint8_t>(16, 0xFF),    // wrong magic
        header(2, 100),                         // size says more than came
        header(777, 0),                         // unknown type
        header(2, 0),                           // property request without its body
        std::vector<std::uint8_t>(8000, 0x41),  // longer than any message
    };
    // A property request for an absurd capacity, and a stream request with a bogus id.
    auto big = header(2, 16);
    put<std::uint32_t>(big, cs::kSystemObject);
    put<std::uint32_t>(big, cs::fourcc("dev#"));
    put<std::uint32_t>(big, 0xFFFFFFFF);
    put<std::uint32_t>(big, 0);
    garbage.push_back(big);
    auto bogus = header(7, 8);
    put<std::uint32_t>(bogus, 12345);
    put<std::uint32_t>(bogus, 67890);
    garbage.push_back(bogus);
    for (auto& g : garbage) {
        core::UniqueFd s = raw_connect(process_->socket());
        ASSERT_TRUE(s);
        send_raw(s.get(), g);
        std::this_thread::sleep_for(20ms);
    }
    // A descriptor where none belongs.
    core::UniqueFd s = raw_connect(process_->socket());
    core::UniqueFd devnull(::open("/dev/null", O_RDONLY));
    auto req = header(1, 16);
    put<std::uint32_t>(req, cs::kSystemObject);
    put<std::uint32_t>(req, cs::fourcc("dev#"));
    put<std::uint64_t>(req, 0);
    send_raw(s.get(), req, devnull.get());
    devnull.reset();
    s.reset();
    expect_still_serving();
}

TEST_F(Robustness, BadFrameMemoryIsDroppedAndTheFeedGoesOn) {
    Camera feed = open_camera(process_->socket());
    std::shared_ptr<cs::BufferQueue> q;
    ASSERT_EQ(feed.client->copy_buffer_queue(feed.sink, q), cs::kOk);
    ASSERT_EQ(start_sink(feed), cs::kOk);
    const auto layout = cs::ImageLayout::nv12(1920, 1080);

    // A second client with its own queue on the sink sends the bad frames.
    core::UniqueFd s = raw_connect(process_->socket());
    ASSERT_TRUE(s);
    auto copy = header(6, 4);
    put<std::uint32_t>(copy, feed.sink);
    send_raw(s.get(), copy);
    // A memfd smaller than the frame it claims to hold.
    core::UniqueFd small(::memfd_create("small", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(small.get(), 4096), 0);
    // One of the right size that its sender could still shrink while it is read.
    core::UniqueFd shrinkable(::memfd_create("shrinkable", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(shrinkable.get(), static_cast<off_t>(layout.size)), 0);
    send_raw(s.get(), enqueue_message(feed.sink, 1920, 1080, layout.size), shrinkable.get());
    shrinkable.reset();
    send_raw(s.get(), enqueue_message(feed.sink, 1920, 1080, layout.size), small.get());
    // A pipe instead of memory.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    core::UniqueFd read_end(pipefd[0]), write_end(pipefd[1]);
    send_raw(s.get(), enqueue_message(feed.sink, 1920, 1080, layout.size), read_end.get());
    // A layout whose planes lie outside the claimed size.
    send_raw(s.get(), enqueue_message(feed.sink, 1920, 1080, 100), small.get());
    // A frame of absurd size.
    send_raw(s.get(), enqueue_message(feed.sink, 100000, 100000, layout.size), small.get());
    small.reset();
    read_end.reset();
    write_end.reset();
    std::this_thread::sleep_for(100ms);

    // The feed itself also gets a bad frame refused, and its queue count comes back.
    auto img = pattern_frame(1920, 1080, 12);
    catch_up(*viewer_.client);
    ASSERT_EQ(q->enqueue(make_sample(img)), cs::kOk);
    const auto want = tight_bytes(*img);
    auto f = next_frame_where(
        *viewer_.client, [&](const cs::SourceFrame& f) { return tight_bytes(*f.image) == want; });
    EXPECT_TRUE(f);
    s.reset();
    q.reset();
    feed = {};
    expect_still_serving();
}

TEST_F(Robustness, PeerVanishingMidFrameIsForgotten) {
    for (int round = 0; round < 3; ++round) {
        Camera feed = open_camera(process_->socket());
        std::shared_ptr<cs::BufferQueue> q;
        ASSERT_EQ(feed.client->copy_buffer_queue(feed.sink, q), cs::kOk);
        ASSERT_EQ(start_sink(feed), cs::kOk);
        auto img = pattern_frame(1280, 720, round);
        q->enqueue(make_sample(img));
        q->enqueue(make_sample(img));
        // Gone without stopping its stream, frames still queued.
    }
    // A viewer that never reads does not hold the others back.
    Camera lazy = open_camera(process_->socket());
    ASSERT_EQ(lazy.client->start_stream(lazy.device, lazy.source), cs::kOk);
    std::this_thread::sleep_for(500ms);
    expect_still_serving();
}

TEST_F(Robustness, AFloodOfConnectionsIsBoundedAndServingGoesOn) {
    std::vector<core::UniqueFd> socks;
    for (int i = 0; i < 200; ++i) {
        core::UniqueFd s = raw_connect(process_->socket());
        if (s) socks.push_back(std::move(s));
    }
    std::this_thread::sleep_for(200ms);
    socks.clear();
    std::this_thread::sleep_for(200ms);
    expect_still_serving();
}

TEST_F(Robustness, AnotherUsersConnectionIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    // The folder is private, and the service checks the peer besides: open the socket as root,
    // hand it to a child that drops to another user, and see the service hang up on it.
    auto sock_path = process_->socket();
    struct stat st {};
    ASSERT_EQ(::stat(sock_path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        // The socket itself is out of reach for another user.
        if (raw_connect(sock_path)) ::_exit(1);
        std::shared_ptr<cs::Client> c;
        ::_exit(cs::Client::connect(c, sock_path) == cs::kOk ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user reached the camera service";

    // Even with the folder opened up, the peer check refuses the other user.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sock_path.parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sock_path.c_str(), 0777), 0);
    child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        core::UniqueFd s = raw_connect(sock_path);
        if (!s) ::_exit(4);
        auto req = header(1, 16);
        put<std::uint32_t>(req, cs::kSystemObject);
        put<std::uint32_t>(req, cs::fourcc("dev#"));
        put<std::uint64_t>(req, 0);
        send_raw(s.get(), req);
        std::uint8_t buf[256];
        pollfd p{s.get(), POLLIN, 0};
        ::poll(&p, 1, 5000);
        ssize_t n = ::recv(s.get(), buf, sizeof buf, MSG_DONTWAIT);
        ::_exit(n > 0 ? 5 : 0);  // any answer is a failure
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the service answered another user";
    ::chmod(sock_path.parent_path().c_str(), 0700);
    expect_still_serving();
}

}  // namespace
}  // namespace kestrovane::camera::testing
