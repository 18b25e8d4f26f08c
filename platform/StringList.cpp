#include "platform/StringList.h"

#include "platform/Files.h"

#include <QChar>

#include <iterator>

namespace {

// Decodes one strictly valid UTF-8 sequence at text[i]; returns its length,
// or 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF count as invalid).
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void CheckIndex(int index, int limit)
{
    if (index < 0 || index > limit)
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// The key is a sequence of tokens: each valid character as the UTF-8 of its
// case-folded form, each byte that is not valid UTF-8 as 0xFF and the byte.
// 0xFF never occurs in valid UTF-8, so the tokens cannot run together and two
// texts that differ in a stray byte never share a key (Qt's own conversion
// would turn every stray byte into the same U+FFFD).
std::string CaseFoldKey(const std::string& s)
{
    std::string key;
    key.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(s, i, cp);
        if (len == 0) {
            key += '\xFF';
            key += s[i];
            ++i;
            continue;
        }
        AppendUtf8(key, QChar::toCaseFolded(cp));
        i += len;
    }
    return key;
}

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() == b.size() && a == b)
        return true;
    return CaseFoldKey(a) == CaseFoldKey(b);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text, start, i - start);
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2u : 1u;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.emplace_back(text, start, text.size() - start);
    return lines;
}

int TStringList::Add(const std::string& s)
{
    items_.push_back(s);
    return Count() - 1;
}

void TStringList::Insert(int index, const std::string& s)
{
    CheckIndex(index, Count());
    items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index)
{
    CheckIndex(index, Count() - 1);
    items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const
{
    const std::string key = CaseFoldKey(s);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == s || CaseFoldKey(items_[i]) == key)
            return static_cast<int>(i);
    }
    return -1;
}

void TStringList::SetText(const std::string& text)
{
    std::vector<std::string> lines = SplitLines(text);
    items_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

std::string TStringList::Text() const
{
    std::size_t total = 0;
    for (const auto& s : items_)
        total += s.size() + 2;
    std::string text;
    text.reserve(total);
    for (const auto& s : items_) {
        text += s;
        text += "\r\n";
    }
    return text;
}

void TStringList::LoadFromFile(const std::string& fileName)
{
    std::string data;
    if (!ReadWholeFile(fileName, data))
        throw Exception("Cannot open file " + fileName);
    SetText(data);
}

void TStringList::SaveToFile(const std::string& fileName) const
{
    if (!WriteFileAtomic(fileName, Text()))
        throw Exception("Cannot create file " + fileName);
}
