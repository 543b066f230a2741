/*
 * Owns an mmap region: MAP_FAILED is stored as null, and reset() clears the address so a second
 * call unmaps nothing.
 */
#include "kestrovane/core/unique_fd.hpp"

#include <sys/mman.h>

namespace kestrovane::core {

MemoryMapping::MemoryMapping(void* address, std::size_t length)
    : address_(address == MAP_FAILED ? nullptr : address), length_(address_ ? length : 0) {}

void MemoryMapping::reset() {
    if (address_ != nullptr) ::munmap(address_, length_);
    address_ = nullptr;
    length_ = 0;
}

}  // namespace kestrovane::core
