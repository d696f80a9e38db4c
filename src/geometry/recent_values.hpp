// The results of a pure function of one double for the last few arguments,
// remembered by the arguments' bits: a cell's layers and areas ask for the
// trigonometry of the angles its neighbours asked for (the cells of a
// latitude row share their latitudes, neighbouring cells an edge), and a
// function of the same bits gives the same bits, so a remembered result is
// the one the function would give.  One object per thread.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace crustdens {

template <class Result, int N>
class RecentValues {
public:
    template <class Function>
    Result get(double x, Function&& compute) {
        const auto key = std::bit_cast<std::uint64_t>(x);
        for (int k = 0; k < count_; ++k)
            if (keys_[k] == key) return values_[k];
        const int slot = next_;
        next_ = next_ + 1 == N ? 0 : next_ + 1;
        if (count_ < N) ++count_;
        keys_[slot] = key;
        values_[slot] = compute(x);
        return values_[slot];
    }

private:
    std::uint64_t keys_[N] = {};
    Result values_[N] = {};
    int count_ = 0;
    int next_ = 0;
};

struct SineCosine {
    double sin = 0, cos = 0;
};

inline SineCosine sine_cosine(double angle) { return {std::sin(angle), std::cos(angle)}; }

}  // namespace crustdens
