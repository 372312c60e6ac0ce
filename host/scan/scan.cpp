#include "scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace aim::scan {

namespace {

// Results may run ahead of the one to be handed on next by this many per worker; this bounds
// the inputs waiting, the runs under way and the results waiting for their turn together.
constexpr std::size_t kWindowPerJob = 32;

void scan_alone(InputSource &inputs, const RunSetup &setup, const ResultSink &sink)
{
    Runner runner(setup);
    while (auto input = inputs.next()) sink(runner.run(std::move(*input)));
}

// The state the threads share, all of it under one lock.
class ScanQueue {
public:
    explicit ScanQueue(std::size_t window) : window_(window), results_(window) {}

    // Producer: waits for room, then queues the input. False once the scan is stopping.
    bool push(Input input)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The first input goes alone: whatever a plug-in sets up on its first call (lorvanto
        // asks the host for the path of its definition file once) then happens in the first
        // run, as it does with one job.
        room_.wait(lock, [&] {
            return stopping_ || issued_ < handed_on_ + (handed_on_ == 0 ? 1 : window_);
        });
        if (stopping_) return false;
        waiting_.emplace_back(issued_++, std::move(input));
        work_.notify_one();
        return true;
    }

    // No more inputs; `failure` when reading them failed. The runs already queued still end and
    // are handed on, as they would be with one job.
    void inputs_done(std::exception_ptr failure = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure && !failure_) failure_ = failure;
        inputs_done_ = true;
        work_.notify_all();
        ready_.notify_all();
    }

    // Worker: the next input and its place, or nothing when there is no more work.
    std::optional<std::pair<std::size_t, Input>> take_work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !waiting_.empty() || inputs_done_; });
        if (stopping_ || waiting_.empty()) return std::nullopt;
        auto work = std::move(waiting_.front());
        waiting_.pop_front();
        return work;
    }

    void put_result(std::size_t place, RunResult result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_[place % window_] = std::move(result);
        if (place == handed_on_) ready_.notify_one();
    }

    // Writer: the next result in input order, or nothing at the end.
    std::optional<RunResult> next_result()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto &slot = results_[handed_on_ % window_];
        ready_.wait(lock, [&] {
            return stopping_ || slot.has_value() || (inputs_done_ && handed_on_ == issued_);
        });
        if (stopping_ || !slot.has_value()) return std::nullopt;
        std::optional<RunResult> result = std::move(slot);
        slot.reset();
        return result;
    }

    void handed_on()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handed_on_;
        room_.notify_one();
    }

    void stop(std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure && !failure_) failure_ = failure;
        stopping_ = true;
        room_.notify_all();
        work_.notify_all();
        ready_.notify_all();
    }

    std::exception_ptr failure()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;  // the producer waits for the window to move on
    std::condition_variable work_;  // workers wait for inputs
    std::condition_variable ready_; // the writer waits for the next result
    const std::size_t window_;
    std::deque<std::pair<std::size_t, Input>> waiting_;
    std::vector<std::optional<RunResult>> results_; // by place modulo the window
    std::size_t issued_ = 0;
    std::size_t handed_on_ = 0;
    bool inputs_done_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

void scan_in_parallel(InputSource &inputs, const RunSetup &setup, unsigned jobs,
                      const ResultSink &sink)
{
    ScanQueue queue(kWindowPerJob * jobs);
    std::vector<std::thread> threads;
    threads.reserve(jobs + 1);
    threads.emplace_back([&] {
        try {
            while (auto input = inputs.next()) {
                if (!queue.push(std::move(*input))) return;
            }
            queue.inputs_done();
        } catch (...) {
            queue.inputs_done(std::current_exception());
        }
    });
    for (unsigned job = 0; job < jobs; ++job) {
        threads.emplace_back([&] {
            try {
                Runner runner(setup);
                while (auto work = queue.take_work()) {
                    queue.put_result(work->first, runner.run(std::move(work->second)));
                }
            } catch (...) {
                queue.stop(std::current_exception());
            }
        });
    }
    try {
        while (auto result = queue.next_result()) {
            sink(*result);
            queue.handed_on();
        }
    } catch (...) {
        queue.stop(std::current_exception());
    }
    queue.stop(nullptr);
    for (auto &thread : threads) thread.join();
    if (auto failure = queue.failure()) std::rethrow_exception(failure);
}

} // namespace

void scan_in_order(InputSource &inputs, const RunSetup &setup, unsigned jobs,
                   const ResultSink &sink)
{
    if (jobs <= 1) {
        scan_alone(inputs, setup, sink);
    } else {
        scan_in_parallel(inputs, setup, jobs, sink);
    }
}

} // namespace aim::scan
