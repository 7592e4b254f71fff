#pragma once
// Stable reordering of a list by keys computed once per item.
#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace vistelo::scanner {

// Reorders `items` by the index order that `less` gives on precomputed keys; stable.
template <typename Item, typename Key, typename Less>
void stable_sort_by_keys(std::vector<Item>& items, const std::vector<Key>& keys, Less less) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace vistelo::scanner
