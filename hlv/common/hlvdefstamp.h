// The catalog's definition stamp: a process-wide counter raised by every change of a catalog or configuration
// object's definition, so that what is worked out from a definition can tell cheaply that it is still current.
#pragma once

#include <atomic>
#include <cstdint>

namespace hlv {

// Raised (never lowered) whenever an object of the configuration or catalog model is made, changed, loaded, assigned,
// added to or removed from a list, or freed. Whoever derives something from a definition notes the stamp before
// reading the definition and works it out again once the stamp differs. Changes of a definition happen under the
// object's locks, which order them before the next reader that takes those locks.
inline std::atomic<uint64_t> GHLVDefinitionStamp{1};

inline uint64_t HLVDefinitionStamp() { return GHLVDefinitionStamp.load(std::memory_order_acquire); }

inline void HLVDefinitionChanged() { GHLVDefinitionStamp.fetch_add(1, std::memory_order_acq_rel); }

} // namespace hlv
