// Files for tests: reproducible random contents, written with a mode.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <random>
#include <string>

inline std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& ch : s)
        ch = static_cast<char>(gen() & 0xFF);
    return s;
}

inline void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    ::chmod(path.c_str(), mode);
}
