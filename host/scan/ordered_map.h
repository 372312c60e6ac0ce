// An ordered parallel map: inputs taken one at a time in order, the work done on several threads
// at once, the results handed on in the order of the inputs. It knows nothing of what the
// inputs, the work or the results are.
//
// The shape is that of an in-order pipeline (serial in order, parallel, serial in order), with
// no thread that only hands things on: each worker takes its next input itself, under a lock,
// does the work and leaves the result in a small reorder window; the calling thread alone hands
// the results on, in order. So there are at most jobs + 1 threads, and a result is made and
// consumed by the two threads that need it and no other. A worker waits before taking an input
// that would not fit the window: the inputs read ahead, the runs under way and the results
// waiting for their turn are bounded together by the window.
//
// Failures end the map promptly:
// - the input source throws: nothing more is taken; every input taken before is worked and
//   handed on; then the exception is passed on;
// - the work throws for an input: nothing more is taken; the results before that input are
//   handed on, those after it are not (`Outcome::taken` and `Outcome::handed_on` say how many
//   were left); then the exception is passed on;
// - the output throws: nothing more is taken or handed on; the exception is passed on once the
//   workers have ended;
// - a stop is asked for (`Settings::stop`, set by a signal handler for instance): nothing more
//   is taken; every input taken is worked and handed on; `Outcome::stopped` is set.
// A worker can be blocked in the input source (a list read from a terminal or a FIFO that no
// one writes to). Once the map is ending for one of the reasons above, such a worker is waited
// for `Settings::grace` at most and then left behind: `Outcome::input_abandoned` is set, and the
// caller must then end the process without destroying the input source or the work (aimhost
// calls _Exit once everything is written); the map's own state stays alive with the worker.
//
// A thread that cannot be started (std::system_error) ends the map before any input is taken:
// the workers started are ended and ThreadStartError is thrown.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace aim::scan {

// The threads of a map could not all be started; what() says how many and why.
class ThreadStartError : public std::runtime_error {
public:
    ThreadStartError(unsigned wanted, unsigned started, const std::string &reason)
        : std::runtime_error("cannot start " + std::to_string(wanted) + " threads (" + reason +
                             "; " + std::to_string(started) + " started)"),
          wanted_(wanted), started_(started)
    {
    }
    unsigned wanted() const { return wanted_; }
    unsigned started() const { return started_; }

private:
    unsigned wanted_;
    unsigned started_;
};

// The reorder window's default size per job, and how many results in a row wake the output:
// the output wakes once for many results, never more than a window's worth waits.
inline constexpr std::size_t kWindowPerJob = 64;
inline constexpr std::size_t kWakeBatch = 16;

struct OrderedMapSettings {
    unsigned jobs = 1; // works at once, at least one
    // Results that may wait for their turn, runs under way included; 0: kWindowPerJob per job.
    std::size_t window = 0;
    // Inputs a worker takes at once: more than one saves hand-offs where reading the input
    // cannot block; where it can, a worker must not sit on names it has while it waits for more.
    std::size_t take_at_once = 1;
    // With one job, the calling thread does everything itself (no thread is started), unless
    // the input may block for good: then a stop could not end a read under way.
    bool alone_on_calling_thread = true;
    // Set from elsewhere (a signal handler) to stop taking inputs; may be null.
    const std::atomic<int> *stop = nullptr;
    // How long a worker blocked in the input is waited for once the map is ending.
    std::chrono::milliseconds grace{200};
    // How often the calling thread looks at `stop` while it waits for a result.
    std::chrono::milliseconds stop_poll{50};
    // Called on the calling thread when it has waited `stop_poll` for the next result (the
    // input is slow: a list still being written); may be empty. An exception from it counts
    // as one from the output. aimhost passes on what it has written so far.
    std::function<void()> on_idle;
};

struct OrderedMapOutcome {
    std::size_t taken = 0;     // inputs taken from the source
    std::size_t handed_on = 0; // results handed to the output
    bool stopped = false;      // ended because a stop was asked for
    bool input_abandoned = false; // a worker is still blocked in the input source
};

namespace ordered_map_detail {

// Everything the threads share; it lives as long as the last thread that uses it, so that a
// worker left behind in the input never touches freed memory.
template <typename Result>
struct Shared {
    explicit Shared(std::size_t window) : slots(window) {}

    std::mutex mutex;
    std::condition_variable can_take; // a worker may take the next input
    std::condition_variable ready;    // the result handed on next is there, or the map ends
    std::condition_variable ended;    // a worker ended

    std::vector<std::optional<Result>> slots; // by number modulo the window
    std::size_t taken = 0;
    std::size_t handed_on = 0; // handed to the output, or being handed
    std::size_t next_wanted = 0; // the result the output waits for
    bool reading = false;        // a worker is in the input source
    bool output_waiting = false; // the calling thread waits for the result next_wanted
    bool input_ended = false;    // nothing more is taken
    bool stopping = false;       // the map ends without handing on more
    bool started = false;        // every thread is there: workers may begin
    std::size_t failed_at = static_cast<std::size_t>(-1); // the input whose work threw
    std::exception_ptr input_failure;
    std::exception_ptr work_failure;
    unsigned running = 0;
    std::vector<bool> finished; // by worker
};

} // namespace ordered_map_detail

// Takes inputs from `source` (std::optional<Input>() - nothing at the end), works each with a
// callable made by `make_work` (called once on each worker: the worker's own state, such as
// a host) and passes each result to `sink` on the calling thread, in input order. `outcome` is
// filled in whatever way the map ends, before an exception is passed on.
template <typename Result, typename Source, typename MakeWork, typename Sink>
void ordered_map(Source &&source, MakeWork &&make_work, Sink &&sink,
                 const OrderedMapSettings &settings, OrderedMapOutcome &outcome)
{
    const unsigned jobs = std::max(1u, settings.jobs);
    // Copied, not referred to: a worker left behind in the input outlives `settings`.
    const std::atomic<int> *const stop = settings.stop;
    const auto stop_asked = [stop] {
        return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
    };
    outcome = OrderedMapOutcome{};

    if (jobs == 1 && settings.alone_on_calling_thread) {
        auto work = make_work();
        for (;;) {
            if (stop_asked()) {
                outcome.stopped = true;
                return;
            }
            std::optional<std::decay_t<decltype(*source())>> input;
            try {
                input = source();
            } catch (...) {
                // A read cut short by the signal that asked for the stop is that stop.
                if (stop_asked()) {
                    outcome.stopped = true;
                    return;
                }
                throw;
            }
            if (!input) return;
            ++outcome.taken;
            Result result = work(std::move(*input));
            sink(std::move(result));
            ++outcome.handed_on;
        }
    }

    using Shared = ordered_map_detail::Shared<Result>;
    const std::size_t window = settings.window != 0 ? settings.window : kWindowPerJob * jobs;
    const std::size_t take_at_once = std::max<std::size_t>(1, settings.take_at_once);
    auto shared = std::make_shared<Shared>(std::max<std::size_t>(window, jobs));
    shared->finished.assign(jobs, false);

    // The worker's loop. `source` and `make_work` are the caller's: a worker left behind in the
    // input uses them after this function has returned, which is why the caller must then end
    // the process.
    auto worker = [shared, &source, &make_work, stop_asked, take_at_once](unsigned index) {
        Shared &s = *shared;
        const auto leave = [&](std::unique_lock<std::mutex> &) {
            --s.running;
            s.finished[index] = true;
            s.ended.notify_all();
            s.ready.notify_one();
        };
        std::unique_lock<std::mutex> lock(s.mutex);
        s.can_take.wait(lock, [&] { return s.started || s.stopping; });
        if (s.stopping) {
            leave(lock);
            return;
        }
        std::optional<decltype(make_work())> work;
        try {
            lock.unlock();
            work.emplace(make_work());
            lock.lock();
        } catch (...) {
            lock.lock();
            if (!s.work_failure) s.work_failure = std::current_exception();
            s.failed_at = std::min(s.failed_at, s.taken);
            s.input_ended = true;
            s.can_take.notify_all();
            leave(lock);
            return;
        }
        using Taken = std::decay_t<decltype(*source())>;
        std::vector<Taken> taken;
        std::vector<Result> results;
        for (;;) {
            s.can_take.wait(lock, [&] {
                return s.input_ended || s.stopping ||
                       (!s.reading && s.taken < s.handed_on + s.slots.size());
            });
            if (s.input_ended || s.stopping || stop_asked()) {
                if (!s.input_ended && !s.stopping) {
                    s.input_ended = true;
                    s.can_take.notify_all();
                }
                leave(lock);
                return;
            }
            // Several inputs at once where reading cannot block, as many as the window holds.
            const std::size_t wanted =
                std::min(take_at_once, s.handed_on + s.slots.size() - s.taken);
            const std::size_t first = s.taken;
            s.reading = true;
            lock.unlock();
            taken.clear();
            bool at_end = false;
            std::exception_ptr failed;
            try {
                while (taken.size() < wanted) {
                    auto input = source();
                    if (!input) {
                        at_end = true;
                        break;
                    }
                    taken.push_back(std::move(*input));
                }
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            s.reading = false;
            if (s.input_ended || s.stopping) {
                // Inputs read after the map began to end are not run: nothing new starts.
                s.can_take.notify_all();
                s.ready.notify_one();
                leave(lock);
                return;
            }
            s.taken += taken.size();
            if (failed || at_end) {
                // What was taken before the end is still worked and handed on.
                if (failed && !stop_asked() && !s.input_failure) s.input_failure = failed;
                s.input_ended = true;
                s.can_take.notify_all();
                s.ready.notify_one();
            } else {
                s.can_take.notify_one();
            }
            // The batch is worked without the lock and its results placed under one lock.
            lock.unlock();
            results.clear();
            std::exception_ptr work_failed;
            for (auto &input : taken) {
                try {
                    results.emplace_back((*work)(std::move(input)));
                } catch (...) {
                    work_failed = std::current_exception();
                    break;
                }
            }
            lock.lock();
            for (std::size_t i = 0; i < results.size(); ++i) {
                s.slots[(first + i) % s.slots.size()] = std::move(results[i]);
            }
            if (work_failed) {
                const std::size_t number = first + results.size();
                if (number < s.failed_at) {
                    s.failed_at = number;
                    s.work_failure = work_failed;
                }
                s.input_ended = true;
                s.can_take.notify_all();
                s.ready.notify_one();
                leave(lock);
                return;
            }
            // The output is woken for a batch of results, or for the last of those taken: one
            // wake-up for many results rather than one each.
            if (s.output_waiting && first + results.size() > s.next_wanted) {
                // Results past a failed one are never handed on.
                const std::size_t last = std::min(s.taken, s.failed_at);
                std::size_t ready = 0;
                while (ready < kWakeBatch && s.next_wanted + ready < last &&
                       s.slots[(s.next_wanted + ready) % s.slots.size()].has_value()) {
                    ++ready;
                }
                if (ready == kWakeBatch || s.next_wanted + ready == last) s.ready.notify_one();
            }
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(jobs);
    try {
        for (unsigned index = 0; index < jobs; ++index) {
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                ++shared->running;
            }
            try {
                threads.emplace_back(worker, index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(shared->mutex);
                --shared->running;
                throw;
            }
        }
    } catch (const std::system_error &refused) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->stopping = true;
            shared->can_take.notify_all();
        }
        const auto started = static_cast<unsigned>(threads.size());
        for (auto &thread : threads) thread.join();
        throw ThreadStartError(jobs, started, refused.code().message());
    }

    Shared &s = *shared;
    std::exception_ptr output_failure;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.started = true;
        s.can_take.notify_all();
        std::vector<Result> batch;
        for (;;) {
            const auto done = [&] {
                if (s.handed_on >= s.failed_at) return true;
                return s.input_ended && !s.reading && s.handed_on == s.taken;
            };
            const auto next_there = [&] {
                return s.handed_on < s.taken && s.slots[s.handed_on % s.slots.size()].has_value();
            };
            bool reader_left = false; // a read that blocks past the grace period
            while (!next_there() && !done() && !reader_left) {
                if (stop_asked() && !s.input_ended) {
                    s.input_ended = true;
                    s.can_take.notify_all();
                    continue;
                }
                if (s.input_ended && s.reading && s.handed_on == s.taken) {
                    // Everything taken is handed on and the map ends, but the input is still
                    // being read: a read that blocks is not waited for beyond the grace period.
                    reader_left =
                        !s.ready.wait_for(lock, settings.grace, [&] { return !s.reading; });
                    continue;
                }
                s.output_waiting = true;
                if (settings.stop != nullptr || settings.on_idle) {
                    const bool idle = s.ready.wait_for(lock, settings.stop_poll) ==
                                      std::cv_status::timeout;
                    s.output_waiting = false;
                    if (idle && settings.on_idle && !next_there()) {
                        lock.unlock();
                        try {
                            settings.on_idle();
                        } catch (...) {
                            output_failure = std::current_exception();
                        }
                        lock.lock();
                        if (output_failure) break;
                    }
                } else {
                    s.ready.wait(lock);
                    s.output_waiting = false;
                }
            }
            if (output_failure) {
                s.stopping = true;
                s.input_ended = true;
                s.can_take.notify_all();
                break;
            }
            if (!next_there() || s.handed_on >= s.failed_at) break;
            // Every consecutive result there, handed on outside the lock.
            batch.clear();
            std::size_t number = s.handed_on;
            while (number < s.taken && number < s.failed_at) {
                auto &slot = s.slots[number % s.slots.size()];
                if (!slot.has_value()) break;
                batch.push_back(std::move(*slot));
                slot.reset();
                ++number;
            }
            s.next_wanted = number;
            lock.unlock();
            std::size_t passed = 0;
            try {
                for (auto &result : batch) {
                    sink(std::move(result));
                    ++passed;
                }
            } catch (...) {
                output_failure = std::current_exception();
            }
            lock.lock();
            s.handed_on += passed;
            outcome.handed_on = s.handed_on;
            if (output_failure) {
                s.stopping = true;
                s.input_ended = true;
                s.can_take.notify_all();
                break;
            }
            s.can_take.notify_one();
        }
        s.input_ended = true;
        s.can_take.notify_all();
        // The workers end with the run they are on; one in the input is given the grace
        // period.
        s.ended.wait(lock, [&] { return s.running == 0 || (s.running == 1 && s.reading); });
        if (s.running == 1 && s.reading) {
            s.ended.wait_for(lock, settings.grace, [&] { return s.running == 0; });
        }
        outcome.taken = s.taken;
        outcome.handed_on = s.handed_on;
        outcome.stopped = stop_asked();
        for (unsigned index = 0; index < jobs; ++index) {
            if (s.finished[index]) continue;
            outcome.input_abandoned = true;
        }
        lock.unlock();
        for (unsigned index = 0; index < jobs; ++index) {
            // finished[] only goes from false to true; a thread not finished now is the one in
            // the input.
            bool finished = false;
            {
                std::lock_guard<std::mutex> guard(s.mutex);
                finished = s.finished[index];
            }
            if (finished) {
                threads[index].join();
            } else {
                threads[index].detach();
            }
        }
    }
    if (output_failure) std::rethrow_exception(output_failure);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.work_failure) std::rethrow_exception(s.work_failure);
    if (s.input_failure) std::rethrow_exception(s.input_failure);
}

} // namespace aim::scan
