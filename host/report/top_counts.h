// The most frequent texts of a stream, in memory that does not grow with the stream: at most
// `capacity` texts are counted at a time. While no more than `capacity` different texts have
// come, every count is exact. Past that, a new text takes the place of the least counted one
// and starts from that one's count (the "space-saving" way of counting heavy hitters): a count
// is then at most `error` too high, and any text that came more often than total / capacity
// times is certainly among those kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace aim::report {

class TopCounts {
public:
    struct Entry {
        std::string text;
        std::size_t count = 0;
        std::size_t error = 0; // the count may be this much too high (0: exact)
    };

    explicit TopCounts(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    void add(std::string_view text, std::size_t times = 1)
    {
        total_ += times;
        key_.assign(text.data(), text.size());
        const auto found = slots_.find(key_);
        if (found != slots_.end()) {
            bump(found->second, times);
            return;
        }
        if (entries_.size() < capacity_) {
            entries_.push_back(Entry{key_, times, 0});
            slots_.emplace(key_, entries_.size() - 1);
            order_.emplace(times, entries_.size() - 1);
            return;
        }
        // The least counted text makes room.
        evicted_ = true;
        const auto least = *order_.begin();
        order_.erase(order_.begin());
        Entry &entry = entries_[least.second];
        slots_.erase(entry.text);
        entry = Entry{key_, least.first + times, least.first};
        slots_.emplace(key_, least.second);
        order_.emplace(entry.count, least.second);
    }

    // The `count` most frequent texts, most frequent first (ties by text).
    std::vector<Entry> top(std::size_t count) const
    {
        std::vector<Entry> sorted = entries_;
        std::sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) {
            return a.count != b.count ? a.count > b.count : a.text < b.text;
        });
        if (sorted.size() > count) sorted.resize(count);
        return sorted;
    }

    std::size_t total() const { return total_; }
    std::size_t kept() const { return entries_.size(); }
    // Whether every count is exact: no text was ever pushed out.
    bool exact() const { return !evicted_; }

private:
    void bump(std::size_t slot, std::size_t times)
    {
        Entry &entry = entries_[slot];
        order_.erase({entry.count, slot});
        entry.count += times;
        order_.emplace(entry.count, slot);
    }

    std::size_t capacity_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> slots_;   // text -> place in entries_
    std::set<std::pair<std::size_t, std::size_t>> order_; // (count, place), least first
    std::size_t total_ = 0;
    bool evicted_ = false;
    std::string key_;
};

} // namespace aim::report
