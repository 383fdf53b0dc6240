// The curve reduction for samples in any time order, against a plain reduction: sort the pairs by
// time (equal times in arrival order), keep the window with one point beyond each edge, and per
// column the first, smallest, largest and last point.
#include <qzenhistoryread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<double, double>>;

// Works with indexes into the sorted copy instead of the points themselves, so a point chosen for
// two roles is recognised by its position even when other points have the same time and value.
Points reference(const std::vector<double>& x, const std::vector<double>& y, double x0, double x1, int columns)
{
    Points sorted;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        sorted.emplace_back(x[i], y[i]);
    // Compares the times alone; the default order of pairs would sort equal times by value and
    // lose their arrival order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (x1 < x0)
        std::swap(x0, x1);
    // The window: every point in [x0, x1], and the nearest one outside on each side.
    long before = -1, after = -1;
    std::vector<size_t> window;
    // As times ascend, before is overwritten up to the last point below x0, while after keeps the
    // first one above x1. For 1000.5 to 3000.5 over times 0 to 4999 they end at 1000 and 3001.
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].first < x0)
            before = long(i);
        else if (sorted[i].first > x1) {
            if (after < 0)
                after = long(i);
        } else
            window.push_back(i);
    }
    if (before >= 0)
        window.insert(window.begin(), size_t(before));
    if (after >= 0)
        window.push_back(size_t(after));
    Points out;
    columns = std::max(1, columns);
    // With 50 columns, up to 200 points come back unreduced. An empty range must also leave here,
    // as its column width would be zero.
    if (window.size() <= size_t(columns) * 4 || !(x1 > x0)) {
        for (size_t i : window)
            out.push_back(sorted[i]);
        return out;
    }
    const double width = (x1 - x0) / columns;
    std::map<double, std::vector<size_t>> byColumn;
    // The neighbours outside get columns of their own: from 1000.5 to 3000.5 in 50 columns the
    // width is 40, so time 1000 falls in column -1 and time 3001 in column 50. The map's ascending
    // keys keep the columns in time order.
    for (size_t i : window)
        byColumn[std::floor((sorted[i].first - x0) / width)].push_back(i);
    for (const auto& column : byColumn) {
        const std::vector<size_t>& members = column.second;
        size_t lo = members.front(), hi = members.front();
        // The strict comparisons keep the earliest of equal extremes.
        for (size_t i : members) {
            if (sorted[i].second < sorted[lo].second)
                lo = i;
            if (sorted[i].second > sorted[hi].second)
                hi = i;
        }
        // The set drops an index chosen twice and puts the rest in time order, so a column with
        // one point gives one point, not four.
        for (size_t i : std::set<size_t>{members.front(), lo, hi, members.back()})
            out.push_back(sorted[i]);
    }
    return out;
}

struct Case {
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
    double x0;
    double x1;
    int columns;
};

// n samples at times 0..n-1 with a wave and two spikes.
void ascending(size_t n, std::vector<double>* x, std::vector<double>* y)
{
    for (size_t i = 0; i < n; ++i) {
        x->push_back(double(i));
        // For n = 5000 the spikes are 500 at time 1666 and -500 at time 3333, far outside the
        // wave's range of -10 to 10, so a reduction that loses an extreme shows up.
        y->push_back(i == n / 3 ? 500.0 : i == 2 * n / 3 ? -500.0 : std::sin(double(i) / 7.0) * 10.0);
    }
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    std::vector<double> x, y;
    ascending(5000, &x, &y);
    list.push_back({"ascending", x, y, 0, 4999, 50});
    list.push_back({"ascending, zoomed", x, y, 1000.5, 3000.5, 50});
    std::vector<double> rx(x.rbegin(), x.rend()), ry(y.rbegin(), y.rend());
    list.push_back({"descending", rx, ry, 0, 4999, 50});
    list.push_back({"descending, zoomed", rx, ry, 1000.5, 3000.5, 50});
    list.push_back({"descending, range given backwards", rx, ry, 4999, 0, 50});
    list.push_back({"descending, few points", {5, 4, 3, 2, 1}, {50, 40, 30, 20, 10}, 1, 5, 50});
    std::vector<size_t> order(x.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 random(42);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<double> ux, uy;
    // One permutation serves both vectors, so each value stays with its time.
    for (size_t i : order) {
        ux.push_back(x[i]);
        uy.push_back(y[i]);
    }
    list.push_back({"unordered", ux, uy, 0, 4999, 50});
    list.push_back({"unordered, zoomed", ux, uy, 1000.5, 3000.5, 50});
    // Several values per time, the times descending: within one time the arrival order stands.
    std::vector<double> dx, dy;
    for (int t = 999; t >= 0; --t) {
        for (int k = 0; k < 3; ++k) {
            dx.push_back(double(t));
            // Time 999 gets the values 4, 17, 1 in that order, so sorting by value as well would
            // be noticed.
            dy.push_back(double((t * 7 + k * 13) % 29));
        }
    }
    list.push_back({"duplicates, descending", dx, dy, 0, 999, 20});
    // Expected as (1, 3), (1, 1), (2, 4), (2, 2).
    list.push_back({"duplicates, few points", {2, 1, 2, 1}, {4, 3, 2, 1}, 0, 3, 50});
    list.push_back({"single point", {7}, {1.5}, 0, 10, 50});
    list.push_back({"single point outside", {70}, {1.5}, 0, 10, 50});
    list.push_back({"empty", {}, {}, 0, 10, 50});
    return list;
}

Points pairs(const std::vector<double>& x, const std::vector<double>& y)
{
    Points out;
    // A y shorter than x throws here; surplus values in y go unnoticed, so sizes need their own
    // check.
    for (size_t i = 0; i < x.size(); ++i)
        out.emplace_back(x[i], y.at(i));
    return out;
}

TEST(CurveReduction, AnyTimeOrderMatchesThePlainReduction)
{
    for (const Case& c : cases()) {
        std::vector<double> ox, oy;
        qzenDownsample(c.x, c.y, c.x0, c.x1, c.columns, ox, oy);
        ASSERT_EQ(ox.size(), oy.size()) << c.name;
        // Exact equality of doubles is right because the reduction picks samples and computes no
        // new ones.
        EXPECT_EQ(pairs(ox, oy), reference(c.x, c.y, c.x0, c.x1, c.columns)) << c.name;
        EXPECT_TRUE(std::is_sorted(ox.begin(), ox.end())) << c.name;
        EXPECT_LE(ox.size(), size_t(c.columns) * 4 + 2) << c.name;
    }
}

// The samples sorted once give the same reduction as the unsorted ones.
TEST(CurveReduction, SortByTimeKeepsArrivalOrderOfEqualTimes)
{
    for (const Case& c : cases()) {
        // Copies, as the sort works in place and the arrival order is needed again below.
        std::vector<double> x = c.x, y = c.y;
        qzenSortByTime(x, y);
        Points expected = pairs(c.x, c.y);
        std::stable_sort(
            expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        EXPECT_EQ(pairs(x, y), expected) << c.name;
        std::vector<double> ox, oy, sx, sy;
        qzenDownsample(c.x, c.y, c.x0, c.x1, c.columns, ox, oy);
        qzenDownsample(x, y, c.x0, c.x1, c.columns, sx, sy);
        EXPECT_EQ(pairs(sx, sy), pairs(ox, oy)) << c.name;
    }
}

} // namespace
