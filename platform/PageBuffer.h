// A byte buffer that starts on a page boundary.
//
// The kernel copies socket data and file data with string moves, which
// stall when the destination runs a few bytes ahead of the source modulo
// the page size. Stream data is copied page by page out of (or into) the
// page cache, so a buffer that starts on a page keeps the two in step. A
// heap buffer starts 16 bytes into its first page (large ones) or anywhere
// (small ones); the receive copy into a 1 MiB heap buffer took three times
// as long as into one on a page (bench/README.md).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace platform {

inline constexpr std::size_t kPageSize = 4096;

struct PageBufferFree {
    void operator()(char* p) const { std::free(p); }
};
using PageBuffer = std::unique_ptr<char[], PageBufferFree>;

// Uninitialised; bytes rounded up to whole pages. Never null: running out
// of memory throws std::bad_alloc, as new does.
inline PageBuffer NewPageBuffer(std::size_t bytes)
{
    const std::size_t rounded = (bytes + kPageSize - 1) / kPageSize * kPageSize;
    void* p = std::aligned_alloc(kPageSize, rounded == 0 ? kPageSize : rounded);
    if (!p)
        throw std::bad_alloc();
    return PageBuffer(static_cast<char*>(p));
}

}  // namespace platform
