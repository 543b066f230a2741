// gtest first: Xlib's macros (None, Bool, Status) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/x11/connection.hpp"
#include "kestrovane/x11/owners.hpp"
#include "kestrovane/x11/properties.hpp"
#include "kestrovane/x11/testing/xvfb.hpp"

namespace kestrovane::x11 {
namespace {

using testing::XvfbServer;

class X11 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = XvfbServer::start(/*window_manager=*/false, &why);
        if (!server_) GTEST_SKIP() << why;
        auto conn = open(&lost_);
        ASSERT_TRUE(conn) << conn.error().full_text();
        conn_ = std::move(*conn);
        window_ = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 10, 10, 0, 0, 0);
        XSync(d(), False);
    }
    void TearDown() override {
        conn_.reset();
        server_.reset();
    }
    Display* d() const { return conn_.get(); }
    Atom atom(const char* name) const { return XInternAtom(d(), name, False); }
    void set(Atom property, Atom type, int format, const void* data, int count) {
        XChangeProperty(d(), window_, property, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), count);
        XSync(d(), False);
    }

    std::unique_ptr<XvfbServer> server_;
    std::atomic<bool> lost_{false};
    Connection conn_;
    Window window_ = 0;
};

TEST_F(X11, TextPropertiesComeOutAsUtf8UpToTheFirstNul) {
    struct Case {
        const char* name;
        const char* type;
        std::string bytes;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"UTF-8 as is", "UTF8_STRING", "Fenster \xC3\xBC", "Fenster \xC3\xBC"},
        {"Latin-1 converted", "STRING",
         "Gr\xFC\xDF"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"cut at NUL", "UTF8_STRING", std::string("vorne\0hinten", 12), "vorne"},
        {"empty", "UTF8_STRING", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Atom property = atom("KV_TEST_TEXT");
        set(property, atom(c.type), 8, c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(get_text(d(), window_, property), c.want);
    }
    EXPECT_EQ(get_text(d(), window_, atom("KV_TEST_ABSENT")), std::nullopt);
    // A 32-bit property is no text.
    const long value = 7;
    set(atom("KV_TEST_NUMBER"), XA_CARDINAL, 32, &value, 1);
    EXPECT_EQ(get_text(d(), window_, atom("KV_TEST_NUMBER")), std::nullopt);
}

TEST_F(X11, LongPropertiesOnlyOfTheAskedType) {
    const long values[] = {3, 1, 4};
    set(atom("KV_TEST_LIST"), XA_WINDOW, 32, values, 3);
    EXPECT_EQ(get_longs(d(), window_, atom("KV_TEST_LIST"), XA_WINDOW),
              (std::vector<unsigned long>{3, 1, 4}));
    EXPECT_TRUE(get_longs(d(), window_, atom("KV_TEST_LIST"), XA_CARDINAL).empty());
    EXPECT_TRUE(get_longs(d(), window_, atom("KV_TEST_ABSENT"), XA_WINDOW).empty());
    const char text[] = "abcd";
    set(atom("KV_TEST_BYTES"), XA_WINDOW, 8, text, 4);
    EXPECT_TRUE(get_longs(d(), window_, atom("KV_TEST_BYTES"), XA_WINDOW).empty());
}

TEST_F(X11, ProtocolErrorsAreRecordedPerThreadInsteadOfEndingTheProcess) {
    clear_error();
    XWindowAttributes attr{};
    EXPECT_FALSE(XGetWindowAttributes(d(), window_ + 1000, &attr));
    EXPECT_EQ(last_error(), BadWindow);
    // Another thread sees only its own errors.
    int seen_elsewhere = -1;
    std::thread([&] { seen_elsewhere = last_error(); }).join();
    EXPECT_EQ(seen_elsewhere, 0);
    clear_error();
    EXPECT_TRUE(XGetWindowAttributes(d(), window_, &attr));
    EXPECT_EQ(last_error(), 0);
}

TEST_F(X11, ALostServerMarksTheConnectionInsteadOfEndingTheProcess) {
    EXPECT_FALSE(lost_.load());
    server_.reset();
    XWindowAttributes attr{};
    (void)XGetWindowAttributes(d(), window_, &attr);
    EXPECT_TRUE(lost_.load());
    conn_.reset();  // closing a lost connection is allowed
}

// A server that dies while the connection is idle is only found out by the requests that closing
// sends: the connection must end quietly then as well.
TEST_F(X11, AServerLostUnnoticedEndsQuietlyAtTheClose) {
    server_.reset();
    conn_.reset();
    EXPECT_TRUE(lost_.load());
}

// A write to a server that died after Xlib's poll raises SIGPIPE; it must not end the program.
// Which write meets the dead server is a matter of timing, so the signal is raised directly.
TEST_F(X11, ABrokenPipeDoesNotEndTheProcess) {
    EXPECT_EQ(raise(SIGPIPE), 0);
    server_.reset();
    XWindowAttributes attr{};
    (void)XGetWindowAttributes(d(), window_, &attr);
    EXPECT_TRUE(lost_.load());
}

TEST(X11Open, WithoutADisplayTheErrorNamesIt) {
    core::testing::EnvGuard display("DISPLAY", std::nullopt);
    auto unset = open();
    display.set(":65000");
    auto unreachable = open();
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().full_text(),
              "X-Display lässt sich nicht öffnen: DISPLAY nicht gesetzt");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().full_text(), "X-Display lässt sich nicht öffnen: :65000");
}

}  // namespace
}  // namespace kestrovane::x11
