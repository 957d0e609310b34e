// What the engines and the store ask of the processor beyond plain C++: cache hints and a
// sixteen-place search for two bytes. Every operation has a plain form that any compiler and
// processor take; SSE2 (x86-64) and NEON (arm64) forms are used where the processor has them and
// give the same results. Nothing else in the project uses intrinsics or assembly.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace verdane::port {

namespace detail {

template <int kForWrite>
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, kForWrite, 3);
    // An empty statement that uses p: the loop around the hint then does something, and the
    // compiler cannot drop it with the hint.
    asm volatile("" : : "r"(p));
#else
    (void)p;
#endif
}

}  // namespace detail

// Asks for the cache line holding p to come into the caches, to be read (or written) soon.
// A hint: p need not point to memory that may be read. The compiler keeps the hint even in a
// loop that does nothing else.
inline void PrefetchRead(const void* p) { detail::Prefetch<0>(p); }
inline void PrefetchWrite(const void* p) { detail::Prefetch<1>(p); }

namespace plain {

// Bit i (0 to 15) is set where p[i] == first and p[i + 1] == second; reads p[0, 17).
inline uint32_t PairPlaces16(const char* p, char first, char second) {
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        mask |= static_cast<uint32_t>(p[i] == first && p[i + 1] == second) << i;
    }
    return mask;
}

}  // namespace plain

// As plain::PairPlaces16, sixteen places at once where the processor can.
inline uint32_t PairPlaces16(const char* p, char first, char second) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(first)),
                                       _mm_cmpeq_epi8(b, _mm_set1_epi8(second)));
    return static_cast<uint32_t>(_mm_movemask_epi8(both));
#elif defined(__ARM_NEON) && defined(__aarch64__)
    const uint8x16_t a = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
    const uint8x16_t b = vld1q_u8(reinterpret_cast<const uint8_t*>(p + 1));
    const uint8x16_t both = vandq_u8(vceqq_u8(a, vdupq_n_u8(static_cast<uint8_t>(first))),
                                     vceqq_u8(b, vdupq_n_u8(static_cast<uint8_t>(second))));
    // One bit per place: each byte keeps its own bit, and each half adds up to eight bits.
    static constexpr uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(both, vld1q_u8(kBits));
    return static_cast<uint32_t>(vaddv_u8(vget_low_u8(bits))) |
           static_cast<uint32_t>(vaddv_u8(vget_high_u8(bits))) << 8;
#else
    return plain::PairPlaces16(p, first, second);
#endif
}

}  // namespace verdane::port
