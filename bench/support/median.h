#pragma once
#include <algorithm>
#include <vector>

namespace kovra::bench {

// The median of a run of measurements (0 for none), for pairs timed in turns.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

} // namespace kovra::bench
