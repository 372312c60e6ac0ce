// Where the import definition file lives, once the host has told us.
#pragma once

#include <atomic>
#include <string>

namespace lorvanto {

// Holds the resolved path of the import definition file. It starts empty, is filled once with a
// non-empty path and then keeps that path for as long as it exists: it is never refreshed or
// cleared, even when the file it names cannot be opened.
//
// The path is published through an atomic pointer rather than kept in a plain string: the host
// may run commands on several threads, and two first calls racing to fill the cache must not
// tear it. The first path stored wins; a later one is dropped. No lock is taken.
class ImportPathCache {
public:
    ImportPathCache() noexcept = default;
    ~ImportPathCache();
    ImportPathCache(const ImportPathCache &) = delete;
    ImportPathCache &operator=(const ImportPathCache &) = delete;

    // The cached path, or null while the cache is empty. The text lives as long as the cache.
    const std::string *path() const noexcept { return path_.load(std::memory_order_acquire); }

    // Stores `resolved` unless it is empty or a path is cached already. Returns the cached path
    // afterwards, or null when it is still empty.
    const std::string *fill(std::string resolved);

private:
    std::atomic<const std::string *> path_{nullptr};
};

} // namespace lorvanto
