#include "base/large_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace verdane {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

}  // namespace

void* AllocateLarge(size_t bytes, size_t alignment) {
    if (bytes < kLargeArray) {
        return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                   ? ::operator new(bytes, std::align_val_t(alignment))
                   : ::operator new(bytes);
    }
    // Whole huge pages on their boundaries: the system backs only such ranges with huge pages.
    // They come from the C library, which hands memory given back to it out again without the
    // system clearing it anew (a rebuilt index, a rewrite's tables).
    const size_t size = RoundUp(bytes, kHugePage);
    if (size < bytes) throw std::bad_alloc();
    void* memory = std::aligned_alloc(kHugePage, size);
    if (!memory) throw std::bad_alloc();
    // Only advice: without huge pages the memory is still there, in small pages.
    madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void FreeLarge(void* memory, size_t bytes, size_t alignment) noexcept {
    if (!memory) return;
    if (bytes < kLargeArray) {
        if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            ::operator delete(memory, std::align_val_t(alignment));
        else
            ::operator delete(memory);
        return;
    }
    std::free(memory);
}

}  // namespace verdane
