// Owned objects found by a numeric id: the window and socket tables, which
// every posted message and every recv look up.
//
// Open addressing in a power-of-two table, so a look-up is a multiply, a
// shift and mostly one compare; std::unordered_map divides by a prime and
// follows a node pointer on each one. Id 0 marks a free slot and is never a
// key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

template <class T>
class IdMap {
public:
    T* find(std::uint64_t id) const
    {
        if (id == 0 || slots_.empty())
            return nullptr;
        for (std::size_t i = home(id);; i = next(i)) {
            const Slot& s = slots_[i];
            if (s.id == id)
                return s.value.get();
            if (s.id == 0)
                return nullptr;
        }
    }

    // The id must be nonzero and not in the map.
    T& insert(std::uint64_t id, std::unique_ptr<T> value)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        std::size_t i = home(id);
        while (slots_[i].id != 0)
            i = next(i);
        slots_[i].id = id;
        slots_[i].value = std::move(value);
        ++count_;
        return *slots_[i].value;
    }

    // Removes the entry and hands it over; nullptr when there is none.
    std::unique_ptr<T> take(std::uint64_t id)
    {
        if (id == 0 || slots_.empty())
            return nullptr;
        std::size_t i = home(id);
        while (slots_[i].id != id) {
            if (slots_[i].id == 0)
                return nullptr;
            i = next(i);
        }
        std::unique_ptr<T> out = std::move(slots_[i].value);
        slots_[i].id = 0;
        --count_;
        // Close the gap: later entries of the same run move back, so every
        // look-up still ends at the first free slot.
        for (std::size_t j = next(i); slots_[j].id != 0; j = next(j)) {
            const std::size_t h = home(slots_[j].id);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays)
                continue;
            slots_[i] = std::move(slots_[j]);
            slots_[j].id = 0;
            i = j;
        }
        return out;
    }

    // Some id in the map, or 0 when it is empty.
    std::uint64_t anyId() const
    {
        for (const Slot& s : slots_)
            if (s.id != 0)
                return s.id;
        return 0;
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    struct Slot {
        std::uint64_t id = 0;
        std::unique_ptr<T> value;
    };

    std::size_t home(std::uint64_t id) const
    {
        // Fibonacci hashing: the top bits of the product spread ids that
        // are handed out in sequence.
        return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(old.empty() ? 16 : old.size() * 2);
        shift_ = 64;
        for (std::size_t n = slots_.size(); n > 1; n >>= 1)
            --shift_;
        count_ = 0;
        for (Slot& s : old)
            if (s.id != 0)
                insert(s.id, std::move(s.value));
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    unsigned shift_ = 64;
};

}  // namespace platform
