// Long tables and seeded generators split into shards: every shard is a
// test of its own (so a ctest entry of its own) and runs its share of the
// cases, so that the whole runs as before in pieces that fit beside each
// other on a small machine.
//
//   class Xs : public Fixture, public shards::Param {};
//   TEST_P(Xs, Y) { shards::Picker take = Shard(8); for (...) if (take()) ...; }
//   ZAN_SHARDS(Xs, 8);
//
// A seeded generator gives shard k the seed base + k and its part of the
// case count (SeedOf, CountOf): its test name says which seed it draws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace shards {

// Takes every count-th case met, starting with the index-th.
class Picker {
public:
    Picker(int index, int count) : index_(static_cast<unsigned>(index)), count_(static_cast<unsigned>(count)) {}
    bool operator()() { return next_++ % count_ == index_; }

private:
    unsigned index_, count_;
    unsigned long long next_ = 0;
};

// Shard index's part of total cases: the parts differ by one at most and
// add up to total.
inline std::uint64_t CountOf(int index, int count, std::uint64_t total) {
    const auto k = static_cast<std::uint64_t>(index), n = static_cast<std::uint64_t>(count);
    return total * (k + 1) / n - total * k / n;
}
inline std::uint64_t SeedOf(int index, std::uint64_t base) { return base + static_cast<std::uint64_t>(index); }

// "3of8", or "seed3of8" for a generator's shards.
inline std::string Name(int index, int count, const char* what = "") {
    return what + std::to_string(index) + "of" + std::to_string(count);
}

// The shard parameter of a fixture.
class Param : public ::testing::WithParamInterface<int> {
protected:
    int ShardIndex() const { return GetParam(); }
    Picker Shard(int count) const { return Picker(GetParam(), count); }
};

}  // namespace shards

// The shards of a suite: tests Shards/Suite.Name/0of<count> .. <count-1>of<count>.
#define ZAN_SHARDS(suite, count)                                                                \
    INSTANTIATE_TEST_SUITE_P(Shards, suite, ::testing::Range(0, count),                        \
                             [](const ::testing::TestParamInfo<int>& info) {                   \
                                 return shards::Name(info.param, count);                       \
                             })
// The same for a generator whose shard k draws from seed base + k.
#define ZAN_SEED_SHARDS(suite, count)                                                           \
    INSTANTIATE_TEST_SUITE_P(Shards, suite, ::testing::Range(0, count),                        \
                             [](const ::testing::TestParamInfo<int>& info) {                   \
                                 return shards::Name(info.param, count, "seed");               \
                             })
