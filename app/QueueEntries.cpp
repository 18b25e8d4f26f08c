#include "app/QueueEntries.h"

#include "platform/StringList.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

std::uint64_t FoldHash(const std::string& key)
{
    return static_cast<std::uint64_t>(std::hash<std::string_view>{}(key));
}

}   // namespace

std::uint64_t TQueueEntries::HashOf(const char* block)
{
    std::uint64_t hash = 0;
    std::memcpy(&hash, block, sizeof hash);
    return hash;
}

std::string_view TQueueEntries::TextOf(const char* block, int field)
{
    std::uint32_t lengths[4];
    std::memcpy(lengths, block + 8, sizeof lengths);
    std::size_t at = HeaderSize;
    for (int i = 0; i < field; ++i)
        at += lengths[i];
    return {block + at, lengths[field]};
}

std::string_view TQueueEntries::Text(int index, int field) const
{
    return TextOf(blocks_.at(static_cast<std::size_t>(index)).get(), field);
}

void TQueueEntries::Insert(int index, const TTexts& texts)
{
    std::uint32_t lengths[4];
    std::size_t size = HeaderSize;
    for (int i = 0; i < 4; ++i) {
        // A queue line of 4 GiB is no link; the files could not hold it either.
        if (texts[static_cast<std::size_t>(i)].size() > UINT32_MAX)
            throw std::length_error("queue text too long");
        lengths[i] = static_cast<std::uint32_t>(texts[static_cast<std::size_t>(i)].size());
        size += lengths[i];
    }
    for (int i = 0; i < 4; ++i)
        fieldBytes_[i] += lengths[i];
    TBlock block(new char[size]);
    const std::uint64_t hash = FoldHash(CaseFoldKey(std::string(texts[Remote])));
    std::memcpy(block.get(), &hash, sizeof hash);
    std::memcpy(block.get() + 8, lengths, sizeof lengths);
    std::size_t at = HeaderSize;
    for (const std::string_view text : texts) {
        if (!text.empty())
            std::memcpy(block.get() + at, text.data(), text.size());
        at += text.size();
    }
    const char* raw = block.get();
    blocks_.insert(blocks_.begin() + index, std::move(block));
    IndexAdd(raw);
}

void TQueueEntries::Erase(int index)
{
    const auto it = blocks_.begin() + index;
    for (int i = 0; i < 4; ++i)
        fieldBytes_[i] -= TextOf(it->get(), i).size();
    IndexRemove(it->get());
    blocks_.erase(it);
}

void TQueueEntries::Move(int from, int to)
{
    TBlock block = std::move(blocks_[static_cast<std::size_t>(from)]);
    blocks_.erase(blocks_.begin() + from);
    blocks_.insert(blocks_.begin() + to, std::move(block));
}

void TQueueEntries::Clear()
{
    blocks_.clear();
    std::vector<const char*>().swap(slots_);
    used_ = 0;
    for (std::size_t& bytes : fieldBytes_)
        bytes = 0;
}

bool TQueueEntries::HasRemote(const std::string& url) const
{
    if (used_ == 0)
        return false;
    const std::string key = CaseFoldKey(url);
    const std::uint64_t hash = FoldHash(key);
    for (std::size_t i = Home(hash);; i = (i + 1) & (slots_.size() - 1)) {
        const char* block = slots_[i];
        if (!block)
            return false;
        // The hash only narrows the search: the keys decide.
        if (HashOf(block) == hash && CaseFoldKey(std::string(TextOf(block, Remote))) == key)
            return true;
    }
}

void TQueueEntries::IndexAdd(const char* block)
{
    if ((used_ + 1) * 2 > slots_.size())
        Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    std::size_t i = Home(HashOf(block));
    while (slots_[i])
        i = (i + 1) & (slots_.size() - 1);
    slots_[i] = block;
    ++used_;
}

void TQueueEntries::IndexRemove(const char* block)
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(HashOf(block));
    while (slots_[i] != block)
        i = (i + 1) & mask;
    // Backward shift: each later block of the run that may sit at the hole
    // moves into it, so no lookup stops early at the gap.
    for (std::size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
        const std::size_t home = Home(HashOf(slots_[j]));
        const bool homeInGap = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (homeInGap) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = nullptr;
    --used_;
    // A drained queue gives its table back.
    if (slots_.size() > 16 && used_ * 8 < slots_.size())
        Rehash(slots_.size() / 2);
}

void TQueueEntries::Rehash(std::size_t capacity)
{
    std::vector<const char*> old(capacity, nullptr);
    old.swap(slots_);
    for (const char* block : old) {
        if (!block)
            continue;
        std::size_t i = Home(HashOf(block));
        while (slots_[i])
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = block;
    }
}
