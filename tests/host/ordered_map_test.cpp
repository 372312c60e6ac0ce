// The ordered parallel map with fake work: results come back in input order although the work
// ends in another order, and every way it can fail ends it promptly with nothing taken lost.
// Labelled `threads`: `make test-tsan` runs it under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ordered_map.h"

namespace {

using aim::scan::ordered_map;
using aim::scan::OrderedMapOutcome;
using aim::scan::OrderedMapSettings;
using namespace std::chrono_literals;

// Numbers 0 .. count-1, then the end; throws when asked to at `fail_at`.
struct Counter {
    int count;
    int fail_at = -1;
    int next = 0;
    std::optional<int> operator()()
    {
        if (next == fail_at) throw std::runtime_error("input failed");
        if (next == count) return std::nullopt;
        return next++;
    }
};

TEST(OrderedMap, HandsResultsOnInInputOrderThoughTheWorkEndsInReverse)
{
    constexpr int kCount = 24;
    std::mutex mutex;
    std::vector<int> finished; // in the order the work ended
    std::vector<int> handed;
    OrderedMapSettings settings;
    settings.jobs = 4;
    settings.window = kCount; // room for every run at once: the delays alone decide the order
    OrderedMapOutcome outcome;
    ordered_map<std::string>(
        Counter{kCount},
        [&] {
            return [&](int number) {
                // Later inputs take less time: a pool that ran one after another would end
                // them in input order.
                std::this_thread::sleep_for(std::chrono::milliseconds(2 * (kCount - number)));
                std::lock_guard<std::mutex> lock(mutex);
                finished.push_back(number);
                return "r" + std::to_string(number);
            };
        },
        [&](std::string result) { handed.push_back(std::stoi(result.substr(1))); }, settings,
        outcome);
    std::vector<int> in_order(kCount);
    for (int i = 0; i < kCount; ++i) in_order[i] = i;
    EXPECT_EQ(handed, in_order);
    ASSERT_EQ(finished.size(), static_cast<std::size_t>(kCount));
    EXPECT_NE(finished, in_order) << "the work never overtook itself: it did not run in parallel";
    EXPECT_EQ(outcome.taken, static_cast<std::size_t>(kCount));
    EXPECT_EQ(outcome.handed_on, static_cast<std::size_t>(kCount));
    EXPECT_FALSE(outcome.stopped);
    EXPECT_FALSE(outcome.input_abandoned);
}

TEST(OrderedMap, NeverRunsMoreAheadThanTheWindow)
{
    std::atomic<int> furthest{-1};
    std::atomic<int> handed{0};
    std::atomic<int> overrun{0};
    OrderedMapSettings settings;
    settings.jobs = 3;
    settings.window = 5;
    settings.take_at_once = 4;
    OrderedMapOutcome outcome;
    ordered_map<int>(
        Counter{200},
        [&] {
            return [&](int number) {
                if (number >= handed.load() + 5) ++overrun;
                int seen = furthest.load();
                while (number > seen && !furthest.compare_exchange_weak(seen, number)) {
                }
                return number;
            };
        },
        [&](int number) {
            if (number % 10 == 0) std::this_thread::sleep_for(1ms); // a slow output now and then
            handed = number + 1;
        },
        settings, outcome);
    EXPECT_EQ(overrun.load(), 0);
    EXPECT_EQ(handed.load(), 200);
}

// Every way the map can fail, with several jobs: the map ends, passes the failure on and
// accounts for every input it took.
TEST(OrderedMap, EveryFailureEndsItWithEveryInputTakenAccountedFor)
{
    enum class Where { input, work, output };
    struct Case {
        Where where;
        unsigned jobs;
        int at;
        std::size_t take_at_once;
    };
    const Case cases[] = {
        {Where::input, 4, 0, 1},  {Where::input, 4, 37, 1}, {Where::work, 4, 0, 1},
        {Where::work, 4, 37, 1},  {Where::output, 4, 0, 1}, {Where::output, 4, 37, 1},
        {Where::input, 4, 37, 8}, {Where::work, 4, 37, 8},  {Where::output, 4, 37, 8},
        {Where::input, 1, 37, 1}, {Where::work, 1, 37, 1},  {Where::output, 1, 37, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.where)) + " at " + std::to_string(c.at) +
                     " with " + std::to_string(c.jobs) + " jobs taking " +
                     std::to_string(c.take_at_once));
        std::vector<int> handed;
        OrderedMapSettings settings;
        settings.jobs = c.jobs;
        settings.take_at_once = c.take_at_once;
        OrderedMapOutcome outcome;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(
            ordered_map<int>(
                Counter{1000, c.where == Where::input ? c.at : -1},
                [&] {
                    return [&](int number) {
                        if (c.where == Where::work && number == c.at) {
                            throw std::runtime_error("work failed");
                        }
                        std::this_thread::sleep_for(std::chrono::microseconds(100 * (number % 3)));
                        return number;
                    };
                },
                [&](int number) {
                    if (c.where == Where::output && number == c.at) {
                        throw std::runtime_error("output failed");
                    }
                    handed.push_back(number);
                },
                settings, outcome),
            std::runtime_error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        std::vector<int> expected(static_cast<std::size_t>(c.at));
        for (int i = 0; i < c.at; ++i) expected[i] = i;
        // In order and without a gap up to the failure, and nothing after it.
        EXPECT_EQ(handed, expected);
        EXPECT_EQ(outcome.handed_on, handed.size());
        if (c.where == Where::input) {
            // Whatever was taken was run and handed on.
            EXPECT_EQ(outcome.taken, static_cast<std::size_t>(c.at));
        } else {
            // The failed input was taken; those after it may have been, and are counted.
            EXPECT_GT(outcome.taken, static_cast<std::size_t>(c.at));
            EXPECT_LE(outcome.taken, static_cast<std::size_t>(c.at) +
                                         aim::scan::kWindowPerJob * c.jobs);
        }
        EXPECT_FALSE(outcome.input_abandoned);
    }
}

TEST(OrderedMap, AStopEndsTheInputsAndHandsOnEveryInputTaken)
{
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        std::atomic<int> stop{0};
        std::vector<int> handed;
        OrderedMapSettings settings;
        settings.jobs = jobs;
        settings.stop = &stop;
        OrderedMapOutcome outcome;
        ordered_map<int>(
            Counter{1000000},
            [&] {
                return [&](int number) {
                    if (number == 50) stop = 2;
                    return number;
                };
            },
            [&](int number) { handed.push_back(number); }, settings, outcome);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.handed_on, outcome.taken);
        ASSERT_EQ(handed.size(), outcome.taken);
        EXPECT_GE(handed.size(), 51u);
        EXPECT_LT(handed.size(), 100u);
        for (std::size_t i = 0; i < handed.size(); ++i) ASSERT_EQ(handed[i], static_cast<int>(i));
    }
}

// An input that blocks for good (a list on a terminal) keeps no failure from ending the map:
// the worker in it is left behind and said to be.
TEST(OrderedMap, AFailedOutputDoesNotWaitForAnInputThatBlocks)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> left{false}; // the blocked read has returned
    };
    auto gate = std::make_shared<Gate>();
    int next = 0;
    auto source = [&next, gate]() -> std::optional<int> {
        if (next < 10) return next++;
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
        }
        gate->left = true; // the last the read does with the gate
        return std::nullopt;
    };
    OrderedMapSettings settings;
    settings.jobs = 2;
    settings.alone_on_calling_thread = false;
    OrderedMapOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(ordered_map<int>(
                     source, [] { return [](int number) { return number; }; },
                     [](int number) {
                         if (number == 9) throw std::runtime_error("output failed");
                     },
                     settings, outcome),
                 std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(outcome.input_abandoned);
    EXPECT_EQ(outcome.handed_on, 9u);
    EXPECT_EQ(outcome.taken, 10u);
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // The source must outlive the read left behind; here the test makes sure it does.
    while (!gate->left) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
}

TEST(OrderedMap, OneJobAloneRunsOnTheCallingThread)
{
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    OrderedMapSettings settings;
    OrderedMapOutcome outcome;
    ordered_map<int>(
        Counter{5},
        [&] {
            return [&](int number) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                return number;
            };
        },
        [](int) {}, settings, outcome);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(outcome.handed_on, 5u);
}

} // namespace
