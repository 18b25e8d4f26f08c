/*
 * Converts line ends between CR LF and LF; only the wire-to-local direction keeps state between
 * calls, a single held CR, so Finish must follow the last Convert.
 */
#include "ftp/FtpTextMode.h"

void TTextFromWire::Convert(const char* data, std::size_t n, std::string& out)
{
    out.clear();
    out.reserve(n + 1);
    // Chunks "a\r" and "\nb" give "a" and "\nb"; an empty chunk leaves the CR held.
    if (heldCr_ && n > 0) {
        heldCr_ = false;
        if (data[0] != '\n')
            out += '\r';
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] != '\r') {
            out += data[i];
            continue;
        }
        if (i + 1 == n)
            heldCr_ = true;
        else if (data[i + 1] != '\n')
            out += '\r';
    }
}

void TTextFromWire::Finish(std::string& out)
{
    out.clear();
    if (heldCr_)
        out += '\r';
    heldCr_ = false;
}

void TextToWire(const char* data, std::size_t n, std::string& out)
{
    out.clear();
    out.reserve(n + n / 16 + 16);
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] == '\n')
            out += '\r';
        out += data[i];
    }
}
