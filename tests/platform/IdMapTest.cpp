#include "platform/IdMap.h"

#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

using platform::IdMap;

namespace {

// Every id of the reference must be found with its value; the removed ones
// must not be found.
void expectSame(const IdMap<int>& m, const std::map<std::uint64_t, int>& ref,
                const std::vector<std::uint64_t>& removed)
{
    ASSERT_EQ(m.size(), ref.size());
    for (const auto& [id, value] : ref) {
        const int* v = m.find(id);
        ASSERT_NE(v, nullptr) << "id " << id;
        ASSERT_EQ(*v, value) << "id " << id;
    }
    for (std::uint64_t id : removed) {
        if (!ref.count(id)) {
            ASSERT_EQ(m.find(id), nullptr) << "id " << id;
        }
    }
}

}  // namespace

TEST(IdMap, AgreesWithAnOrderedMapThroughInsertsAndRemovals)
{
    // Few entries from a wide range keep the table small, so runs of
    // colliding ids often wrap around its end when a removal closes a gap.
    for (std::size_t most : {3u, 7u, 30u, 500u}) {
        IdMap<int> m;
        std::map<std::uint64_t, int> ref;
        std::vector<std::uint64_t> removed;
        std::mt19937_64 rng(most);
        for (int step = 0; step < 20000; ++step) {
            if (!ref.empty() && (ref.size() >= most || rng() % 2)) {
                auto it = ref.begin();
                std::advance(it, static_cast<long>(rng() % ref.size()));
                auto taken = m.take(it->first);
                ASSERT_NE(taken, nullptr);
                EXPECT_EQ(*taken, it->second);
                removed.push_back(it->first);
                ref.erase(it);
            } else {
                const std::uint64_t id = 1 + rng() % 1000000;
                if (ref.count(id))
                    continue;
                m.insert(id, std::make_unique<int>(step));
                ref[id] = step;
            }
            expectSame(m, ref, {removed.end() - std::min<std::ptrdiff_t>(std::ssize(removed), 8), removed.end()});
        }
    }
}

TEST(IdMap, EdgesOfTheInterface)
{
    IdMap<int> m;
    EXPECT_EQ(m.find(1), nullptr);
    EXPECT_EQ(m.take(1), nullptr);
    EXPECT_EQ(m.anyId(), 0u);
    EXPECT_TRUE(m.empty());

    int& v = m.insert(~std::uint64_t(1), std::make_unique<int>(5));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(m.find(0), nullptr);   // 0 is never a key
    EXPECT_EQ(m.take(0), nullptr);
    EXPECT_EQ(m.anyId(), ~std::uint64_t(1));

    // Sequential ids, as the tables hand them out, through several growths.
    for (std::uint64_t id = 0x100; id < 0x100 + 5000; ++id)
        m.insert(id, std::make_unique<int>(static_cast<int>(id)));
    EXPECT_EQ(m.size(), 5001u);
    const int* moved = m.find(0x100 + 4321);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(*moved, 0x100 + 4321);
    while (!m.empty())
        ASSERT_NE(m.take(m.anyId()), nullptr);
    EXPECT_EQ(m.find(0x100), nullptr);
}
