// 64-bit FNV-1a: the hash in a part file's name and the check of each
// queue journal record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline std::uint64_t Fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

inline std::uint64_t Fnv1a64(const char* data, std::size_t size)
{
    return Fnv1a64(std::string_view(data, size));
}
