// Values taken from the text of replies.
#include "ftp/FtpReplies.h"

#include <algorithm>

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
    std::string text = line.size() > 4 ? line.substr(4, 99) : std::string();
    // ASCII letters only: the server's other bytes stay as they are.
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
    TFTPServerType type = ftpstDefault;
    if (has("UNIX")) type = ftpstUNIX;
    if (has("CLIX")) type = ftpstClix;
    if (has("ULTRIX")) type = ftpstULTRIX;
    if (has("MVS")) type = ftpstMVS;
    if (has("QVT")) type = ftpstQVT;
    if (has("NCSA")) type = ftpstNCSA;
    if (has("CHAMELEON")) type = ftpstChameleon;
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
    return line.substr(open + 1, std::min<std::size_t>(close - open - 1, 999));
}
