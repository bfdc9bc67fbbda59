#pragma once
// Work spread over the machine's cores: threads kept waiting between calls (a pool
// per process, started at its first call), or, for a call made while the pool is in
// use (from another thread, or from inside a worker), plain threads started for that
// call. Each call returns once all its work is done; the first failure of a worker
// is rethrown to the caller.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace vesmira::core {

// The cores this process may run on (its affinity, as `taskset` sets it), at least one.
inline unsigned available_cores() {
#ifdef __linux__
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Threads for `items` of work: `requested` (0 for the available cores), but no more
// than one per `items_per_thread`, and at least one.
inline unsigned worker_threads(unsigned requested, std::size_t items, std::size_t items_per_thread) {
  const unsigned cores = requested ? requested : available_cores();
  return static_cast<unsigned>(std::clamp<std::size_t>(items / std::max<std::size_t>(items_per_thread, 1) + 1, 1,
                                                       cores));
}

// Counters per chunk of work laid out `padded_count(n)` apart, so that no two
// chunks write to one cache line.
inline std::size_t padded_count(std::size_t n) { return (n + 7) / 8 * 8; }

// Counts per chunk and bucket (counts[c * stride + b], `padded_count` apart) turned
// into each chunk's first position in its bucket: buckets in order, chunks in order
// within a bucket, as a stable counting sort places its items. `start` gets where
// each of its size - 1 buckets starts, the total last.
template <class Count>
void chunk_positions(std::span<Count> counts, std::size_t stride, unsigned chunks, std::span<Count> start) {
  const std::size_t buckets = start.size() - 1;
  Count position = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    start[b] = position;
    for (unsigned c = 0; c < chunks; ++c) {
      Count& slot = counts[c * stride + b];
      const Count count = slot;
      slot = position;
      position += count;
    }
  }
  start[buckets] = position;
}

// Scratch space of one worker, on cache lines of its own.
template <class T>
struct alignas(64) Scratch {
  T value;
};

namespace detail {

// Work for the threads of one call: call(context, t) runs part t; it never throws.
struct Job {
  void (*call)(void* context, unsigned part) = nullptr;
  void* context = nullptr;
  unsigned parts = 0;
};

// Worker threads that wait between calls; one call uses them at a time. Worker w
// (from 1) runs part w of each job of more than w parts. The pool is never
// destroyed: its threads wait until the process ends. A child made by fork() has
// none of its parent's threads, so it leaves the parent's pool alone and starts one of
// its own at its first call.
class WorkerPool {
 public:
  // The process's pool, reserved for one call; nothing when another call has it.
  static WorkerPool* reserve() {
    WorkerPool* pool = current();
    bool idle = false;
    return pool->busy_.compare_exchange_strong(idle, true, std::memory_order_acquire) ? pool : nullptr;
  }

  // Runs the job's parts, part 0 on the calling thread, and frees the pool.
  void run(const Job& job) {
    {
      std::lock_guard lock(mutex_);
      try {
        while (workers_.size() + 1 < job.parts) {
          const auto index = static_cast<unsigned>(workers_.size() + 1);
          workers_.emplace_back([this, index, seen = generation_] { serve(index, seen); });
        }
      } catch (...) {  // no thread to be had: the pool stays as it was
        busy_.store(false, std::memory_order_release);
        throw;
      }
      job_ = job;
      pending_ = job.parts - 1;
      ++generation_;
    }
    wake_.notify_all();
    job.call(job.context, 0);
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return pending_ == 0; });
    }
    busy_.store(false, std::memory_order_release);
  }

 private:
  static WorkerPool*& current() {
    static WorkerPool* pool = [] {
#ifdef __linux__
      pthread_atfork(nullptr, nullptr, [] { current() = new WorkerPool; });
#endif
      return new WorkerPool;
    }();
    return pool;
  }

  void serve(unsigned index, std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= job_.parts) continue;
      const Job job = job_;
      lock.unlock();
      job.call(job.context, index);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  Job job_;
  std::uint64_t generation_ = 0;
  unsigned pending_ = 0;
};

// Runs work(t) on `threads` threads (t = 0 .. threads - 1), the calling thread
// taking t = 0.
template <class Work>
void run_threads(unsigned threads, Work&& work) {
  if (threads <= 1) {
    work(0u);
    return;
  }
  std::exception_ptr failure;
  std::mutex guard;
  auto guarded = [&](unsigned t) {
    try {
      work(t);
    } catch (...) {
      std::lock_guard lock(guard);
      if (!failure) failure = std::current_exception();
    }
  };
  if (WorkerPool* pool = WorkerPool::reserve()) {
    pool->run({[](void* context, unsigned t) { (*static_cast<decltype(guarded)*>(context))(t); }, &guarded, threads});
  } else {
    std::vector<std::thread> own;
    own.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) own.emplace_back(guarded, t);
    guarded(0);
    for (auto& worker : own) worker.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

// body(chunk, begin, end) over [0, n) cut into `threads` contiguous chunks, chunk
// k covering the k-th part of the range.
template <class Body>
void parallel_chunks(std::size_t n, unsigned threads, Body&& body) {
  threads = static_cast<unsigned>(std::clamp<std::size_t>(n, 1, std::max(threads, 1u)));
  const std::size_t step = (n + threads - 1) / threads;
  detail::run_threads(threads, [&](unsigned t) {
    const std::size_t begin = std::min(n, t * step), end = std::min(n, begin + step);
    body(static_cast<std::size_t>(t), begin, end);
  });
}

// body(begin, end) over [0, n) in `threads` contiguous chunks.
template <class Body>
void parallel_for(std::size_t n, unsigned threads, Body&& body) {
  parallel_chunks(n, threads, [&](std::size_t, std::size_t begin, std::size_t end) { body(begin, end); });
}

// task(worker, i) for every i in [0, count), handed out one at a time to `threads`
// workers (worker in [0, threads)), for tasks of uneven size.
template <class Task>
void parallel_tasks(std::size_t count, unsigned threads, Task&& task) {
  threads = static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(threads, 1u)));
  std::atomic<std::size_t> next{0};
  detail::run_threads(threads, [&](unsigned worker) {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(worker, i);
  });
}

// Where the run of each key begins among items ordered by key, the items read a
// chunk at a time: keys_of(first, end, visit) calls visit(key) for the items
// [first, end) in order; the keys ascend and are below `keys`. begin[k] is the first
// item of key k, begin[keys] is n, and a key without items begins where the next one
// does. Found on every core, where the key changes.
template <class KeysOf>
std::vector<std::size_t> run_starts_by_chunk(std::size_t n, std::size_t keys, KeysOf&& keys_of, unsigned threads) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> begin(keys + 1, none);
  begin[keys] = n;
  parallel_for(n, threads, [&](std::size_t first, std::size_t end) {
    // From the item before the chunk, whose key tells whether the chunk's first item starts a run.
    std::size_t i = first == 0 ? 0 : first - 1, before = none;
    keys_of(i, end, [&](auto key_value) {
      const auto key = static_cast<std::size_t>(key_value);
      if (key != before && i >= first) begin[key] = i;
      before = key;
      ++i;
    });
  });
  for (std::size_t k = keys; k-- > 0;)
    if (begin[k] == none) begin[k] = begin[k + 1];
  return begin;
}

// The same, key_of(i) giving the key of item i.
template <class KeyOf>
std::vector<std::size_t> run_starts(std::size_t n, std::size_t keys, KeyOf&& key_of, unsigned threads) {
  return run_starts_by_chunk(
      n, keys,
      [&](std::size_t first, std::size_t end, auto&& visit) {
        for (std::size_t i = first; i < end; ++i) visit(key_of(i));
      },
      threads);
}

}  // namespace vesmira::core
