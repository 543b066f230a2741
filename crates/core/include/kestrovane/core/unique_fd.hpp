#pragma once

// The one owner of a raw file descriptor: everything that opens a file, socket, device, memfd or
// eventfd keeps it in a UniqueFd, so no error path can leak or double-close it.

#include <unistd.h>

#include <cstddef>
#include <utility>

namespace kestrovane::core {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor (if any) and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The one owner of an mmap'ed range: unmapped when dropped.
class MemoryMapping {
public:
    MemoryMapping() = default;
    // Takes a range mmap returned; MAP_FAILED or nullptr make an empty owner.
    MemoryMapping(void* address, std::size_t length);
    MemoryMapping(MemoryMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)),
          length_(std::exchange(other.length_, 0)) {}
    MemoryMapping& operator=(MemoryMapping&& other) noexcept {
        if (this != &other) {
            reset();
            address_ = std::exchange(other.address_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;
    ~MemoryMapping() { reset(); }

    [[nodiscard]] void* get() const { return address_; }
    [[nodiscard]] std::size_t size() const { return length_; }
    explicit operator bool() const { return address_ != nullptr; }
    void reset();

private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace kestrovane::core
