#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/media/capture/camera.hpp"
#include "kestrovane/media/capture/capture.hpp"

namespace kestrovane::media {
namespace {

// A private stand-in for /dev, removed afterwards.
class DevDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kv-dev-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    void touch(const std::string& name,
               std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write) {
        std::ofstream(dir_ / name) << "not a device";
        std::filesystem::permissions(dir_ / name, perms);
    }
    std::filesystem::path dir_;
};

TEST_F(DevDir, NoDevicesMeansNoCamerasAndNothingDenied) {
    EXPECT_TRUE(camera_devices_in(dir_).empty());
    EXPECT_EQ(camera_authorization_status_in(dir_), CameraAuthorization::Authorized);
    EXPECT_TRUE(camera_devices_in(dir_ / "missing").empty());
}

TEST_F(DevDir, NodesThatAreNoCaptureDevicesAreSkipped) {
    // Files that open but answer no V4L2 query, and names that only look alike.
    touch("video0");
    touch("video12");
    touch("videoX");
    touch("video");
    touch("media0");
    EXPECT_TRUE(camera_devices_in(dir_).empty());
    EXPECT_EQ(camera_authorization_status_in(dir_), CameraAuthorization::Authorized);
}

TEST_F(DevDir, UnknownCameraIsNotFound) {
    touch("video0");
    auto [sink, rx] = FrameSink::create(2);
    auto cam = CameraCapture::start_in(dir_, "usb-0000:00:14.0-1/Integrated Camera", sink);
    ASSERT_FALSE(cam);
    EXPECT_EQ(cam.error().full_text(), "Kamera nicht gefunden");
    // Through the common entry point against the real /dev: no such camera either.
    auto capture =
        Capture::start(core::SourceId::camera("no-such-bus/Kestrovane Camera"), {}, sink);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().full_text(), "Kamera nicht gefunden");
}

TEST_F(DevDir, UnopenableNodesMeanDenied) {
    touch("video0", std::filesystem::perms::none);
    touch("video1", std::filesystem::perms::none);
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    if (geteuid() != 0) {
        EXPECT_EQ(camera_authorization_status_in(dir_), CameraAuthorization::Denied);
        EXPECT_TRUE(camera_devices_in(dir_).empty());
        return;
    }
    // Root may open anything: ask as an unprivileged user in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        const auto status = camera_authorization_status_in(dir_);
        const bool none_listed = camera_devices_in(dir_).empty();
        _exit(static_cast<int>(status) + (none_listed ? 0 : 10));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(CameraAuthorization::Denied));
    // Readable again: the same nodes are no longer a denial.
    touch("video0");
    EXPECT_EQ(camera_authorization_status_in(dir_), CameraAuthorization::Authorized);
}

TEST(CameraPermission, RequestReturnsAtOnce) {
    // The answer is in the log, once, by the time the call returns: nothing is left running
    // that could block or answer later. It is the same answer the status check gives.
    core::testing::LogCapture log;
    request_camera_permission();
    const bool granted = camera_authorization_status() == CameraAuthorization::Authorized;
    const char* target = "kestrovane_media::mac::capture::camera";
    EXPECT_EQ(log.count("info", target, granted ? "Kamera-Zugriff: true" : "Kamera-Zugriff: false"),
              1);
    EXPECT_EQ(log.lines_of(target), 1) << log.text();
}

TEST(CameraDevices, RealDevFolderNeverFails) {
    // CI machines have no camera; whatever is there, the own virtual camera is never listed.
    for (const CameraDevice& d : camera_devices()) {
        EXPECT_NE(d.name, kOwnCameraName);
        EXPECT_FALSE(d.unique_id.empty());
    }
}

}  // namespace
}  // namespace kestrovane::media
