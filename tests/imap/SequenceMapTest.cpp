// The sequence-number map against the plain vector it replaces: seeded rounds of what servers
// send (expunges anywhere, arrivals, FETCH with UIDs, VANISHED sets of every size) must leave
// both the same, whatever the sizes the Fenwick tree goes through.
#include "imap/SequenceMap.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using brisvel::SequenceMap;
using brisvel::UidSet;

TEST(SequenceMap, KeepsStepWithAVectorThroughEveryKindOfChange) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::uint32_t> model;
        std::uint32_t next = 1;
        const std::size_t start = random() % 40;
        for (std::size_t i = 0; i < start; ++i) {
            // Some UIDs unknown (0), as before a listing's FETCH names them.
            model.push_back(random() % 5 == 0 ? 0 : next++);
        }
        SequenceMap map(model);
        for (int step = 0; step < 200; ++step) {
            const auto pick = [&] { return static_cast<std::uint32_t>(random() % (model.size() + 3)); };
            switch (random() % 6) {
            case 0:
            case 1: {
                // Expunge, often of message 1 (a folder being emptied), sometimes beyond the map.
                const std::uint32_t n = random() % 2 == 0 ? 1 : pick();
                std::uint32_t expected = 0;
                if (n >= 1 && n <= model.size()) {
                    expected = model[n - 1];
                    model.erase(model.begin() + n - 1);
                }
                ASSERT_EQ(map.Expunge(n), expected) << "EXPUNGE " << n;
                break;
            }
            case 2: {
                const std::size_t count = model.size() + random() % 4;
                map.Extend(count);
                model.resize(count, 0);
                break;
            }
            case 3: {
                const std::uint32_t n = pick();
                const std::uint32_t uid = next++;
                map.Fetched(n, uid);
                if (n >= 1 && n <= model.size()) {
                    model[n - 1] = uid;
                }
                break;
            }
            case 4: {
                // A few UIDs, or a range wider than the map, so that both ways of finding them run.
                UidSet set;
                if (random() % 3 == 0) {
                    set.AddRange(static_cast<std::uint32_t>(random() % next) + 1, next);
                } else {
                    for (int i = 0; i < 3; ++i) {
                        set.Add(static_cast<std::uint32_t>(random() % next) + 1);
                    }
                }
                std::vector<std::uint32_t> expected;
                std::erase_if(model, [&](std::uint32_t uid) {
                    if (uid != 0 && set.Contains(uid)) {
                        expected.push_back(uid);
                        return true;
                    }
                    return false;
                });
                std::vector<std::uint32_t> gone = map.Vanished(set);
                std::sort(gone.begin(), gone.end());
                std::sort(expected.begin(), expected.end());
                ASSERT_EQ(gone, expected) << "VANISHED " << set.Text();
                break;
            }
            default: {
                const std::uint32_t n = pick();
                ASSERT_EQ(map.Uid(n), n >= 1 && n <= model.size() ? model[n - 1] : 0) << "message " << n;
                break;
            }
            }
            ASSERT_EQ(map.Count(), model.size());
        }
        EXPECT_EQ(map.Uids(), model);
        map.Clear();
        EXPECT_EQ(map.Count(), 0u);
        EXPECT_EQ(map.Uid(1), 0u);
        map.Extend(2);
        map.Fetched(2, 7);
        EXPECT_EQ(map.Uids(), (std::vector<std::uint32_t>{0, 7}));
    }
}

} // namespace
