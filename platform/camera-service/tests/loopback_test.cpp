// The loopback device's output: the limited-range conversion, the format handed to the driver and
// the check of its answer, and the output itself against a stand-in device (a FIFO under a fake
// /sys/class/video4linux tree), which is what can run without the kernel module.

#include <kestrovane/camera_service/loopback_format.hpp>
#include <kestrovane/camera_service/output_frame.hpp>
#include <kestrovane/camera_service/v4l2_output.hpp>
#include <kestrovane/core/testing/temp_dir.hpp>

#include "log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrovane::camera_service {
namespace {

using namespace std::chrono_literals;
using core::testing::TempDir;

// BT.709 full range to limited range, straight from the quantisation formulas.
int limited_luma(int v) { return static_cast<int>(std::lround(16.0 + v * 219.0 / 255.0)); }
// Scales around the neutral 128, so grey stays exactly grey. 0 gives 128 − 112.44 = 15.56 and
// rounds to 16, and 255 gives 128 + 111.56 = 239.56 and rounds to 240.
int limited_chroma(int v) {
    return static_cast<int>(std::lround(128.0 + (v - 128) * 224.0 / 255.0));
}

TEST(LimitedRange, TablesFollowTheFormulas) {
    const auto& t = limited_range_tables();
    // Walks the whole 8-bit range, so a table entry that is off by one through truncation instead
    // of rounding is reported with its index.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(t.luma[v], limited_luma(v)) << v;
        EXPECT_EQ(t.chroma[v], limited_chroma(v)) << v;
    }
    // The ends and the neutral chroma land where limited range puts them.
    EXPECT_EQ(t.luma[0], 16);
    EXPECT_EQ(t.luma[255], 235);
    EXPECT_EQ(t.chroma[0], 16);
    EXPECT_EQ(t.chroma[128], 128);
    EXPECT_EQ(t.chroma[255], 240);
}

// Runs one small picture through each of the three layouts. NV12 and I420 hold the same 12 bytes
// with the chroma interleaved or split into planes. YUYV needs 16 bytes, because the single chroma
// row is repeated for both picture rows.
TEST(LimitedRange, EveryOutputFormatOfAPaddedFrame) {
    // 4×2 picture in a frame with 64-byte rows: Y 0, 40, …, 255; CbCr pairs (0,255), (128,60).
    ImageBufferRef img;
    // The last argument makes rows 64 bytes long for a picture 4 pixels wide. A converter that
    // stepped by width instead of bytes_per_row would read the second row out of the padding.
    ASSERT_EQ(ImageBuffer::create(4, 2, kPixelFormat420f, img, 64), kOk);
    const std::uint8_t y[2][4] = {{0, 40, 80, 120}, {160, 200, 240, 255}};
    for (int r = 0; r < 2; ++r)
        std::memcpy(img->mutable_plane(0) + r * img->bytes_per_row(0), y[r], 4);
    // A 4×2 picture in 4:2:0 has one chroma row of two CbCr pairs. Each pair covers a 2×2 block,
    // so four bytes are the whole plane.
    const std::uint8_t uv[4] = {0, 255, 128, 60};
    std::memcpy(img->mutable_plane(1), uv, 4);

    // The expected bytes come from the formulas and not from the tables, so this test does not
    // depend on the tables being right.
    auto L = [](int v) { return static_cast<std::uint8_t>(limited_luma(v)); };
    auto C = [](int v) { return static_cast<std::uint8_t>(limited_chroma(v)); };
    struct Case {
        OutputFormat format;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {OutputFormat::NV12,
         {L(0), L(40), L(80), L(120), L(160), L(200), L(240), L(255), C(0), C(255), C(128), C(60)}},
        {OutputFormat::I420,
         {L(0), L(40), L(80), L(120), L(160), L(200), L(240), L(255), C(0), C(128), C(255), C(60)}},
        {OutputFormat::YUYV,
         {L(0), C(0), L(40), C(255), L(80), C(128), L(120), C(60), L(160), C(0), L(200), C(255),
          L(240), C(128), L(255), C(60)}},
    };
    for (const auto& c : cases) {
        // The buffer is prefilled with 0xEE (238), a value none of the expected bytes has, so a
        // byte the converter leaves unwritten shows up in the comparison.
        std::vector<std::uint8_t> out(output_frame_size(c.format, 4, 2), 0xEE);
        ASSERT_TRUE(convert_frame(*img, c.format, out.data()));
        EXPECT_EQ(out, c.bytes) << int(c.format);
    }
}

// Checks NV12 output where width and height are odd. Chroma is rounded up in both directions: 7×3
// has four pairs per chroma row and two chroma rows, so 21 luma bytes are followed by 16 chroma
// bytes.
TEST(LimitedRange, RowsLongerThanOneStepAndOddWidths) {
    // Widths around the eight-byte steps of the row loop, each byte through the table.
    for (int w : {1, 7, 8, 9, 17, 33}) {
        ImageBufferRef img;
        ASSERT_EQ(ImageBuffer::create(w, 3, kPixelFormat420f, img), kOk);
        // The luma pattern changes with column and row, so a shifted, repeated or swapped byte
        // gives a different value. The cast wraps it to 8 bits, and the check below wraps the same
        // way with & 0xFF.
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < w; ++x)
                img->mutable_plane(0)[r * img->bytes_per_row(0) + x] =
                    static_cast<std::uint8_t>(37 * x + 11 * r);
        // Chroma runs downwards and goes negative for wide rows. At x = 33, r = 1 the value is 255
        // − 957 − 1 = −703, which wraps to 65 both in this cast and in the mask used below.
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 2 * ((w + 1) / 2); ++x)
                img->mutable_plane(1)[r * img->bytes_per_row(1) + x] =
                    static_cast<std::uint8_t>(255 - 29 * x - r);
        // Output rows have no padding, whatever the source's bytes_per_row is. That is why the
        // checks index with r * w and start the chroma at 3 * w.
        std::vector<std::uint8_t> out(output_frame_size(OutputFormat::NV12, w, 3));
        ASSERT_TRUE(convert_frame(*img, OutputFormat::NV12, out.data()));
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out[r * w + x], limited_luma((37 * x + 11 * r) & 0xFF)) << w;
        // Bytes in one chroma row: the pair count rounded up, times two. Width 9 gives five pairs
        // and so 10 bytes, one more than the luma row.
        const std::size_t cw2 = 2 * ((w + 1) / 2);
        for (int r = 0; r < 2; ++r)
            for (std::size_t x = 0; x < cw2; ++x)
                ASSERT_EQ(out[3 * w + r * cw2 + x], limited_chroma((255 - 29 * int(x) - r) & 0xFF))
                    << w;
    }
}

// Pins each field of the request that matters for the picture. The colour fields have to describe
// what the conversion produces, or a consumer that trusts them would show wrong contrast or hues.
TEST(LoopbackFormat, TheRequestSaysNv12Bt709LimitedRange) {
    const v4l2_format f = requested_output_format(1920, 1080);
    EXPECT_EQ(f.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(f.fmt.pix.width, 1920u);
    EXPECT_EQ(f.fmt.pix.height, 1080u);
    EXPECT_EQ(f.fmt.pix.pixelformat, V4L2_PIX_FMT_NV12);
    EXPECT_EQ(f.fmt.pix.field, V4L2_FIELD_NONE);
    EXPECT_EQ(f.fmt.pix.bytesperline, 1920u);
    // NV12 takes one byte of luma per pixel and half a byte of chroma, here 3110400 bytes for a
    // frame.
    EXPECT_EQ(f.fmt.pix.sizeimage, 1920u * 1080u * 3 / 2);
    EXPECT_EQ(f.fmt.pix.colorspace, V4L2_COLORSPACE_REC709);
    EXPECT_EQ(f.fmt.pix.ycbcr_enc, V4L2_YCBCR_ENC_709);
    EXPECT_EQ(f.fmt.pix.quantization, V4L2_QUANTIZATION_LIM_RANGE);
    EXPECT_EQ(f.fmt.pix.xfer_func, V4L2_XFER_FUNC_709);
}

// Starts from the request, changes one aspect of the answer per case and checks whether it is
// accepted, and as which layout. A driver may adjust a format instead of failing the call, so the
// answer has to be compared with what was asked.
TEST(LoopbackFormat, WhatTheDriverReportsBackIsChecked) {
    const v4l2_pix_format asked = requested_output_format(1280, 720).fmt.pix;
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(v4l2_pix_format&);
        std::optional<OutputFormat> accepted;  // none: refused
    };
    // The request is 1280 bytes per row and 1382400 bytes per frame. A changed layout is accepted
    // if it can be produced and its row length fits; extra buffer space and other colorimetry do
    // no harm. Another size, padded rows or a buffer one byte short would put pixels in the wrong
    // place or cut the frame, so they are refused.
    const Case cases[] = {
        {"as asked", [](v4l2_pix_format&) {}, OutputFormat::NV12},
        {"a larger buffer", [](v4l2_pix_format& p) { p.sizeimage += 4096; }, OutputFormat::NV12},
        {"other colorimetry", [](v4l2_pix_format& p) { p.colorspace = V4L2_COLORSPACE_SRGB; },
         OutputFormat::NV12},
        {"YUYV instead",
         [](v4l2_pix_format& p) {
             p.pixelformat = V4L2_PIX_FMT_YUYV;
             // YUYV packs two bytes per pixel, so rows and frame size have to change with the
             // pixel format. The later case that changes only the pixel format keeps 1280-byte
             // rows, half of what YUYV needs, and is refused.
             p.bytesperline = 1280 * 2;
             p.sizeimage = 1280 * 720 * 2;
         },
         OutputFormat::YUYV},
        {"I420 instead", [](v4l2_pix_format& p) { p.pixelformat = V4L2_PIX_FMT_YUV420; },
         OutputFormat::I420},
        {"another width", [](v4l2_pix_format& p) { p.width = 1920; }, std::nullopt},
        {"another height", [](v4l2_pix_format& p) { p.height = 1080; }, std::nullopt},
        {"MJPEG", [](v4l2_pix_format& p) { p.pixelformat = V4L2_PIX_FMT_MJPEG; }, std::nullopt},
        {"interlaced", [](v4l2_pix_format& p) { p.field = V4L2_FIELD_INTERLACED; }, std::nullopt},
        {"padded rows", [](v4l2_pix_format& p) { p.bytesperline = 1344; }, std::nullopt},
        {"YUYV with NV12's rows", [](v4l2_pix_format& p) { p.pixelformat = V4L2_PIX_FMT_YUYV; },
         std::nullopt},
        {"a smaller buffer", [](v4l2_pix_format& p) { p.sizeimage -= 1; }, std::nullopt},
    };
    for (const auto& c : cases) {
        v4l2_pix_format got = asked;
        c.change(got);
        auto result = check_reported_format(asked, got);
        if (c.accepted) {
            // The message is evaluated only when the assertion fails, so error() is not called on
            // a result that holds a format.
            ASSERT_TRUE(result) << c.what << ": " << result.error();
            EXPECT_EQ(*result, *c.accepted) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            // A refusal has to carry a text, so that the reason can be reported.
            EXPECT_FALSE(result.error().empty()) << c.what;
        }
    }
}

TEST(LoopbackFormat, FourccsReadAsTheirLetters) {
    EXPECT_EQ(v4l2_fourcc_text(V4L2_PIX_FMT_NV12), "NV12");
    EXPECT_EQ(v4l2_fourcc_text(V4L2_PIX_FMT_YUYV), "YUYV");
    // A fourcc keeps its first letter in the lowest byte. 0x00313233 therefore reads 0x33, 0x32,
    // 0x31, 0x00, which is "321" and then a question mark for the byte that cannot be printed.
    EXPECT_EQ(v4l2_fourcc_text(0x00313233), "321?");
}

// The driver takes the time per frame, not frames per second, so a duration of 1/30 s is passed on
// as 1/30. Zero, negative, invalid or zero-timescale durations give no parameters at all.
TEST(LoopbackFormat, FrameRateFromTheFrameDuration) {
    struct Case {
        Time duration;
        std::uint32_t numerator, denominator;  // 0/0: none
    };
    // Fractions come out in lowest terms: 2/60 becomes 1/30 and 100/6000 becomes 1/60, while
    // 1001/30000 cannot be reduced. The last case has a numerator of 2^40, which shares no factor
    // with 3 and does not fit the driver's 32-bit field, so it is refused.
    const Case cases[] = {
        {Time::make(1, 30), 1, 30},
        {Time::make(2, 60), 1, 30},
        {Time::make(1001, 30000), 1001, 30000},
        {Time::make(100, 6000), 1, 60},
        {Time::make(1, 1), 1, 1},
        {Time::invalid(), 0, 0},
        {Time::make(0, 30), 0, 0},
        {Time::make(-1, 30), 0, 0},
        {Time::make(1, 0), 0, 0},
        {Time::make(std::int64_t(1) << 40, 3), 0, 0},
    };
    for (const auto& c : cases) {
        auto parm = output_stream_parm(c.duration);
        // A zero numerator marks the cases without a result. They end here, because the checks
        // below dereference parm.
        if (c.numerator == 0) {
            EXPECT_FALSE(parm) << c.duration.value << "/" << c.duration.timescale;
            continue;
        }
        ASSERT_TRUE(parm) << c.duration.value << "/" << c.duration.timescale;
        EXPECT_EQ(parm->type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
        EXPECT_EQ(parm->parm.output.timeperframe.numerator, c.numerator);
        EXPECT_EQ(parm->parm.output.timeperframe.denominator, c.denominator);
    }
}

// Grows the sysfs tree step by step and looks the device up after each change. The label has to
// match as a whole: "Kestrovane Camera2" does not count, while a trailing newline, or the lack of
// one, makes no difference.
TEST(Loopback, DeviceFoundByItsLabel) {
    TempDir dir;
    auto v4l = dir.path() / "class" / "video4linux";
    auto add = [&](const char* node, const char* name) {
        std::filesystem::create_directories(v4l / node);
        std::ofstream(v4l / node / "name") << name;
    };
    // At this point class/video4linux does not exist yet, and that has to read as no device, not
    // as an error thrown at the caller.
    EXPECT_FALSE(find_loopback_device(dir.path(), "/dev"));
    add("video0", "Integrated Camera\n");
    add("video1", "Kestrovane Camera2\n");
    EXPECT_FALSE(find_loopback_device(dir.path(), "/dev"));
    add("video10", "Kestrovane Camera\n");
    EXPECT_EQ(find_loopback_device(dir.path(), "/dev"), std::filesystem::path("/dev/video10"));
    // With two matching nodes the lower number wins. The comparison has to be numeric, since by
    // text "video10" sorts before "video2".
    add("video2", "Kestrovane Camera");
    EXPECT_EQ(find_loopback_device(dir.path(), "/dev"), std::filesystem::path("/dev/video2"));
}

// Uses the real driver on a character device that is not a video device, on a regular file and on
// a path that does not exist. All three have to end as Unusable and not as FormatRefused, which is
// for a device that answers with another format.
TEST(Loopback, TheDriverRefusesWhatIsNoVideoDevice) {
    const LoopbackDriver driver = v4l2_loopback_driver();
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    for (const auto& node :
         {std::filesystem::path("/dev/null"), dir.path() / "file", dir.path() / "video0"}) {
        auto opened = driver.open(node, OutputSettings{});
        ASSERT_FALSE(opened) << node;
        EXPECT_EQ(opened.error().state, OutputState::Unusable) << node;
    }
}

// A source stream whose active format and frame duration the test picks.
struct FormatSource : StreamSource {
    std::vector<StreamFormat> list;
    StreamProperties props;
    std::vector<StreamFormat> formats() override { return list; }
    StreamPropertySet available_properties() override { return {}; }
    // Hands back everything in props whichever keys are asked for, so a field the test left empty
    // reaches the caller as a missing property.
    StreamProperties stream_properties(const StreamPropertySet&) override { return props; }
    bool set_stream_properties(const StreamProperties&) override { return true; }
    bool authorized_to_start_stream_for_client(const ClientRef&) override { return true; }
    bool start_stream() override { return true; }
    bool stop_stream() override { return true; }
};

// Checks size and frame duration separately: the cases combine a usable, missing or bad index with
// a usable, missing or bad duration. Without a usable index the size is 1920×1080, and without a
// usable duration it is 1/30 s.
TEST(Loopback, SettingsComeFromTheActiveFormat) {
    auto source = std::make_shared<FormatSource>();
    for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}, {3840, 2160}}) {
        FormatDescriptionRef d;
        ASSERT_EQ(format_description_create(kPixelFormat420f, w, h, d), kOk);
        source->list.push_back({d, Time::make(1, 30), Time::make(1, 60), {}});
    }
    std::shared_ptr<Stream> stream;
    ASSERT_EQ(Stream::create("S", "01234567-89AB-CDEF-0123-456789ABCDE0", StreamDirection::Source,
                             ClockType::HostTime, source, stream),
              kOk);

    struct Case {
        std::optional<std::uint32_t> index;
        std::optional<Time> duration;
        std::int32_t width, height;
        Time expected_duration;
    };
    const Case cases[] = {
        {2, Time::make(1, 60), 3840, 2160, Time::make(1, 60)},
        {0, std::nullopt, 1280, 720, Time::make(1, 30)},
        {7, Time::make(0, 60), 1920, 1080, Time::make(1, 30)},  // out of range, unusable
        {std::nullopt, Time::make(1001, 30000), 1920, 1080, Time::make(1001, 30000)},
    };
    for (const auto& c : cases) {
        // The stream was created with this same source object, so a change here is what the next
        // call reads. The settings must therefore come from the source at the time of the call,
        // not from when the stream was made.
        source->props.active_format_index = c.index;
        source->props.frame_duration = c.duration;
        const OutputSettings s = output_settings_for(*stream);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.frame_duration, c.expected_duration);
    }
}

// The service's log lines while it lives.
class ServiceLogLines {
public:
    // The sink writes into out_ by reference, so out_ has to be declared before sink_ to exist
    // when the sink is built.
    ServiceLogLines() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        // Each line starts with its level name, which lets a test count warnings by searching for
        // "warn".
        sink_->set_pattern("%l %v");
        service_log()->sinks().push_back(sink_);
    }
    // The logger outlives this object. A sink left in its list would go on writing into the
    // destroyed out_, so it is taken out here.
    ~ServiceLogLines() {
        auto& sinks = service_log()->sinks();
        std::erase(sinks, sink_);
    }
    // Lines that contain `part`.
    int count(std::string_view part) const {
        std::istringstream lines(out_.str());
        int n = 0;
        // Adds at most one per line, so a line that contains the text twice still counts once.
        for (std::string line; std::getline(lines, line);) n += line.find(part) != line.npos;
        return n;
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// A fake sysfs tree naming FIFOs in a fake /dev as "Kestrovane Camera" devices, and a driver that
// opens the FIFO for writing without the ioctls a FIFO does not have. Without a reader the open
// fails (ENXIO), as a device that is gone would.
class StandInDevice : public ::testing::Test {
protected:
    // At this size an NV12 frame is 64 · 36 · 3/2 = 3456 bytes, less than Linux's PIPE_BUF of
    // 4096. A single write of that length to a FIFO is atomic: it goes in whole or fails with
    // EAGAIN, so the reader does not see half frames. A larger test size would lose that.
    static constexpr std::int32_t kWidth = 64, kHeight = 36;
    const std::size_t frame_size = output_frame_size(OutputFormat::NV12, kWidth, kHeight);

    void SetUp() override {
        // A write to a FIFO whose reader left raises SIGPIPE; the program ignores it too.
        std::signal(SIGPIPE, SIG_IGN);
        add_device("video3");
    }

    std::filesystem::path sysfs() const { return dir_.path() / "sys"; }
    std::filesystem::path dev() const { return dir_.path() / "dev"; }

    // Creates both halves of a device, the sysfs entry the lookup reads and the FIFO the driver
    // opens. mkfifo fails if the node exists, so a name can be used again only after
    // remove_device.
    void add_device(const std::string& node) {
        const auto v4l = sysfs() / "class" / "video4linux" / node;
        std::filesystem::create_directories(v4l);
        std::ofstream(v4l / "name") << kLoopbackLabel << "\n";
        std::filesystem::create_directories(dev());
        ASSERT_EQ(::mkfifo((dev() / node).c_str(), 0600), 0);
    }
    // Removes the names only. A descriptor already open on the FIFO keeps working until it is
    // closed.
    void remove_device(const std::string& node) {
        std::filesystem::remove_all(sysfs() / "class" / "video4linux" / node);
        std::filesystem::remove(dev() / node);
    }
    // The consumer's end; the device is usable while it is open.
    core::UniqueFd open_reader(const std::string& node) {
        // O_NONBLOCK lets the open return before any writer has come. It also makes a read on an
        // empty FIFO return at once, which drain relies on.
        return core::UniqueFd(::open((dev() / node).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }

    // Options for an output that looks only inside the temporary tree. The driver functions
    // capture this fixture, so the output must not outlive it; the tests keep it as a local
    // variable.
    V4l2Output::Options options() {
        V4l2Output::Options o;
        o.settings = {kWidth, kHeight, Time::make(1, 30)};
        o.sysfs_root = sysfs();
        o.dev_root = dev();
        o.driver.open = [this](
                            const std::filesystem::path& node,
                            const OutputSettings& s) -> std::expected<OpenedDevice, OpenFailure> {
            // Counted before anything can fail, so opens holds attempts and not successes. The
            // tests on retry pauses depend on that.
            ++opens;
            opened_with = s;
            if (refuse_format) return std::unexpected(OpenFailure{OutputState::FormatRefused, "x"});
            // Without O_NONBLOCK this open would wait for a reader instead of failing, and a write
            // to a full FIFO would block instead of returning EAGAIN.
            core::UniqueFd fd(::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (!fd) return std::unexpected(OpenFailure{OutputState::Unusable, strerror(errno)});
            return OpenedDevice{std::move(fd), OutputFormat::NV12};
        };
        // Only records the call, as a FIFO has no frame rate to set. The tests read from rates_set
        // which changes were passed on and in which order.
        o.driver.set_frame_duration = [this](int, const Time& d) {
            rates_set.push_back(d);
            return 0;
        };
        return o;
    }

    // One frame read from the consumer's end, or empty when none comes within `wait`.
    std::vector<std::uint8_t> read_frame(int fd, std::chrono::milliseconds wait = 2000ms) {
        pollfd p{fd, POLLIN, 0};
        // A FIFO whose writer has closed reports POLLHUP without POLLIN once it is empty. That
        // counts as no frame, and it may return before the wait is over.
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1 || !(p.revents & POLLIN)) return {};
        std::vector<std::uint8_t> frame(frame_size);
        const ssize_t n = ::read(fd, frame.data(), frame.size());
        // An error or end of file gives an empty vector and a short read a short one, so a caller
        // that compares the size with frame_size catches both.
        frame.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return frame;
    }
    // Writes a flat frame again and again until the reader gets one, for at most 15 s (the output
    // looks for its device again only after a pause); empty when none came.
    std::vector<std::uint8_t> write_until_read(V4l2Output& out, int reader, std::uint8_t luma) {
        std::vector<std::uint8_t> frame;
        const auto start = std::chrono::steady_clock::now();
        while (frame.empty() && std::chrono::steady_clock::now() - start < 15s) {
            out.write(*flat_sample(kWidth, kHeight, luma, 128, 128));
            frame = read_frame(reader, 20ms);
        }
        return frame;
    }
    // Writes flat frames every 5 ms until the device was opened `least` times in all, for at
    // most 15 s; false when it was not.
    bool write_until_opened(V4l2Output& out, int least) {
        const auto start = std::chrono::steady_clock::now();
        // The count runs from the start of the test, so the open made by the output's constructor
        // is included in `least`.
        while (opens < least) {
            if (std::chrono::steady_clock::now() - start > 15s) return false;
            out.write(*flat_sample(kWidth, kHeight, 100, 128, 128));
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Empties the FIFO, ending when a read finds nothing (EAGAIN) or no writer is left (0). It
    // needs a non-blocking descriptor, or the last read would wait.
    void drain(int fd) {
        std::uint8_t buf[65536];
        while (::read(fd, buf, sizeof buf) > 0) {}
    }

    // Builds a frame of one colour. Scaling leaves such a picture flat, so a test can predict each
    // output byte whatever the input size.
    static SampleBufferRef flat_sample(std::int32_t w, std::int32_t h, std::uint8_t y,
                                       std::uint8_t cb, std::uint8_t cr,
                                       Time duration = Time::make(1, 30)) {
        ImageBufferRef img;
        EXPECT_EQ(ImageBuffer::create(w, h, kPixelFormat420f, img), kOk);
        for (std::uint32_t r = 0; r < img->plane_height(0); ++r)
            std::memset(img->mutable_plane(0) + r * img->bytes_per_row(0), y, std::size_t(w));
        // Chroma is rounded up for odd sizes, so 50×31 has 16 chroma rows of 25 pairs. Leaving out
        // the last row would let uninitialised chroma into the scaled picture.
        for (std::uint32_t r = 0; r < img->plane_height(1); ++r)
            for (std::int32_t x = 0; x < (w + 1) / 2; ++x) {
                img->mutable_plane(1)[r * img->bytes_per_row(1) + 2 * x] = cb;
                img->mutable_plane(1)[r * img->bytes_per_row(1) + 2 * x + 1] = cr;
            }
        return wrap(img, duration);
    }
    static SampleBufferRef wrap(const ImageBufferRef& img, Time duration = Time::make(1, 30)) {
        FormatDescriptionRef f;
        EXPECT_EQ(format_description_create(kPixelFormat420f, img->width(), img->height(), f), kOk);
        SampleBufferRef s;
        EXPECT_EQ(SampleBuffer::create_ready_with_image_buffer(
                      img, f, {duration, host_time_now(), Time::invalid()}, s),
                  kOk);
        return s;
    }

    TempDir dir_;
    // Open attempts so far, including refused and failed ones.
    int opens = 0;
    // Read at each attempt, so it has to be set before the output is constructed to affect the
    // first one.
    bool refuse_format = false;
    // Settings passed with the latest attempt, whether or not it succeeded.
    OutputSettings opened_with;
    std::vector<Time> rates_set;
};

// Sends frames of equal, double, half, odd and much larger size through one open device. 50×31 has
// another aspect ratio, and since each luma byte is checked, bars around the picture would fail
// the test.
TEST_F(StandInDevice, FramesOfEverySizeLeaveAtTheConfiguredSizeInLimitedRange) {
    auto reader = open_reader("video3");
    ASSERT_TRUE(reader);
    // The reader has to be there first, because the constructor already tries to open the device.
    // The state is Writing before any frame was written.
    V4l2Output out(options());
    ASSERT_EQ(out.state(), OutputState::Writing);
    EXPECT_EQ(opened_with.width, kWidth);
    EXPECT_EQ(opened_with.height, kHeight);

    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {kWidth, kHeight}, {128, 72}, {32, 18}, {50, 31}, {1920, 1080}, {kWidth, kHeight}};
    for (auto [w, h] : sizes) {
        out.write(*flat_sample(w, h, 200, 90, 160));
        const auto frame = read_frame(reader.get());
        ASSERT_EQ(frame.size(), frame_size) << w << "x" << h;
        const std::size_t luma = std::size_t(kWidth) * kHeight;
        // Full-range 200 becomes 188 in limited range. The chroma pair 90, 160 becomes 95, 156.
        for (std::size_t i = 0; i < luma; ++i)
            ASSERT_EQ(frame[i], limited_luma(200)) << w << "x" << h << " at " << i;
        for (std::size_t i = luma; i < frame.size(); i += 2) {
            ASSERT_EQ(frame[i], limited_chroma(90)) << w << "x" << h;
            ASSERT_EQ(frame[i + 1], limited_chroma(160)) << w << "x" << h;
        }
    }
    // The device was configured once, whatever sizes came.
    EXPECT_EQ(opens, 1);
}

TEST_F(StandInDevice, ALargerFrameIsScaledNotCropped) {
    auto reader = open_reader("video3");
    V4l2Output out(options());
    // Left half black, right half white, at twice the device's size.
    ImageBufferRef img;
    ASSERT_EQ(ImageBuffer::create(2 * kWidth, 2 * kHeight, kPixelFormat420f, img), kOk);
    for (std::int32_t r = 0; r < 2 * kHeight; ++r)
        for (std::int32_t x = 0; x < 2 * kWidth; ++x)
            img->mutable_plane(0)[r * img->bytes_per_row(0) + x] = x < kWidth ? 0 : 255;
    for (std::uint32_t r = 0; r < img->plane_height(1); ++r)
        std::memset(img->mutable_plane(1) + r * img->bytes_per_row(1), 128, 2 * kWidth);
    out.write(*wrap(img));
    const auto frame = read_frame(reader.get());
    ASSERT_EQ(frame.size(), frame_size);
    for (std::int32_t r = 0; r < kHeight; ++r) {
        // A crop would show only black; the whole picture scaled shows both halves.
        EXPECT_EQ(frame[r * kWidth + 0], 16) << r;
        // The edge at column 64 of 128 lands at column 32 of 64. Columns 30 and 33 are checked and
        // the two between them left out, because a scaling filter may blend the halves there.
        EXPECT_EQ(frame[r * kWidth + kWidth / 2 - 2], 16) << r;
        EXPECT_EQ(frame[r * kWidth + kWidth / 2 + 1], 235) << r;
        EXPECT_EQ(frame[r * kWidth + kWidth - 1], 235) << r;
    }
}

TEST_F(StandInDevice, AWriteErrorClosesTheDeviceAndItIsFoundAgainWhenItReturns) {
    ServiceLogLines log;
    auto reader = open_reader("video3");
    V4l2Output out(options());
    out.write(*flat_sample(kWidth, kHeight, 100, 128, 128));
    ASSERT_EQ(read_frame(reader.get()).size(), frame_size);

    // The consumer's end goes away: the write fails (EPIPE) and the device is let go.
    reader.reset();
    // The failure is noticed by this very write, so the state can be checked straight after it.
    out.write(*flat_sample(kWidth, kHeight, 100, 128, 128));
    EXPECT_EQ(out.state(), OutputState::WriteFailing);
    const int opens_before = opens;

    // Frames keep coming for a while; the device is tried again only after growing pauses
    // (0.1 s, 0.3 s, 0.7 s, …), not with every frame. A busy machine writes fewer frames in the
    // second and may try less often, never more; that it tries again at all is waited for.
    const auto gone = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - gone < 1s) {
        out.write(*flat_sample(kWidth, kHeight, 100, 128, 128));
        std::this_thread::sleep_for(5ms);
    }
    // One attempt per frame would make up to about 200 in that second, so the bound tells pauses
    // from none with room to spare.
    EXPECT_LE(opens - opens_before, 5);
    EXPECT_TRUE(write_until_opened(out, opens_before + 2)) << "the device was not tried again";
    // The node and its sysfs entry still exist, but without a reader each open fails, so the
    // attempts must not lead back to Writing.
    EXPECT_NE(out.state(), OutputState::Writing);

    // The module comes back with the device under another node.
    remove_device("video3");
    add_device("video7");
    // Opened before the next frame is written, so the first attempt that finds video7 can succeed.
    auto again = open_reader("video7");
    ASSERT_TRUE(again);
    ASSERT_EQ(write_until_read(out, again.get(), 100).size(), frame_size);
    EXPECT_EQ(out.state(), OutputState::Writing);

    // One line per change of state, however many frames went by: writing, write error, the
    // device unusable (open fails without a reader), the device missing (not in sysfs for a
    // moment at most), writing again.
    EXPECT_EQ(log.count("(Schreibfehler)"), 1) << log.text();
    // These counts match the wording of the log messages, so a reworded message has to be changed
    // here as well.
    EXPECT_LE(log.count("(Gerät nicht nutzbar)"), 1) << log.text();
    EXPECT_EQ(log.count("v4l2-Ausgabe auf " + (dev() / "video7").string()), 1) << log.text();
    EXPECT_LE(log.count("v4l2-Ausgabe"), 5) << log.text();
}

TEST_F(StandInDevice, AFullDeviceOnlyCostsFrames) {
    ServiceLogLines log;
    auto reader = open_reader("video3");
    V4l2Output out(options());
    // Nobody reads: the FIFO fills and further writes meet EAGAIN.
    for (int i = 0; i < 100; ++i) out.write(*flat_sample(kWidth, kHeight, 50, 128, 128));
    EXPECT_EQ(out.state(), OutputState::Writing);
    EXPECT_EQ(log.count("warn"), 0) << log.text();
    drain(reader.get());
    out.write(*flat_sample(kWidth, kHeight, 60, 128, 128));
    const auto frame = read_frame(reader.get());
    ASSERT_EQ(frame.size(), frame_size);
    // The dropped frames must not have been queued. An old frame would start with 59 (from 50),
    // the new one starts with 68 (from 60).
    EXPECT_EQ(frame[0], limited_luma(60));
}

TEST_F(StandInDevice, ADeviceWithAForeignFormatIsNeverWrittenTo) {
    ServiceLogLines log;
    auto reader = open_reader("video3");
    refuse_format = true;
    V4l2Output out(options());
    EXPECT_EQ(out.state(), OutputState::FormatRefused);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 400ms) {
        out.write(*flat_sample(kWidth, kHeight, 50, 128, 128));
        std::this_thread::sleep_for(5ms);
    }
    // The constructor made the first attempt, so two in all means the output asked again after a
    // pause.
    EXPECT_TRUE(write_until_opened(out, 2)) << "not asked again after a pause";
    EXPECT_TRUE(read_frame(reader.get(), 50ms).empty());
    // One line for at least two refusals: the log follows changes of state, not attempts.
    EXPECT_EQ(log.count("(fremdes Format)"), 1) << log.text();
}

TEST_F(StandInDevice, TheMissingDeviceIsLookedForAgain) {
    ServiceLogLines log;
    remove_device("video3");
    V4l2Output out(options());
    EXPECT_EQ(out.state(), OutputState::Missing);
    // Without a sysfs entry there is no path to open, so the driver must not have been called.
    EXPECT_EQ(opens, 0);
    add_device("video3");
    auto reader = open_reader("video3");
    EXPECT_EQ(write_until_read(out, reader.get(), 50).size(), frame_size);
    EXPECT_EQ(log.count("(Gerät fehlt)"), 1) << log.text();
}

TEST_F(StandInDevice, TheFrameRateFollowsTheActiveFrameDuration) {
    auto reader = open_reader("video3");
    V4l2Output out(options());
    EXPECT_EQ(opened_with.frame_duration, Time::make(1, 30));
    // Against the 1/30 s given at opening, 1/30 and 2/60 are the same rate. The first 1/60 is a
    // change and the second is not, the invalid one is skipped, and 1001/30000 is a change again,
    // which makes two calls.
    const Time durations[] = {Time::make(1, 30), Time::make(2, 60), Time::make(1, 60),
                              Time::make(1, 60), Time::invalid(),   Time::make(1001, 30000)};
    for (const Time& d : durations) {
        out.write(*flat_sample(kWidth, kHeight, 50, 128, 128, d));
        drain(reader.get());
    }
    // Set only when the rate changed, and never from a duration that is no duration.
    ASSERT_EQ(rates_set.size(), 2u);
    EXPECT_EQ(rates_set[0], Time::make(1, 60));
    EXPECT_EQ(rates_set[1], Time::make(1001, 30000));

    // A device opened again gets the rate the stream runs at now, not the one at start.
    reader.reset();
    out.write(*flat_sample(kWidth, kHeight, 50, 128, 128, Time::make(1001, 30000)));
    ASSERT_EQ(out.state(), OutputState::WriteFailing);
    reader = open_reader("video3");
    const auto start = std::chrono::steady_clock::now();
    while (out.state() != OutputState::Writing && std::chrono::steady_clock::now() - start < 15s) {
        std::this_thread::sleep_for(20ms);
        out.write(*flat_sample(kWidth, kHeight, 50, 128, 128, Time::make(1001, 30000)));
    }
    ASSERT_EQ(out.state(), OutputState::Writing);
    EXPECT_EQ(opened_with.frame_duration, Time::make(1001, 30000));
    // The rate went in with the settings of the open, so no separate call to set it may follow.
    EXPECT_EQ(rates_set.size(), 2u);
}

}  // namespace
}  // namespace kestrovane::camera_service
