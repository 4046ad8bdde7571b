// Numbers formatted as C's printf would, without a locale, fast enough for
// the hot loops of the writers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qm {

namespace detail {
inline constexpr char kDigitPairs[201] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// Number of decimal digits of u (1 for 0), without a division per digit.
inline int digitCount(uint32_t u) {
  static constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};
  // u | 1 has the digits of u; bit_width * log10(2) is the count or one more.
  const uint32_t v = u | 1;
  const int t = (std::bit_width(v) * 1233) >> 12;
  return t + 1 - (v < kPow10[t] ? 1 : 0);
}
inline int digitCount(uint64_t u) {
  int n = 1;
  for (uint64_t t = u; t >= 10; t /= 10) ++n;
  return n;
}

template <typename U>
inline char* formatUnsigned(char* p, U u) {
  const int n = digitCount(u);
  char* e = p + n;
  while (u >= 100) {
    const auto r = static_cast<unsigned>(u % 100);
    u /= 100;
    e -= 2;
    std::memcpy(e, kDigitPairs + 2 * r, 2);
  }
  if (u >= 10) {
    std::memcpy(e - 2, kDigitPairs + 2 * static_cast<unsigned>(u), 2);
  } else {
    e[-1] = static_cast<char>('0' + u);
  }
  return p + n;
}
}  // namespace detail

// Writes printf("%d") of v at p; returns the end.
inline char* formatInt(char* p, int64_t v) {
  uint64_t u = v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (v < 0) *p++ = '-';
  if (u <= UINT32_MAX) return detail::formatUnsigned(p, static_cast<uint32_t>(u));
  return detail::formatUnsigned(p, u);
}

// The same bytes as formatInt for a 32-bit value, for hot loops that have
// room at p for the longest number (11 bytes): it may write bytes past the
// end it returns (up to p + 11), which the caller writes over next.
inline char* formatInt32Wide(char* p, int32_t v) {
  if constexpr (std::endian::native != std::endian::little) return formatInt(p, v);
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  *p = '-';
  p += v < 0 ? 1 : 0;
  if (u >= 100000000u) return detail::formatUnsigned(p, u);
  // Eight digits at once, one per byte, the most significant first in
  // memory: two halves of four digits, each split into two pairs, each
  // pair into two digits; then the leading zeros are shifted out.
  const uint64_t halves = (u / 10000) | (static_cast<uint64_t>(u % 10000) << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
  const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  const uint64_t digits = tens | ((pairs - tens * 10) << 8);
  const int n = detail::digitCount(u);
  const int drop = 8 * (8 - n);
  const uint64_t text = (digits >> drop) + (0x3030303030303030ull >> drop);
  std::memcpy(p, &text, 8);
  return p + n;
}

}  // namespace qm
