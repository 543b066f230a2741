/*
 * Converts picture layouts to and from their wire form and moves single messages, with at most one
 * descriptor, over a SOCK_SEQPACKET socket. send_message gathers header and payload into one
 * record; recv_message takes one record apart and fills the Message only after its checks on
 * length, descriptors and header.
 */
#include "protocol.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace kestrovane::camera_service::wire {

WireLayout to_wire(const ImageLayout& l) {
    // Zeroed first, so the reserved field does not carry stray memory to the peer.
    WireLayout w{};
    w.pixel_format = l.pixel_format;
    w.width = l.width;
    w.height = l.height;
    w.size = l.size;
    for (int i = 0; i < 2; ++i) {
        w.offset[i] = l.planes[i].offset;
        w.bytes_per_row[i] = l.planes[i].bytes_per_row;
        w.rows[i] = l.planes[i].height;
    }
    return w;
}

// Copies the peer's numbers unchecked. For enqueued frames ImageBuffer::wrap gets to refuse the
// layout.
ImageLayout from_wire(const WireLayout& w) {
    ImageLayout l;
    l.pixel_format = w.pixel_format;
    l.width = w.width;
    l.height = w.height;
    l.size = w.size;
    for (int i = 0; i < 2; ++i) {
        l.planes[i].offset = w.offset[i];
        l.planes[i].bytes_per_row = w.bytes_per_row[i];
        l.planes[i].height = w.rows[i];
    }
    return l;
}

int send_message(int socket, std::uint16_t type, std::uint32_t request, const void* payload,
                 std::size_t size, int fd, int flags) {
    // With the 16-byte header, at most 4080 payload bytes fit.
    if (size + sizeof(Header) > kMaxMessage) return -EMSGSIZE;
    Header h{kMagic, type, 0, request, static_cast<std::uint32_t>(size)};
    iovec iov[2];
    iov[0].iov_base = &h;
    iov[0].iov_len = sizeof h;
    iov[1].iov_base = const_cast<void*>(payload);
    iov[1].iov_len = size;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        // The kernel hands the peer a duplicate; the caller keeps its own descriptor.
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the
        // process by default.
        ssize_t n = ::sendmsg(socket, &msg, flags | MSG_NOSIGNAL);
        if (n >= 0) return 0;
        if (errno == EINTR) continue;
        return -errno;
    }
}

RecvResult recv_message(int socket, Message& out, int flags) {
    std::uint8_t buffer[kMaxMessage];
    iovec iov{buffer, sizeof buffer};
    // Room for a few descriptors, so that a peer sending too many is seen and all get closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    for (;;) {
        n = ::recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return RecvResult::WouldBlock;
        return RecvResult::Closed;
    }
    bool bad = false;
    // Descriptors get an owner before any check, so each early return below closes them.
    std::vector<core::UniqueFd> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // On 64-bit Linux one descriptor gives (20 - 16) / 4 = 1.
            std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds.emplace_back(fd);
            }
        } else {
            bad = true;
        }
    }
    // Zero bytes without a descriptor is how the end of the connection shows.
    if (n == 0 && fds.empty()) return RecvResult::Closed;
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || fds.size() > 1 || bad)
        return RecvResult::Malformed;
    if (static_cast<std::size_t>(n) < sizeof(Header)) return RecvResult::Malformed;
    std::memcpy(&out.header, buffer, sizeof(Header));
    // The stated size must match the record exactly: 24 bytes received require a size of 8.
    if (out.header.magic != kMagic ||
        out.header.size != static_cast<std::size_t>(n) - sizeof(Header))
        return RecvResult::Malformed;
    out.payload.assign(buffer + sizeof(Header), buffer + n);
    out.fd = fds.empty() ? core::UniqueFd() : std::move(fds.front());
    return RecvResult::Ok;
}

}  // namespace kestrovane::camera_service::wire
