// The service in this process with sources of the test's making: socket set-up and the output
// path.

#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/camera_service/extension.hpp>
#include <kestrovane/core/testing/temp_dir.hpp>

#include "../src/protocol.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace kestrovane::camera_service {
namespace {

using namespace std::chrono_literals;

using core::testing::TempDir;

// Accepts any client and has no properties, so nothing in the provider can influence the outcome
// of a test.
struct Provider0 : ProviderSource {
    bool connect_client(const ClientRef&) override { return true; }
    void disconnect_client(const ClientRef&) override {}
    std::set<ProviderPropertyKey> available_properties() override { return {}; }
    ProviderProperties provider_properties(const std::set<ProviderPropertyKey>&) override {
        return {};
    }
    bool set_provider_properties(const ProviderProperties&) override { return true; }
};
struct Device0 : DeviceSource {
    std::set<DevicePropertyKey> available_properties() override { return {}; }
    DeviceProperties device_properties(const std::set<DevicePropertyKey>&) override { return {}; }
    bool set_device_properties(const DeviceProperties&) override { return true; }
};
// Counts starts and stops of the source and lets any client start it. The counters are atomic
// because the service may call from its own threads while the test reads them.
struct CountingStream : StreamSource {
    std::atomic<int> starts{0}, stops{0};
    std::vector<StreamFormat> formats() override { return {}; }
    StreamPropertySet available_properties() override { return {}; }
    StreamProperties stream_properties(const StreamPropertySet&) override { return {}; }
    bool set_stream_properties(const StreamProperties&) override { return true; }
    bool authorized_to_start_stream_for_client(const ClientRef&) override { return true; }
    // The comma operator counts first and then returns true, so the start is reported as
    // successful.
    bool start_stream() override { return ++starts, true; }
    bool stop_stream() override { return ++stops, true; }
};
// Keeps what it is given in order of arrival. The mutex guards frames between the thread that
// writes and the test that looks, so a test has to hold it while reading.
struct RecordingOutput : VideoOutput {
    std::mutex mutex;
    std::vector<SampleBufferRef> frames;
    void write(const SampleBuffer& s) override {
        std::lock_guard lock(mutex);
        // The sample is only lent by reference for the call, so a copy of it is kept. The copy
        // refers to the same image buffer; no pixels are duplicated.
        frames.push_back(std::make_shared<SampleBuffer>(s));
    }
};

// A provider with one device and one source stream, ready to be served. source_impl is kept next
// to the stream so that tests can read its counters.
struct Published {
    std::shared_ptr<Provider> provider;
    std::shared_ptr<Device> device;
    std::shared_ptr<Stream> source;
    std::shared_ptr<CountingStream> source_impl = std::make_shared<CountingStream>();

    Published() {
        provider = Provider::create(std::make_shared<Provider0>());
        Device::create("Test", "01234567-89AB-CDEF-0123-456789ABCDEF", std::nullopt,
                       std::make_shared<Device0>(), device);
        Stream::create("Test.Video", "01234567-89AB-CDEF-0123-456789ABCDE0",
                       StreamDirection::Source, ClockType::HostTime, source_impl, source);
        // The stream joins the device before the device joins the provider, so the tree is
        // complete when it becomes visible there.
        device->add_stream(source);
        provider->add_device(device);
    }
    Status start(const std::filesystem::path& socket) {
        ServiceOptions o;
        o.socket_path = socket;
        // Keeps the service away from a loopback device the machine may have, so the tests give
        // the same result with and without one.
        o.use_loopback = false;
        return provider->start_service(o);
    }
};

// Pixel values are left unset; the tests look only at size, identity and time of these frames.
SampleBufferRef sample(std::int32_t w, std::int32_t h) {
    ImageBufferRef img;
    ImageBuffer::create(w, h, kPixelFormat420f, img);
    FormatDescriptionRef f;
    format_description_create(kPixelFormat420f, w, h, f);
    SampleBufferRef s;
    SampleBuffer::create_ready_with_image_buffer(
        img, f, {Time::make(1, 30), host_time_now(), Time::invalid()}, s);
    return s;
}

TEST(Uuid, ParsedInEitherCaseAndCheckedForShape) {
    EXPECT_EQ(parse_uuid("3f7a9c21-6d4e-4b8a-a5c3-1e2f6b7d9a41"),
              "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A41");
    // Wrong in one way each: empty, 35 characters, 37 characters, an underscore in place of a
    // hyphen, and a Z among the hex digits at the right length.
    for (const char* bad :
         {"", "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A4", "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9A411",
          "3F7A9C21_6D4E-4B8A-A5C3-1E2F6B7D9A41", "3F7A9C21-6D4E-4B8A-A5C3-1E2F6B7D9AZ1"})
        EXPECT_FALSE(parse_uuid(bad)) << bad;
    std::shared_ptr<Device> d;
    // Creating a device applies the same check, so a malformed id is turned down before it can be
    // published.
    EXPECT_EQ(Device::create("x", "not a uuid", std::nullopt, std::make_shared<Device0>(), d),
              kInvalidArgument);
}

// The folder does not exist beforehand, so the service has to create it itself, with access for
// its owner only. The second start on the same path must fail without disturbing the first.
TEST(Service, SocketFolderIsPrivateAndASecondServiceIsRefused) {
    TempDir dir;
    const auto socket = dir.path() / "kestrovane" / "camera.sock";
    Published a;
    ASSERT_EQ(a.start(socket), kOk);
    struct stat st {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    Published b;
    EXPECT_EQ(b.start(socket), kBusy);
    // The first still serves.
    std::shared_ptr<Client> c;
    EXPECT_EQ(Client::connect(c, socket), kOk);
    c.reset();
    a.provider->stop_service();
    // Stopping has to remove the socket file as well, so that nothing stale is left for the next
    // start.
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(Service, AnInstanceThatHangsWithAFullBacklogCountsAsRunning) {
    TempDir dir;
    const auto folder = dir.path() / "kestrovane";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const auto socket = folder / "camera.sock";
    // A listener that never accepts, its backlog filled up.
    core::UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    std::vector<core::UniqueFd> waiting;
    // The sockets do not block, so a connect to a full backlog returns EAGAIN instead of waiting.
    // 1000 is only an upper bound that keeps the loop finite.
    for (int i = 0; i < 1000; ++i) {
        core::UniqueFd c(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        // Kept open until the test ends, so the connections stay pending on the listener.
        waiting.push_back(std::move(c));
    }

    Published p;
    // Runs on another thread so that a start that hangs can be noticed. The destructor of a future
    // from std::async waits for its task, so a hung start would otherwise hang the whole test.
    auto started = std::async(std::launch::async, [&] { return p.start(socket); });
    const bool returned = started.wait_for(10s) == std::future_status::ready;
    if (!returned) listener.reset();  // lets a waiting start go on, so the test can end
    ASSERT_TRUE(returned) << "start waited on the hung instance";
    EXPECT_EQ(started.get(), kBusy);
    // The socket must survive. Taking a full backlog for a dead instance and replacing the file
    // would cut off a service that still runs.
    EXPECT_TRUE(std::filesystem::exists(socket));
}

TEST(Service, StaleSocketIsReplacedAndAnOpenFolderIsClosed) {
    TempDir dir;
    const auto folder = dir.path() / "kestrovane";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // A socket file left behind by a process that died.
    core::UniqueFd stale(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "camera.sock").c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a bound socket leaves its file in place. With nobody listening a connect is refused,
    // which tells this case from the hung instance above.
    stale.reset();

    Published p;
    ASSERT_EQ(p.start(folder / "camera.sock"), kOk);
    struct stat st {};
    ::stat(folder.c_str(), &st);
    // The folder had 0755 before, so an existing folder is tightened and not merely accepted.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::shared_ptr<Client> c;
    EXPECT_EQ(Client::connect(c, folder / "camera.sock"), kOk);
}

TEST(Service, FolderOfAnotherUserOrAFileInTheWayIsAnError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "theirs");
    // Only root can give a folder away, so this part is skipped for other users. Root could write
    // there anyway, so the error has to come from a check of the owner and not from a failed file
    // operation.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
        Published p;
        EXPECT_EQ(p.start(dir.path() / "theirs" / "camera.sock"), -EPERM);
    }
    std::ofstream(dir.path() / "file") << "x";
    Published q;
    EXPECT_EQ(q.start(dir.path() / "file" / "camera.sock"), -ENOTDIR);
    std::filesystem::create_directories(dir.path() / "mine");
    std::ofstream(dir.path() / "mine" / "camera.sock") << "not a socket";
    Published r;
    // Only a stale socket may be replaced. An ordinary file with that name could be someone's data
    // and has to stay.
    EXPECT_EQ(r.start(dir.path() / "mine" / "camera.sock"), -EEXIST);
}

TEST(Service, OutputsGetEverySourceFrameAndKeepTheStreamStarted) {
    TempDir dir;
    Published p;
    ASSERT_EQ(p.start(dir.path() / "k" / "camera.sock"), kOk);
    auto out = std::make_shared<RecordingOutput>();
    ASSERT_EQ(p.provider->attach_output(p.source, out), kOk);
    // Attaching an output counts as a use of the stream and starts the source, before any viewer
    // has connected.
    EXPECT_EQ(p.source_impl->starts, 1);

    // A socket viewer joins and leaves: the stream stays started for the output.
    std::shared_ptr<Client> viewer;
    ASSERT_EQ(Client::connect(viewer, p.provider->socket_path()), kOk);
    ASSERT_EQ(viewer->start_stream(p.device->id(), p.source->id()), kOk);
    EXPECT_EQ(p.source_impl->starts, 1);

    auto s = sample(64, 32);
    p.source->send_sample_buffer(s, 0, 1234);
    auto got = viewer->receive_frame(5s);
    ASSERT_TRUE(got);
    // The last argument of send_sample_buffer travels with the frame and comes out as
    // host_time_ns.
    EXPECT_EQ(got->host_time_ns, 1234u);
    ASSERT_EQ(viewer->stop_stream(p.device->id(), p.source->id()), kOk);
    EXPECT_EQ(p.source_impl->stops, 0);

    p.source->send_sample_buffer(sample(32, 16), 0, 5678);
    std::lock_guard lock(out->mutex);
    // Checked without waiting, so an output has to have received the frame by the time
    // send_sample_buffer returns. The second frame was sent after the viewer had stopped.
    ASSERT_EQ(out->frames.size(), 2u);
    // The output gets the very image buffer that was sent, not a copy of its pixels.
    EXPECT_EQ(out->frames[0]->image_buffer().get(), s->image_buffer().get());
    EXPECT_EQ(out->frames[1]->image_buffer()->width(), 32);
}

TEST(Service, AFrameSentRightAfterTheStartAnswerReachesTheViewer) {
    // The service may still be finishing the answer's send when the viewer has it; a viewer whose
    // socket has room must get the frame all the same. Many rounds, so the moment is hit.
    TempDir dir;
    Published p;
    ASSERT_EQ(p.start(dir.path() / "k" / "camera.sock"), kOk);
    std::shared_ptr<Client> viewer;
    ASSERT_EQ(Client::connect(viewer, p.provider->socket_path()), kOk);
    auto s = sample(64, 32);
    for (std::uint64_t round = 1; round <= 200; ++round) {
        ASSERT_EQ(viewer->start_stream(p.device->id(), p.source->id()), kOk);
        // The round number serves as the frame's time, so a frame left over from an earlier round
        // would be recognised below.
        p.source->send_sample_buffer(s, 0, round);
        auto got = viewer->receive_frame(5s);
        ASSERT_TRUE(got) << "round " << round;
        EXPECT_EQ(got->host_time_ns, round);
        ASSERT_EQ(viewer->stop_stream(p.device->id(), p.source->id()), kOk);
    }
}

// A stuck viewer may lose frames but must not hold up the source, as that would stall the other
// receivers too. The raw socket is needed because the test itself decides when to read.
TEST(Service, SendingFramesNeverWaitsForAViewerWhoseAnswerIsStuck) {
    TempDir dir;
    Published p;
    ASSERT_EQ(p.start(dir.path() / "k" / "camera.sock"), kOk);
    // A viewer on a raw socket: it starts the source, then reads nothing for a while.
    core::UniqueFd raw(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, p.provider->socket_path().c_str());
    ASSERT_EQ(::connect(raw.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const wire::StreamRequest start{p.device->id(), p.source->id()};
    ASSERT_EQ(wire::send_message(raw.get(), wire::StartStream, 1, &start, sizeof start), 0);
    wire::Message answer;
    ASSERT_EQ(wire::recv_message(raw.get(), answer), wire::RecvResult::Ok);
    ASSERT_EQ(answer.header.type, wire::Reply);

    // Frames fill its socket; then it asks something, and the service waits for room to answer.
    for (int i = 0; i < 200; ++i) p.source->send_sample_buffer(sample(64, 32), 0, 1);
    const wire::PropertyRequest ask{kSystemObject, property::kDevices, 64, 0};
    ASSERT_EQ(wire::send_message(raw.get(), wire::GetProperty, 2, &ask, sizeof ask), 0);
    // Time for the service to take the question up; the rest of its wait is left for the checks.
    std::this_thread::sleep_for(100ms);

    // A frame sent meanwhile is missed by that viewer instead of waiting with the answer.
    auto sent =
        std::async(std::launch::async, [&] { p.source->send_sample_buffer(sample(64, 32), 0, 2); });
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    sent.get();
    // The viewer reads again in time, so the answer that waited for room arrives after all.
    bool answered = false;
    while (!answered) {
        pollfd pf{raw.get(), POLLIN, 0};
        if (::poll(&pf, 1, 10000) <= 0) break;
        wire::Message m;
        if (wire::recv_message(raw.get(), m, MSG_DONTWAIT) != wire::RecvResult::Ok) break;
        // Queued frames come out before the answer. The loop passes over them until it meets the
        // reply that carries request number 2, and gives up after 10 s without a message.
        answered = m.header.type == wire::Reply && m.header.request == 2;
    }
    EXPECT_TRUE(answered) << "the frame waited until the service gave the viewer up";
}

// Two viewers share one start. The source has to stop once both are gone, no matter that one
// vanished without a word and had asked to start twice.
TEST(Service, LastViewerLeavingStopsTheSource) {
    TempDir dir;
    Published p;
    ASSERT_EQ(p.start(dir.path() / "k" / "camera.sock"), kOk);
    std::shared_ptr<Client> a, b;
    ASSERT_EQ(Client::connect(a, p.provider->socket_path()), kOk);
    ASSERT_EQ(Client::connect(b, p.provider->socket_path()), kOk);
    ASSERT_EQ(a->start_stream(p.device->id(), p.source->id()), kOk);
    ASSERT_EQ(b->start_stream(p.device->id(), p.source->id()), kOk);
    ASSERT_EQ(a->start_stream(p.device->id(), p.source->id()), kOk);  // again: no second start
    EXPECT_EQ(p.source_impl->starts, 1);
    a.reset();  // gone without a stop
    ASSERT_EQ(b->stop_stream(p.device->id(), p.source->id()), kOk);
    // The service notices the closed connection in its own time, so the stop is waited for, up to
    // 5 s.
    for (int i = 0; i < 500 && p.source_impl->stops == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p.source_impl->stops, 1);
    // Streams of other devices are refused.
    EXPECT_EQ(b->start_stream(p.device->id(), 987654), kBadStream);
    EXPECT_EQ(b->start_stream(987654, p.source->id()), kBadObject);
}

}  // namespace
}  // namespace kestrovane::camera_service
