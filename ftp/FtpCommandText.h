// Text that goes into a command line on the control connection.
#pragma once

#include <string>

// CR, LF, NUL or any other control byte would end or split a command line,
// letting outside text smuggle further commands in.
inline bool HasControlCharacter(const std::string& text)
{
    for (const char c : text) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch < 0x20 || ch == 0x7F)
            return true;
    }
    return false;
}
