// Text transfers (TYPE A): the wire carries lines ending in CR LF (RFC 959's
// NVT-ASCII); a file on this system ends its lines in LF. A retrieve turns
// each CR LF into LF, a store each LF into CR LF. Any other CR is data.
#pragma once

#include <cstddef>
#include <string>

// Wire text to local text, chunk by chunk: a CR at the end of one chunk may
// begin the CR LF the next one ends.
class TTextFromWire {
public:
    // Appends the local form of `n` wire bytes to `out` (emptied first).
    void Convert(const char* data, std::size_t n, std::string& out);
    // The end of the transfer: a CR still held is data.
    void Finish(std::string& out);
    void Reset() { heldCr_ = false; }

private:
    bool heldCr_ = false;
};

// The wire form of `n` bytes of a local text file, into `out` (emptied first).
void TextToWire(const char* data, std::size_t n, std::string& out);
