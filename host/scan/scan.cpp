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

// Inputs go to the workers, and results come back, in chunks of this many: one lock and one
// wake-up a chunk instead of one a file. Results may run ahead of the one to be handed on next
// by kChunksPerJob chunks per worker; this bounds the inputs waiting, the runs under way and the
// results waiting for their turn together.
constexpr std::size_t kChunkSize = 16;
constexpr std::size_t kChunksPerJob = 4;

void scan_alone(InputSource &inputs, const RunSetup &setup, const ResultSink &sink)
{
    Runner runner(setup);
    while (auto input = inputs.next()) sink(runner.run(std::move(*input)));
}

// Consecutive inputs and their place among all of them.
struct Chunk {
    std::size_t first_place = 0;
    std::vector<Input> inputs;
};

// The state the threads share, all of it under one lock.
class ScanQueue {
public:
    explicit ScanQueue(std::size_t window) : window_(window), results_(window) {}

    // Producer: waits for room, then queues the chunk. False once the scan is stopping.
    bool push(std::vector<Input> inputs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The first input goes alone: whatever a plug-in sets up on its first call (lorvanto
        // asks the host for the path of its definition file once) then happens in the first
        // run, as it does with one job.
        room_.wait(lock, [&] {
            return stopping_ ||
                   issued_ + inputs.size() <= handed_on_ + (handed_on_ == 0 ? 1 : window_);
        });
        if (stopping_) return false;
        waiting_.push_back(Chunk{issued_, std::move(inputs)});
        issued_ += waiting_.back().inputs.size();
        work_.notify_one();
        return true;
    }

    // How many inputs the producer may gather for its next chunk.
    std::size_t next_chunk_size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return issued_ == 0 ? 1 : kChunkSize;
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

    // Worker: the next chunk, or nothing when there is no more work.
    std::optional<Chunk> take_work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !waiting_.empty() || inputs_done_; });
        if (stopping_ || waiting_.empty()) return std::nullopt;
        Chunk work = std::move(waiting_.front());
        waiting_.pop_front();
        return work;
    }

    void put_results(std::size_t first_place, std::vector<RunResult> &results)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < results.size(); ++i) {
            results_[(first_place + i) % window_] = std::move(results[i]);
        }
        if (first_place <= handed_on_ && handed_on_ < first_place + results.size()) {
            ready_.notify_one();
        }
    }

    // Writer: the next results in input order, as many as are ready (none at the end).
    void next_results(std::vector<RunResult> &ready)
    {
        ready.clear();
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] {
            return stopping_ || results_[handed_on_ % window_].has_value() ||
                   (inputs_done_ && handed_on_ == issued_);
        });
        if (stopping_) return;
        for (std::size_t place = handed_on_; place < issued_; ++place) {
            auto &slot = results_[place % window_];
            if (!slot.has_value()) break;
            ready.push_back(std::move(*slot));
            slot.reset();
        }
    }

    void handed_on(std::size_t count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handed_on_ += count;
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
    std::deque<Chunk> waiting_;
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
    ScanQueue queue(kChunkSize * kChunksPerJob * jobs);
    std::vector<std::thread> threads;
    threads.reserve(jobs + 1);
    threads.emplace_back([&] {
        try {
            for (;;) {
                std::vector<Input> chunk;
                const std::size_t wanted = queue.next_chunk_size();
                while (chunk.size() < wanted) {
                    auto input = inputs.next();
                    if (!input) break;
                    chunk.push_back(std::move(*input));
                }
                const bool last = chunk.size() < wanted;
                if (!chunk.empty() && !queue.push(std::move(chunk))) return;
                if (last) break;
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
                std::vector<RunResult> results;
                while (auto work = queue.take_work()) {
                    results.clear();
                    for (auto &input : work->inputs) results.push_back(runner.run(std::move(input)));
                    queue.put_results(work->first_place, results);
                }
            } catch (...) {
                queue.stop(std::current_exception());
            }
        });
    }
    try {
        std::vector<RunResult> ready;
        for (;;) {
            queue.next_results(ready);
            if (ready.empty()) break;
            for (const auto &result : ready) sink(result);
            queue.handed_on(ready.size());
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
