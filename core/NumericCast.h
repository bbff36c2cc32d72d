#pragma once
// The one conversion of a double to a 32-bit int. A raw cast of NaN or of a value outside the
// int range is undefined behaviour; this gives what x86's cvttsd2si gives instead.
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Truncates towards zero; NaN and values outside [-2^31, 2^31) give INT32_MIN.
constexpr int32_t TruncToInt32(double x) {
#if defined(__SSE2__)
  // The instruction itself, without the branches of the range test: the inner loops convert
  // every sample's pixel.
  if (!std::is_constant_evaluated()) return _mm_cvttsd_si32(_mm_set_sd(x));
#endif
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

#if defined(__SSE2__)
// The same conversion, two lanes at once: cvttpd2dq gives each lane what cvttsd2si gives it.
inline void TruncToInt32(__m128d x, int32_t& low, int32_t& high) {
  const __m128i both = _mm_cvttpd_epi32(x);
  low = _mm_cvtsi128_si32(both);
  high = _mm_cvtsi128_si32(_mm_shuffle_epi32(both, 1));
}
#endif
