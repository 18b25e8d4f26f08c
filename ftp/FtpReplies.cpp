// Values taken from the text of replies.
#include "ftp/FtpReplies.h"

#include <algorithm>

// The text between is returned unchecked, so it may be empty or no number: TFtp::TakeFileSize
// reports it as it stands and takes it as a size only if ParseDecimal accepts it. "(1234)" at the
// end of a line gives nothing, since no blank follows.
std::optional<std::string> SizeFromReply(const std::string& line)
{
    const std::size_t open = line.find('(');
    if (open == std::string::npos)
        return std::nullopt;
    const std::size_t space = line.find(' ', open);
    if (space == std::string::npos)
        return std::nullopt;
    return line.substr(open + 1, space - open - 1);
}

std::optional<std::int64_t> ParseDecimal(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // The first test refuses an empty text and a lone sign. The second keeps the loop from
    // overflowing: 18 nines still fit in 63 bits, so no check is needed at each digit.
    if (i == text.size() || text.size() - i > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

TFTPServerType ServerTypeFromSyst(const std::string& line)
{
    if (line.empty() || line[0] == '5')
        return ftpstDefault;
    // The length test comes first because substr throws when its start lies past the end. "215
    // UNIX Type: L8" leaves "UNIX Type: L8"; a bare code leaves an empty text, which matches no
    // word.
    std::string text = line.size() > 4 ? line.substr(4, 99) : std::string();
    // ASCII letters only: the server's other bytes stay as they are.
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
    TFTPServerType type = ftpstDefault;
    // Each match overwrites the one before, so the order of these tests is the precedence: a reply
    // with both UNIX and MVS gives ftpstMVS.
    if (has("UNIX")) type = ftpstUNIX;
    if (has("CLIX")) type = ftpstClix;
    if (has("ULTRIX")) type = ftpstULTRIX;
    if (has("MVS")) type = ftpstMVS;
    if (has("QVT")) type = ftpstQVT;
    if (has("NCSA")) type = ftpstNCSA;
    if (has("CHAMELEON")) type = ftpstChameleon;
    // VMS contains VM, so it must be tested first, with the else keeping a VMS server from being
    // taken for VM.
    if (has("VMS"))
        type = has("MULTINET") ? ftpstVmsMultinet : ftpstVmsUcx;
    else if (has("VM"))
        type = has("VPS") ? ftpstVMVPS : ftpstVM;
    return type;
}

std::string DirectoryFromPwd(const std::string& line)
{
    const std::size_t open = line.find('"');
    if (open == std::string::npos)
        return std::string();
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos)
        return std::string();
    // For 257 "/pub" the quotes are at 4 and 9, so four characters are taken. An empty pair of
    // quotes gives the same empty result as a missing one.
    return line.substr(open + 1, std::min<std::size_t>(close - open - 1, 999));
}

namespace {
// A decimal number of at most `maxDigits` digits at text[at], moving at past it.
std::optional<std::int64_t> DigitsAt(const std::string& text, std::size_t& at, std::size_t maxDigits)
{
    const std::size_t start = at;
    std::int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // A run that is too long is refused, not cut short, and the limit also keeps value far
        // from overflow. On this path at stays inside the run, so a caller must not read on from
        // it.
        if (at - start >= maxDigits)
            return std::nullopt;
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (at == start)
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> AsPort(std::int64_t value)
{
    // The range is checked before the cast, which would otherwise wrap: five digits can hold
    // 70000, which would become port 4464.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}
}

std::optional<std::uint16_t> PortFromEpsv(const std::string& line)
{
    if (line.compare(0, 4, "229 ") != 0)
        return std::nullopt;
    const std::size_t open = line.find('(', 4);
    // Guarantees that the three delimiters and at least one character after them exist, so the
    // indexing below stays inside the line.
    if (open == std::string::npos || open + 4 >= line.size())
        return std::nullopt;
    const char d = line[open + 1];
    // A digit cannot be the delimiter, as it would run into the port. Bytes outside ASCII fail the
    // range test whether char is signed or not.
    if (d < 33 || d > 126 || (d >= '0' && d <= '9') || line[open + 2] != d || line[open + 3] != d)
        return std::nullopt;
    std::size_t at = open + 4;
    const std::optional<std::int64_t> port = DigitsAt(line, at, 5);
    // DigitsAt has moved at past the port, so the closing delimiter and parenthesis must stand
    // right there; the size test covers both reads.
    if (!port || at + 1 >= line.size() || line[at] != d || line[at + 1] != ')')
        return std::nullopt;
    return AsPort(*port);
}

std::optional<std::uint16_t> PortFromPasv(const std::string& line)
{
    if (line.compare(0, 4, "227 ") != 0)
        return std::nullopt;
    // The first run of six numbers joined by commas after the code.
    for (std::size_t from = 4; from < line.size(); ++from) {
        // A run starts at a digit that follows neither a digit nor a comma.
        if (line[from] < '0' || line[from] > '9' || (line[from - 1] >= '0' && line[from - 1] <= '9') ||
            line[from - 1] == ',')
            continue;
        // Each candidate start is read afresh. In "(10,0,0,5,25,46)" the run starts at 10 and the
        // port is 25 * 256 + 46 = 6446. A run that breaks off is not retried from its later
        // numbers, since those follow a comma.
        std::size_t at = from;
        std::int64_t numbers[6];
        int count = 0;
        while (count < 6) {
            const std::optional<std::int64_t> n = DigitsAt(line, at, 3);
            if (!n || *n > 255)
                break;
            numbers[count++] = *n;
            // The sixth number needs no comma after it; what may follow it is tested after the
            // loop.
            if (count < 6) {
                if (at >= line.size() || line[at] != ',')
                    break;
                ++at;
            }
        }
        // Six, not the start of a longer run.
        if (count == 6 && (at >= line.size() || ((line[at] < '0' || line[at] > '9') && line[at] != ',')))
            return AsPort(numbers[4] * 256 + numbers[5]);
    }
    return std::nullopt;
}

namespace {

// The text of a "213 " reply (SIZE, MDTM), trailing blanks and line end cut.
std::optional<std::string> StatusText(const std::string& line)
{
    if (line.compare(0, 4, "213 ") != 0)
        return std::nullopt;
    std::string text = line.substr(4);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

}  // namespace

std::optional<std::int64_t> SizeFromSizeReply(const std::string& line)
{
    const std::optional<std::string> text = StatusText(line);
    // ParseDecimal would accept a sign, so the first character must be a digit here: "213 -5" and
    // "213 +5" give nothing.
    if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9')
        return std::nullopt;
    return ParseDecimal(*text);
}

std::optional<std::string> TimeFromMdtmReply(const std::string& line)
{
    const std::optional<std::string> text = StatusText(line);
    // Dereferences text, so it may be called only once text is known to hold a value and to reach
    // as far as to; the order of the tests below ensures that.
    auto digits = [&](std::size_t from, std::size_t to) {
        return std::all_of(text->begin() + static_cast<std::ptrdiff_t>(from),
                           text->begin() + static_cast<std::ptrdiff_t>(to), [](char c) { return c >= '0' && c <= '9'; });
    };
    // At most nine digits of a fraction: nanoseconds.
    if (!text || text->size() < 14 || text->size() > 24 || !digits(0, 14))
        return std::nullopt;
    // A fraction needs its point and at least one digit, so 15 characters are never valid; the
    // longest form is 14 + 1 + 9 = 24. Only the shape is checked, not the calendar. MayContinue
    // compares the text itself, so a time with ".0" differs from the same time without it.
    if (text->size() > 14 && ((*text)[14] != '.' || text->size() == 15 || !digits(15, text->size())))
        return std::nullopt;
    return text;
}
