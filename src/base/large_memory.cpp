#include "base/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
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
    // Mapped with a huge page's room to spare, then trimmed to whole huge pages on their
    // boundaries: the system backs only such ranges with huge pages.
    const size_t size = RoundUp(bytes, kHugePage);
    if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
    void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* begin = static_cast<char*>(mapped);
    const uintptr_t address = reinterpret_cast<uintptr_t>(begin);
    auto* aligned = begin + (RoundUp(address, kHugePage) - address);
    if (aligned > begin) munmap(begin, static_cast<size_t>(aligned - begin));
    char* end = begin + size + kHugePage;
    if (end > aligned + size) munmap(aligned + size, static_cast<size_t>(end - (aligned + size)));
    // Only advice: without huge pages the memory is still there, in small pages.
    madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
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
    munmap(memory, RoundUp(bytes, kHugePage));
}

}  // namespace verdane
