// Files for tests: reproducible random contents, written with a mode, read
// back whole, and the names in a folder; how often a text (a log) holds
// another.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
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

// The names in folder, "." and ".." left out; empty when it cannot be read.
inline std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

// How many times what stands in text, not overlapping.
inline int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}
