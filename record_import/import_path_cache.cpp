/*
 * Owns the cached definition path and publishes the first non-empty one with a single
 * compare-exchange.
 */
#include "import_path_cache.h"

#include <memory>
#include <utility>

namespace lorvanto {

ImportPathCache::~ImportPathCache() { delete path_.load(std::memory_order_acquire); }

const std::string *ImportPathCache::fill(std::string resolved)
{
    const std::string *cached = path();
    if (cached != nullptr || resolved.empty()) return cached;

    auto candidate = std::make_unique<const std::string>(std::move(resolved));
    const std::string *expected = nullptr;
    // On success the cache owns the string, so the pointer is released; on failure `expected`
    // receives the stored path and the candidate is freed.
    if (path_.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        return candidate.release();
    }
    // Another call filled the cache meanwhile; its path stands.
    return expected;
}

} // namespace lorvanto
