/*
 * Builds camera service records byte by byte and sends them over a Unix socket, without checking
 * that a record makes sense. put appends values in host byte order, header uses it for the leading
 * fields, and enqueue_message joins such a header to a frame description. raw_connect supplies the
 * descriptor that send_raw writes to. A header's size counts only the body after it, and nothing
 * compares the two, so a test can declare more than it appends.
 */
#pragma once
// Raw access to the camera service's socket, to send what no well-behaved client would.

#include "camera_fixture.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrovane::camera::testing {

// A blocking connection; an empty owner when the connection is refused.
inline core::UniqueFd raw_connect(const std::filesystem::path& path) {
    // SOCK_SEQPACKET keeps record boundaries, so one send arrives as one record, however short.
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves a terminator from the zeroed struct.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// Sends one record; -errno when it could not (flags: MSG_DONTWAIT for a client that never waits).
inline int send_raw(int sock, const std::vector<std::uint8_t>& bytes, int fd = -1, int flags = 0) {
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // A negative fd leaves the control fields null, so the record carries no descriptor.
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // MSG_NOSIGNAL turns a hung-up peer into -EPIPE; a SIGPIPE would end the test program.
    return ::sendmsg(sock, &msg, MSG_NOSIGNAL | flags) < 0 ? -errno : 0;
}

template <class T>
inline void put(std::vector<std::uint8_t>& v, T x) {
    // The explicit T at the call fixes the width: put<std::uint16_t>(v, 0) adds two bytes, not the
    // four of an int.
    auto* p = reinterpret_cast<const std::uint8_t*>(&x);
    v.insert(v.end(), p, p + sizeof x);
}

inline std::vector<std::uint8_t> header(std::uint16_t type, std::uint32_t size) {
    std::vector<std::uint8_t> v;
    put<std::uint32_t>(v, cs::fourcc("KVC1"));
    put<std::uint16_t>(v, type);
    put<std::uint16_t>(v, 0);
    put<std::uint32_t>(v, 1);
    put<std::uint32_t>(v, size);
    return v;
}

// An enqueue message claiming a tight frame of the given size.
inline std::vector<std::uint8_t> enqueue_message(cs::ObjectId sink, std::int32_t w, std::int32_t h,
                                                 std::uint64_t claimed_size) {
    auto layout = cs::ImageLayout::nv12(w, h);
    std::vector<std::uint8_t> body;
    put<std::uint32_t>(body, sink);
    put<std::uint32_t>(body, 0);
    put<std::uint32_t>(body, layout.pixel_format);
    put<std::int32_t>(body, w);
    put<std::int32_t>(body, h);
    put<std::uint32_t>(body, 0);
    // Written as given, not taken from layout.size, so a test can claim 100 bytes for a 1920x1080
    // frame.
    put<std::uint64_t>(body, claimed_size);
    put<std::uint64_t>(body, layout.planes[0].offset);
    put<std::uint64_t>(body, layout.planes[1].offset);
    put<std::uint32_t>(body, layout.planes[0].bytes_per_row);
    put<std::uint32_t>(body, layout.planes[1].bytes_per_row);
    put<std::uint32_t>(body, layout.planes[0].height);
    put<std::uint32_t>(body, layout.planes[1].height);
    for (int i = 0; i < 3; ++i) {  // three times
        put<std::int64_t>(body, 1);
        put<std::int32_t>(body, 30);
        put<std::uint32_t>(body, 1);
        put<std::int64_t>(body, 0);
    }
    // The body is 136 bytes: 64 up to the plane heights, then three blocks of 24.
    auto msg = header(9, static_cast<std::uint32_t>(body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    return msg;
}

}  // namespace kestrovane::camera::testing
