/*
 * Keeps the samples in the order they were added and works out median, minimum and maximum afresh
 * on each call, so adding and reading can alternate; with no samples all three are 0.
 */
#pragma once
// Median with min–max of a benchmark's samples, and their printed forms.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

class Stats {
public:
    void add(double value) { values_.push_back(value); }
    std::size_t size() const { return values_.size(); }

    // Sorts a copy, which keeps the method const and the stored order untouched. An even count
    // averages the two middle values: 9, 1, 4, 2 sorts to 1, 2, 4, 9 and gives (2 + 4) / 2 = 3.
    double median() const {
        if (values_.empty()) return 0;
        auto v = values_;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
    double max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }

    // "12.3 (11.0–14.2)"
    std::string range_text(int decimals) const {
        return fixed(median(), decimals) + " (" + fixed(min(), decimals) + "–" + fixed(max(), decimals) + ")";
    }
    // "0.42× (0.40–0.45, n=12)"
    std::string ratio_text() const {
        return fixed(median(), 2) + "× (" + fixed(min(), 2) + "–" + fixed(max(), 2) +
               ", n=" + std::to_string(size()) + ")";
    }

private:
    std::vector<double> values_;
};

}  // namespace bench
