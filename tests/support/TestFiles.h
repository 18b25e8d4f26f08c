// Files for tests: reproducible random contents, written with a mode, and
// read back whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <iterator>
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

// The whole file as bytes; "<missing>" when it cannot be opened, so a file
// that is not there never passes for an empty one.
inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
