// The queue's entries in memory: each entry's four texts (remote, local, lnk,
// retries) in one block behind their lengths, and an open-addressing table
// of the blocks by the case-fold hash of their remote URL. An entry costs
// its texts and about 60 bytes: a link of 100 bytes is one allocation, not
// four strings and a hash node with a copy of its URL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TQueueEntries {
public:
    // The field numbers, in the order of TQueue::Append.
    enum TField : int { Remote = 0, Local = 1, Lnk = 2, Retries = 3 };
    using TTexts = std::array<std::string_view, 4>;

    TQueueEntries() = default;
    TQueueEntries(const TQueueEntries&) = delete;
    TQueueEntries& operator=(const TQueueEntries&) = delete;

    int Count() const { return static_cast<int>(blocks_.size()); }
    // A field of the entry at index (in range).
    std::string_view Text(int index, int field) const;
    void Insert(int index, const TTexts& texts);
    void Erase(int index);
    void Move(int from, int to);
    void Clear();
    // An entry's remote equals url without regard to case (SameText).
    bool HasRemote(const std::string& url) const;
    // f(text) for the field of every entry, in order: a walk without a
    // lookup per entry.
    template <class F>
    void ForEach(int field, F f) const
    {
        for (const TBlock& block : blocks_)
            f(TextOf(block.get(), field));
    }
    // f(texts) for every entry, in order: all four fields in one walk.
    template <class F>
    void ForEachEntry(F f) const
    {
        for (const TBlock& block : blocks_)
            f(TTexts{TextOf(block.get(), 0), TextOf(block.get(), 1), TextOf(block.get(), 2), TextOf(block.get(), 3)});
    }
    // The bytes of a field over all entries.
    std::size_t FieldBytes(int field) const { return fieldBytes_[field]; }

private:
    struct TFree {
        void operator()(char* block) const { delete[] block; }
    };
    using TBlock = std::unique_ptr<char[], TFree>;
    // A block: the hash (8 bytes), the four lengths (4 bytes each), then
    // the texts back to back.
    static constexpr std::size_t HeaderSize = 8 + 4 * 4;
    static std::uint64_t HashOf(const char* block);
    static std::string_view TextOf(const char* block, int field);

    void IndexAdd(const char* block);
    void IndexRemove(const char* block);
    void Rehash(std::size_t capacity);
    std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & (slots_.size() - 1); }

    std::deque<TBlock> blocks_;
    // Linear probing, at most half full; a power of two long (or empty).
    std::vector<const char*> slots_;
    std::size_t used_ = 0;
    std::size_t fieldBytes_[4] = {};
};
