/*
 * Resizes bitmaps of 24-bit pixels by nearest neighbour, bilinear blending, area averaging or a
 * separable kernel filter, with the kernel chosen from six tables. For the filtered methods
 * BuildContributions turns a kernel into, for each destination column and row, a first source
 * index and fixed-point weights that sum to 16384. FilteredResampleRows then runs a horizontal and
 * a vertical pass, in either order, over bands of source rows held in a sliding window, and both
 * passes go through CombineRows. CombineRows picks an AVX2, SSE2 or scalar combiner at run time
 * under the shared gUseSimd switch. Resample dispatches on the method, and ResizeBitmap wraps it
 * for a bitmap resized in place.
 */
#include "image/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets; elsewhere every vector routine below is left out and the scalar
// loops do all the work.
#define FV_X86_SIMD 1
#endif

namespace fv {

namespace {

// Kernel radius in source pixels for each kernel number 0 to 5; the table for kernel k has
// kSupport[k] * 256 entries, so a radius of 3 gives 768 entries.
constexpr int kSupport[6] = {1, 1, 2, 2, 2, 3};
constexpr double kPi = 3.14159265358979323846;

// Kernel tables at 256 steps per source pixel, built once and read-only afterwards.
struct TKernelTables {
    // Table[k][i] holds kernel k's value at distance i / 256 from the centre, for distances from 0
    // up to just below its radius.
    std::vector<float> Table[6];
    TKernelTables() {
        for (int k = 0; k < 6; ++k) {
            const int n = kSupport[k] * 256;
            Table[k].resize(n);
            for (int i = 0; i < n; ++i) {
                // Sinc and Lanczos take 1 at i == 0, where the formula would divide zero by zero.
                // The B-spline gives 2/3 at 0 and 1/6 at distance 1. The polynomial gives 3 *
                // (1/3) * (2/3)^2 = 4/9 at 0.
                const double x = i / 256.0;
                double v = 0;
                switch (k) {
                    case fkBox: v = 1; break;
                    case fkTriangle: v = 1 - x; break;
                    case fkSinc: v = i == 0 ? 1 : std::sin(kPi * x) / (kPi * x); break;
                    case fkPolynomial: {
                        float a = static_cast<float>((x + 1) / 3);
                        v = 3.0 * a * (1.0 - a) * (1.0 - a);
                        break;
                    }
                    case fkBSpline:
                        v = x < 1 ? x * x * x / 2 - x * x + 2.0 / 3 : (2 - x) * (2 - x) * (2 - x) / 6;
                        break;
                    case fkLanczos3:
                        v = i == 0 ? 1 : std::sin(kPi * x) / (kPi * x) * std::sin(kPi * x / 3) / (kPi * x / 3);
                        break;
                }
                Table[k][i] = static_cast<float>(v);
            }
        }
    }
};

const TKernelTables& Tables() {
    // A function-local static, so the tables are built on the first call (thread-safe under C++11)
    // and are only read afterwards.
    static const TKernelTables t;
    return t;
}

// A process-wide switch for every vector path; it is read with relaxed order, because each caller
// only needs some consistent value.
std::atomic<bool> gUseSimd{true};

// sum is a pixel value scaled by the weights' 16384, so 200 * 16384 >> 14 gives 200. Negative
// lobes can push a sum below 0, which gives 0, and overshoot above 255 * 16384 gives 255.
inline uint8_t ClampShift(int32_t sum) {
    if (sum <= 0) return 0;
    if (sum >= 255 * 16384) return 255;
    return static_cast<uint8_t>(sum >> 14);
}

#if FV_X86_SIMD
// Each group of 16 output bytes interleaves the bytes of two source rows and multiplies them by a
// pair of 16-bit weights with madd, so each 32-bit lane gains a * w[k] + b * w[k + 1]. The weights
// must fit in int16, which CombineRows checks before it calls this. Bytes left over after the last
// full group of 16 go to the scalar combiner.
void CombineRowsSse2(const uint8_t* first, ptrdiff_t stride, const int32_t* w, int count, uint8_t* out, int bytes) {
    const __m128i z = _mm_setzero_si128();
    int j = 0;
    for (; j + 16 <= bytes; j += 16) {
        __m128i acc0 = z, acc1 = z, acc2 = z, acc3 = z;
        const uint8_t* p = first + j;
        int k = 0;
        for (; k + 1 < count; k += 2, p += 2 * stride) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
            // w[k] in the low half and w[k + 1] in the high half, in the same order as the a, b
            // byte pairs made by the unpacks below.
            const __m128i wv = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(w[k]) & 0xFFFFu) |
                                                                (static_cast<uint32_t>(w[k + 1]) << 16)));
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, z), wv));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, z), wv));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, z), wv));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, z), wv));
        }
        // With an odd count, the last row is paired with zeros and its weight with a zero high
        // half, so it adds only a * w[k].
        if (k < count) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i wv = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(w[k]) & 0xFFFFu));
            const __m128i lo = _mm_unpacklo_epi8(a, z), hi = _mm_unpackhi_epi8(a, z);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, z), wv));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, z), wv));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, z), wv));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, z), wv));
        }
        // arithmetic shift, then the two saturating packs clamp to 0..255 exactly like ClampShift
        acc0 = _mm_srai_epi32(acc0, 14);
        acc1 = _mm_srai_epi32(acc1, 14);
        acc2 = _mm_srai_epi32(acc2, 14);
        acc3 = _mm_srai_epi32(acc3, 14);
        // packs_epi32 saturates to int16 and packus_epi16 then saturates to 0..255; the order of
        // the four accumulators gives the 16 bytes back in their original order.
        const __m128i r = _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), _mm_packs_epi32(acc2, acc3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), r);
    }
    // Fewer than 16 bytes remain; the scalar loop finishes them with the same weights and stride.
    if (j < bytes) resample_detail::CombineRowsScalar(first + j, stride, w, count, out + j, bytes - j);
}

// The same combiner 32 bytes at a time. Unpacks and packs both work within 128-bit lanes,
// so the bytes come back in order without a permute.
__attribute__((target("avx2"))) void CombineRowsAvx2(const uint8_t* first, ptrdiff_t stride, const int32_t* w,
                                                     int count, uint8_t* out, int bytes) {
    const __m256i z = _mm256_setzero_si256();
    int j = 0;
    for (; j + 32 <= bytes; j += 32) {
        __m256i acc0 = z, acc1 = z, acc2 = z, acc3 = z;
        const uint8_t* p = first + j;
        int k = 0;
        for (; k + 1 < count; k += 2, p += 2 * stride) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + stride));
            const __m256i wv = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(w[k]) & 0xFFFFu) |
                                                                   (static_cast<uint32_t>(w[k + 1]) << 16)));
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, z), wv));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, z), wv));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, z), wv));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, z), wv));
        }
        if (k < count) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i wv = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(w[k]) & 0xFFFFu));
            const __m256i lo = _mm256_unpacklo_epi8(a, z), hi = _mm256_unpackhi_epi8(a, z);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, z), wv));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, z), wv));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, z), wv));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, z), wv));
        }
        acc0 = _mm256_srai_epi32(acc0, 14);
        acc1 = _mm256_srai_epi32(acc1, 14);
        acc2 = _mm256_srai_epi32(acc2, 14);
        acc3 = _mm256_srai_epi32(acc3, 14);
        const __m256i r = _mm256_packus_epi16(_mm256_packs_epi32(acc0, acc1), _mm256_packs_epi32(acc2, acc3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), r);
    }
    // A tail of fewer than 32 bytes goes to the SSE2 combiner, which in turn hands anything under
    // 16 bytes to the scalar one.
    if (j < bytes) CombineRowsSse2(first + j, stride, w, count, out + j, bytes - j);
}

// The CPU is checked once, during static initialisation, through the GCC and Clang builtin; the
// AVX2 combiner runs only when this is true.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// Transposes between picture rows (3 bytes a pixel) and the band (4 bytes a pixel, the band's
// rows next to each other), four rows and four pixels at a time. The callers keep every
// 16-byte read and write inside the rows (the last pixels go the plain way).
__attribute__((target("ssse3"))) int TransposeIn4Rows(const uint8_t* const* rows, int pixels, uint8_t* d,
                                                      size_t bandStride) {
    // Spreads four 3-byte pixels over four 32-bit words; the -1 index writes zero into each fourth
    // byte.
    const __m128i expand = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int x = 0;
    for (; x + 4 <= pixels; x += 4, d += 4 * bandStride) {
        const __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x * 3)), expand);
        const __m128i r1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + x * 3)), expand);
        const __m128i r2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + x * 3)), expand);
        const __m128i r3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + x * 3)), expand);
        // Together the 32-bit and 64-bit unpacks transpose a 4 x 4 block of words, so that band
        // line x + j gets pixel x + j of rows 0 to 3 side by side, which is 16 bytes at d + j *
        // bandStride.
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + bandStride), _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * bandStride), _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * bandStride), _mm_unpackhi_epi64(t2, t3));
    }
    // Returns the number of pixels done, always a multiple of 4, so that the caller copies the
    // rest one by one.
    return x;
}

__attribute__((target("ssse3"))) int TransposeOut4Rows(const uint8_t* s, size_t bandStride, uint8_t* const* rows,
                                                       int pixels) {
    // Drops every fourth byte of the four words, which turns them back into 12 bytes of three-byte
    // pixels; the last four lanes write zeros.
    const __m128i compress = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 4 <= pixels; i += 4, s += 4 * bandStride) {
        const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + bandStride));
        const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * bandStride));
        const __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * bandStride));
        const __m128i t0 = _mm_unpacklo_epi32(q0, q1), t1 = _mm_unpacklo_epi32(q2, q3);
        const __m128i t2 = _mm_unpackhi_epi32(q0, q1), t3 = _mm_unpackhi_epi32(q2, q3);
        // 12 picture bytes and 4 bytes of the next pixels, which are written after these
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[0] + i * 3), _mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t1), compress));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[1] + i * 3), _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t1), compress));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[2] + i * 3), _mm_shuffle_epi8(_mm_unpacklo_epi64(t2, t3), compress));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[3] + i * 3), _mm_shuffle_epi8(_mm_unpackhi_epi64(t2, t3), compress));
    }
    return i;
}

// The check for SSSE3, needed by the shuffles in both transposes and in ExpandRowSsse3.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

// 24-bit pixels to 32-bit ones with alpha 255, four at a time; 16-byte reads stay inside the
// row while two more pixels follow the four read (the last pixels go the plain way)
__attribute__((target("ssse3"))) int ExpandRowSsse3(const uint8_t* s, uint8_t* d, int pixels) {
    const __m128i expand = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // With 10 pixels, x = 0 and x = 4 go through here (4 + 6 <= 10), and pixels 8 and 9 are left
    // to the caller.
    for (; x + 6 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<size_t>(x) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + static_cast<size_t>(x) * 4),
                         _mm_or_si128(_mm_shuffle_epi8(v, expand), alpha));
    }
    return x;
}
#endif

// source rows per transposed band of the horizontal pass
constexpr int kBand = 16;  // small enough that a band of a wide picture stays in the level-2 cache

}  // namespace

namespace resample_detail {

// The reference combiner: output byte j is ClampShift of the sum of w[k] * first[j + k * stride]
// over k, so count rows stride bytes apart each give one tap.
void CombineRowsScalar(const uint8_t* first, ptrdiff_t stride, const int32_t* w, int count, uint8_t* out, int bytes) {
    for (int j = 0; j < bytes; ++j) {
        int32_t sum = 0;
        const uint8_t* p = first + j;
        for (int k = 0; k < count; ++k, p += stride) sum += w[k] * static_cast<int32_t>(*p);
        out[j] = ClampShift(sum);
    }
}

// Weights beyond the int16 range cannot go into madd's 16-bit lanes. One such weight anywhere
// sends the whole call to the scalar loop, which gives the same bytes.
void CombineRows(const uint8_t* first, ptrdiff_t stride, const int32_t* w, int count, uint8_t* out, int bytes) {
#if FV_X86_SIMD
    if (gUseSimd.load(std::memory_order_relaxed)) {
        bool fits = true;
        for (int k = 0; k < count; ++k)
            if (w[k] < -32768 || w[k] > 32767) fits = false;
        if (fits) {
            if (kHaveAvx2)
                CombineRowsAvx2(first, stride, w, count, out, bytes);
            else
                CombineRowsSse2(first, stride, w, count, out, bytes);
            return;
        }
    }
#endif
    CombineRowsScalar(first, stride, w, count, out, bytes);
}

// BGR to BGRA with alpha 255; the vector part returns how far it got, and the loop below finishes
// from there.
void ExpandRow(const uint8_t* bgr, uint8_t* bgra, int pixels) {
    int x = 0;
#if FV_X86_SIMD
    if (gUseSimd.load(std::memory_order_relaxed) && kHaveSsse3) x = ExpandRowSsse3(bgr, bgra, pixels);
#endif
    for (; x < pixels; ++x) {
        const uint8_t* s = bgr + static_cast<size_t>(x) * 3;
        uint8_t* d = bgra + static_cast<size_t>(x) * 4;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

// Other code reads this switch through UseSimd. FilteredResampleRows reads it once per call, so a
// change made during a resample does not reach that resample's transposes.
void SetUseSimd(bool on) { gUseSimd.store(on); }
bool UseSimd() { return gUseSimd.load(); }

}  // namespace resample_detail

// Looks up the table entry nearest to |x| in steps of 1/256, so x = -0.5 reads entry 128.
// Distances past the table and kernel numbers outside 0..5 give 0.
float KernelValue(int kernel, double x) {
    if (kernel < 0 || kernel > 5) return 0;
    const auto& t = Tables().Table[kernel];
    const double ax = std::fabs(x);
    const int64_t idx = static_cast<int64_t>(std::trunc(ax * 256 + 0.5));
    if (idx >= static_cast<int64_t>(t.size())) return 0;
    return t[static_cast<size_t>(idx)];
}

// For each of the m destination positions, finds the span of the n source positions and their
// integer weights. c is the scale n / m. When shrinking (c >= 1), the kernel is stretched:
// distances are multiplied by e = 1 / c, and the reach g becomes c times the radius.
std::vector<TContribution> BuildContributions(int n, int m, int kernel) {
    // An unknown kernel number falls back to the triangle kernel.
    if (kernel < 0 || kernel > 5) kernel = fkTriangle;
    // The list always has m entries, even when n is 0 or below, so that callers can index it by
    // destination position.
    std::vector<TContribution> list(static_cast<size_t>(std::max(m, 0)));
    if (n <= 0 || m <= 0) return list;
    const auto& table = Tables().Table[kernel];
    const int64_t tableEnd = static_cast<int64_t>(table.size());
    const float c = static_cast<float>(n) / static_cast<float>(m);
    const int R = kSupport[kernel];
    float e = 1.0f, g = static_cast<float>(R);
    if (c >= 1.0f) {
        e = 1.0f / c;
        g = c * static_cast<float>(R);
    }
    std::vector<double> raw;
    for (int i = 0; i < m; ++i) {
        // t is the destination pixel's centre in source coordinates. For n = 4 and m = 2 (c = 2),
        // i = 0 gives t = 0.5 and i = 1 gives t = 2.5.
        const float t = (c * static_cast<float>(2 * i + 1) - 1.0f) / 2.0f;
        const double lo = std::ceil(static_cast<double>(t - g));
        const double hi = std::floor(static_cast<double>(t + g));
        // The span is cut at the picture's edges. The box kernel uses these flags to tell a cut
        // end, where the pixel counts fully, from an end that covers only part of a pixel.
        const bool firstClamped = lo < 0;
        const bool lastClamped = hi > n - 1;
        int first = firstClamped ? 0 : static_cast<int>(std::min<double>(lo, n - 1));
        int last = lastClamped ? n - 1 : static_cast<int>(std::max<double>(hi, 0));
        // The span always holds at least one source pixel, even when [lo, hi] lies outside the
        // picture.
        if (last < first) last = first;
        const int count = last - first + 1;
        raw.assign(static_cast<size_t>(count), 0.0);
        // Box weights: each pixel inside the span counts fully; an uncut first pixel counts for 1
        // minus the fraction of t - g, and an uncut last pixel for the fraction of t + g. For
        // example, t - g = 1.25 gives the first pixel 0.75.
        if (kernel == fkBox) {
            for (int k = 0; k < count; ++k) raw[k] = 1.0;
            if (!firstClamped) {
                // When the first end is not cut, t - g > -1, so adding 100 keeps v positive, and v
                // - floor(v) is then the fraction of t - g.
                const float v = t - g + 100.0f;
                raw[0] = 1.0 - (v - std::floor(v));
            }
            if (!lastClamped) {
                const float v = t + g;
                raw[count - 1] = v - std::floor(v);
            } else {
                raw[count - 1] = 1.0;
            }
        } else {
            for (int k = 0; k < count; ++k) {
                // Other kernels read their table at the scaled distance from the centre, rounded
                // to 1/256; a distance past the table gives 0.
                const float d = std::fabs(e * (t - static_cast<float>(first + k)));
                const int64_t idx = static_cast<int64_t>(std::trunc(static_cast<double>(d) * 256 + 0.5));
                raw[k] = idx < tableEnd ? table[static_cast<size_t>(idx)] : 0.0;
            }
        }
        // B is the sum of the raw weights; dividing by it makes the weights add up to 1 before
        // they are scaled to 16384.
        double B = 0;
        for (double v : raw) B += v;
        TContribution& ct = list[static_cast<size_t>(i)];
        ct.First = first;
        ct.Weights.assign(static_cast<size_t>(count), 0);
        int32_t sum = 0;
        // When B is 0, every weight stays 0, and the line after the loop gives the whole 16384 to
        // the centre pixel.
        if (B != 0) {
            for (int k = 0; k < count; ++k) {
                // Truncation towards zero usually leaves the sum a little short of 16384; three
                // weights that sum to 16383 give the centre pixel one more.
                ct.Weights[k] = static_cast<int32_t>(std::trunc(raw[k] / B * 16384.0));
                sum += ct.Weights[k];
            }
        }
        // the rounding remainder goes to the source pixel under the centre
        int centre = static_cast<int>(std::trunc(t)) - first;
        // The clamp keeps the centre index inside the span, so the remainder always lands on one
        // of its own pixels.
        centre = std::clamp(centre, 0, count - 1);
        ct.Weights[centre] += 16384 - sum;
    }
    return list;
}

// The source is converted to 24-bit, and the destination too unless it is 32-bit. Rows are handed
// out straight from the source bitmap.
void FilteredResample(TBitmap& src, TBitmap& dst, int kernel, const TProgressEvent& progress) {
    src.SetPixelFormat(pf24bit);
    if (dst.PixelFormat() != pf32bit) dst.SetPixelFormat(pf24bit);
    if (src.Empty() || dst.Empty()) return;
    FilteredResampleRows(
        src.Width(), src.Height(),
        [&src](int first, int count, const uint8_t** rows) {
            for (int k = 0; k < count; ++k) rows[k] = src.ScanLine(first + k);
        },
        dst, kernel, progress);
}

// Source rows arrive through the callback in bands of up to kBand. All filtering happens on 24-bit
// rows; a 32-bit destination gets each finished row expanded with alpha 255.
void FilteredResampleRows(int srcW, int srcH, const TResampleRowSource& source, TBitmap& dst, int kernel,
                          const TProgressEvent& progress, bool verticalFirst) {
    if (dst.PixelFormat() != pf32bit) dst.SetPixelFormat(pf24bit);
    if (srcW <= 0 || srcH <= 0 || dst.Empty()) return;
    const int dstW = dst.Width(), dstH = dst.Height();
    const bool wide = dst.PixelFormat() == pf32bit;
    TProgressReporter rep(progress, dstH);
    const auto cols = BuildContributions(srcW, dstW, kernel);
    const auto rows = BuildContributions(srcH, dstH, kernel);

    // maxTaps is the widest vertical span. With room for maxTaps + 2 * kBand rows, the window can
    // always take one more band after it is compacted; for maxTaps = 4 that is 36 rows.
    size_t maxTaps = 1;
    for (const auto& r : rows) maxTaps = std::max(maxTaps, r.Weights.size());
    const size_t hStride = static_cast<size_t>(dstW) * 3;
    const size_t bandStride = static_cast<size_t>(kBand) * 4;

    // Horizontally filtered rows live in a sliding window [w0, w1) of source rows, kept
    // contiguous so that the vertical pass reads them at a fixed stride. A band of source rows
    // is transposed so that its columns become rows, which the same row combiner filters.
    const size_t capacity = maxTaps + 2 * kBand;
    std::vector<uint8_t> window(hStride * capacity + 16);
    // tin has one line of kBand * 4 bytes for each source column, and tout one for each
    // destination column, so that columns can be filtered as rows.
    std::vector<uint8_t> tin(static_cast<size_t>(srcW) * bandStride + 16);
    std::vector<uint8_t> tout(static_cast<size_t>(dstW) * bandStride + 16);
    std::vector<uint8_t> line(wide ? hStride + 16 : 0);  // a 32-bit picture's row before its alpha goes in
    // The window holds source rows w0 up to w1, not counting w1, and window row 0 is source row
    // w0.
    int w0 = 0, w1 = 0;

    // the band holds 4 bytes a pixel so that the transposes move whole 32-bit words; the
    // fourth byte is filtered along and never written back
    const bool simd = resample_detail::UseSimd();
    const uint8_t* band[kBand];
    // filters the nb rows band[0..nb) to dstW pixels into outRows (hStride apart)
    auto filterBand = [&](int nb, uint8_t* outRows) {
        // blocks of 16 columns keep both the rows read and the band lines written in cache
        constexpr int kBlock = 16;
        // Three steps: source columns are transposed into tin block by block, each destination
        // column is then combined from its tin lines, and tout is transposed back into three-byte
        // rows.
        for (int x0 = 0; x0 < srcW; x0 += kBlock) {
            const int x1 = std::min(x0 + kBlock, srcW);
            int b = 0;
#if FV_X86_SIMD
            // 16-byte reads stay inside the row while two more pixels follow the four read
            const int vecPixels = std::max(0, std::min(x1, srcW - 2) - x0);
            if (simd && kHaveSsse3 && vecPixels >= 4) {
                for (; b + 4 <= nb; b += 4) {
                    const uint8_t* r[4];
                    for (int k = 0; k < 4; ++k) r[k] = band[b + k] + static_cast<size_t>(x0) * 3;
                    uint8_t* d = tin.data() + static_cast<size_t>(x0) * bandStride + static_cast<size_t>(b) * 4;
                    const int done = TransposeIn4Rows(r, vecPixels, d, bandStride);
                    for (int k = 0; k < 4; ++k) {
                        const uint8_t* sp = r[k] + static_cast<size_t>(done) * 3;
                        uint8_t* dp = d + static_cast<size_t>(done) * bandStride + static_cast<size_t>(k) * 4;
                        int x = x0 + done;
                        // Four-byte copies move a pixel together with the next pixel's first byte,
                        // which only fills the band's spare byte. The last pixel of a row gets 3
                        // bytes, and its spare byte keeps whatever it held.
                        for (; x < x1 && x + 1 < srcW; ++x, sp += 3, dp += bandStride) std::memcpy(dp, sp, 4);
                        if (x < x1) std::memcpy(dp, sp, 3);
                    }
                }
            }
#endif
            for (; b < nb; ++b) {
                const uint8_t* s = band[b] + static_cast<size_t>(x0) * 3;
                uint8_t* d = tin.data() + static_cast<size_t>(x0) * bandStride + static_cast<size_t>(b) * 4;
                int x = x0;
                for (; x < x1 && x + 1 < srcW; ++x, s += 3, d += bandStride) std::memcpy(d, s, 4);
                if (x < x1) std::memcpy(d, s, 3);  // the last pixel: no byte past the row is read
            }
        }
        // Band lines are bandStride apart, so a destination column's taps are consecutive tin
        // lines, and nb * 4 bytes cover every row of the band at once.
        for (int i = 0; i < dstW; ++i) {
            const TContribution& c = cols[static_cast<size_t>(i)];
            resample_detail::CombineRows(tin.data() + static_cast<size_t>(c.First) * bandStride,
                                         static_cast<ptrdiff_t>(bandStride), c.Weights.data(),
                                         static_cast<int>(c.Weights.size()),
                                         tout.data() + static_cast<size_t>(i) * bandStride, nb * 4);
        }
        int b = 0;
#if FV_X86_SIMD
        // 16-byte writes stay inside the row while two more pixels follow the four written
        const int vecOut = std::max(0, dstW - 2);
        if (simd && kHaveSsse3 && vecOut >= 4) {
            for (; b + 4 <= nb; b += 4) {
                uint8_t* o[4];
                for (int k = 0; k < 4; ++k) o[k] = outRows + static_cast<size_t>(b + k) * hStride;
                const uint8_t* s = tout.data() + static_cast<size_t>(b) * 4;
                const int done = TransposeOut4Rows(s, bandStride, o, vecOut);
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* sp = s + static_cast<size_t>(done) * bandStride + static_cast<size_t>(k) * 4;
                    uint8_t* dp = o[k] + static_cast<size_t>(done) * 3;
                    int x = done;
                    // Each 4-byte copy spills one byte into the next pixel, which the next copy
                    // overwrites; the last pixel gets exactly 3 bytes.
                    for (; x + 1 < dstW; ++x, sp += bandStride, dp += 3) std::memcpy(dp, sp, 4);
                    std::memcpy(dp, sp, 3);
                }
            }
        }
#endif
        for (; b < nb; ++b) {
            uint8_t* d = outRows + static_cast<size_t>(b) * hStride;
            const uint8_t* s = tout.data() + static_cast<size_t>(b) * 4;
            int x = 0;
            // each word's fourth byte lands on the next pixel, which is written right after
            for (; x + 1 < dstW; ++x, s += bandStride, d += 3) std::memcpy(d, s, 4);
            std::memcpy(d, s, 3);
        }
    };

    // The rows destination row y combines, in the window (rowBytes apart), filled band by band:
    // fill(w1, nb, at) puts source rows w1..w1+nb-1 (horizontally filtered or as they are) there.
    auto windowFor = [&](const TContribution& r, size_t rowBytes, const auto& fill) {
        // Returns the window's copy of source row first, and loads bands until row last - 1 is in
        // the window as well.
        const int first = r.First;
        const int last = r.First + static_cast<int>(r.Weights.size());  // exclusive
        // Rows from w0 up to first are dropped only when room is needed; otherwise they stay for
        // the next destination rows that share them.
        if (first < w0 || first > w1) w0 = w1 = first;  // the window does not reach this row: start afresh
        while (w1 < last) {
            if (static_cast<size_t>(w1 - w0) + kBand > capacity && first > w0) {
                // make room: keep only the rows from this destination row's first one on
                std::memmove(window.data(), window.data() + static_cast<size_t>(first - w0) * rowBytes,
                             static_cast<size_t>(w1 - first) * rowBytes);
                w0 = first;
            }
            // nb is limited by the band size, the rows left in the source and the free room. Since
            // w1 < last <= first + maxTaps, the room is always more than 2 * kBand, so every pass
            // of this loop moves w1 forward.
            const int nb = std::min({kBand, srcH - w1, static_cast<int>(capacity) - (w1 - w0)});
            source(w1, nb, band);
            fill(nb, window.data() + static_cast<size_t>(w1 - w0) * rowBytes);
            w1 += nb;
        }
        return window.data() + static_cast<size_t>(first - w0) * rowBytes;
    };
    auto combine = [](const TContribution& r, const uint8_t* base, size_t rowBytes, uint8_t* out) {
        // A single tap always weighs exactly 16384, so a plain copy gives the same bytes as
        // combining.
        if (r.Weights.size() == 1) {
            std::memcpy(out, base, rowBytes);
        } else {
            resample_detail::CombineRows(base, static_cast<ptrdiff_t>(rowBytes), r.Weights.data(),
                                         static_cast<int>(r.Weights.size()), out, static_cast<int>(rowBytes));
        }
    };

    // Rows first: the window holds horizontally filtered rows dstW pixels wide, and each
    // destination row is a vertical combination of them.
    if (!verticalFirst) {
        auto filtered = [&](int nb, uint8_t* at) { filterBand(nb, at); };
        for (int y = 0; y < dstH; ++y) {
            const TContribution& r = rows[static_cast<size_t>(y)];
            const uint8_t* base = windowFor(r, hStride, filtered);
            uint8_t* out = wide ? line.data() : dst.ScanLine(y);
            combine(r, base, hStride, out);
            if (wide) resample_detail::ExpandRow(line.data(), dst.ScanLine(y), dstW);
            rep.Row(y + 1);
        }
        return;
    }
    // Columns first: the window keeps source rows as they come, each band of destination rows
    // is combined from them at the source's width and then filtered across like a band of source
    // rows.
    const size_t srcBytes = static_cast<size_t>(srcW) * 3;
    // The window is rebuilt at the source's width with the same number of rows, because it now
    // holds raw source rows.
    window.assign(srcBytes * capacity + 16, 0);
    std::vector<uint8_t> mid(srcBytes * kBand + 16), outBand(hStride * kBand + 16);
    auto raw = [&](int nb, uint8_t* at) {
        for (int k = 0; k < nb; ++k) std::memcpy(at + static_cast<size_t>(k) * srcBytes, band[k], srcBytes);
    };
    // Each group of up to 16 destination rows is first combined vertically into mid at the
    // source's width. filterBand then treats mid as a band of source rows and filters it across.
    for (int y0 = 0; y0 < dstH; y0 += kBand) {
        const int nb = std::min(kBand, dstH - y0);
        for (int k = 0; k < nb; ++k) {
            const TContribution& r = rows[static_cast<size_t>(y0 + k)];
            combine(r, windowFor(r, srcBytes, raw), srcBytes, mid.data() + static_cast<size_t>(k) * srcBytes);
        }
        for (int k = 0; k < nb; ++k) band[k] = mid.data() + static_cast<size_t>(k) * srcBytes;
        filterBand(nb, outBand.data());
        for (int k = 0; k < nb; ++k) {
            const uint8_t* o = outBand.data() + static_cast<size_t>(k) * hStride;
            if (wide)
                resample_detail::ExpandRow(o, dst.ScanLine(y0 + k), dstW);
            else
                std::memcpy(dst.ScanLine(y0 + k), o, hStride);
        }
        // Progress is reported once for each group of rows, not once for each row.
        rep.Row(y0 + nb);
    }
}

// Each destination pixel takes the source pixel at its position times srcW / dstW, truncated: srcW
// = 3 and dstW = 2 give sx = 1.5, so x = 1 reads column 1. The long double keeps large products
// exact.
void Nearest(TBitmap& src, TBitmap& dst, const TProgressEvent& progress) {
    src.SetPixelFormat(pf24bit);
    dst.SetPixelFormat(pf24bit);
    if (src.Empty() || dst.Empty()) return;
    const int srcW = src.Width(), srcH = src.Height(), dstW = dst.Width(), dstH = dst.Height();
    const long double sx = static_cast<long double>(srcW) / dstW;
    const long double sy = static_cast<long double>(srcH) / dstH;
    std::vector<int> xs(static_cast<size_t>(dstW));
    for (int x = 0; x < dstW; ++x) xs[x] = std::min(srcW - 1, static_cast<int>(x * sx)) * 3;
    TProgressReporter rep(progress, dstH);
    for (int y = 0; y < dstH; ++y) {
        const uint8_t* s = src.ScanLine(std::min(srcH - 1, static_cast<int>(y * sy)));
        uint8_t* d = dst.ScanLine(y);
        for (int x = 0; x < dstW; ++x, d += 3) {
            const uint8_t* p = s + xs[x];
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
        }
        rep.Row(y + 1);
    }
}

void Bilinear(TBitmap& src, TBitmap& dst, const TProgressEvent& progress) {
    src.SetPixelFormat(pf24bit);
    dst.SetPixelFormat(pf24bit);
    if (src.Empty() || dst.Empty()) return;
    const int srcW = src.Width(), srcH = src.Height(), dstW = dst.Width(), dstH = dst.Height();
    // The scale is (srcW - 1) / dstW, so positions stay below the last source pixel; srcW = 5 and
    // dstW = 2 give u = 2 for x = 1, with fraction 0.
    const float sx = static_cast<float>(srcW - 1) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH - 1) / static_cast<float>(dstH);
    std::vector<int> xi(static_cast<size_t>(dstW)), xi1(static_cast<size_t>(dstW)), fx(static_cast<size_t>(dstW));
    for (int x = 0; x < dstW; ++x) {
        const float u = static_cast<float>(x) * sx;
        const int i = static_cast<int>(u);
        xi[x] = std::min(i, srcW - 1) * 3;
        xi1[x] = std::min(i + 1, srcW - 1) * 3;  // a one-pixel-wide source has no right neighbour
        fx[x] = static_cast<int>((u - static_cast<float>(i)) * 256.0f);
    }
    // the two horizontally interpolated source rows, re-read only when the row index advances
    std::vector<uint16_t> h0(static_cast<size_t>(dstW) * 3), h1(static_cast<size_t>(dstW) * 3);
    // Row indices of the source rows currently interpolated into h0 and h1; -1 means none.
    int have0 = -1, have1 = -1;
    auto interp = [&](int row, std::vector<uint16_t>& h) {
        const uint8_t* s = src.ScanLine(row);
        for (int x = 0; x < dstW; ++x) {
            const int f = fx[x];
            const uint8_t* a = s + xi[x];
            const uint8_t* b = s + xi1[x];
            for (int c = 0; c < 3; ++c) h[x * 3 + c] = static_cast<uint16_t>((a[c] * (256 - f) + b[c] * f) >> 8);
        }
    };
    TProgressReporter rep(progress, dstH);
    for (int y = 0; y < dstH; ++y) {
        const float v = static_cast<float>(y) * sy;
        const int j = std::min(static_cast<int>(v), srcH - 1);
        const int j1 = std::min(j + 1, srcH - 1);
        const int fy = static_cast<int>((v - static_cast<float>(static_cast<int>(v))) * 256.0f);
        if (have0 != j) {
            // When the new upper row is the old lower row, the two buffers swap instead of
            // interpolating it again.
            if (have1 == j) {
                h0.swap(h1);
                std::swap(have0, have1);
            } else {
                interp(j, h0);
                have0 = j;
            }
        }
        if (have1 != j1) {
            interp(j1, h1);
            have1 = j1;
        }
        uint8_t* d = dst.ScanLine(y);
        const int n = dstW * 3;
        // Blends the two interpolated rows by fy / 256, with the result truncated.
        for (int k = 0; k < n; ++k) d[k] = static_cast<uint8_t>((h0[k] * (256 - fy) + h1[k] * fy) >> 8);
        rep.Row(y + 1);
    }
}

namespace {

// Column i averages cn[i] pixels from cs[i]; with s = (srcW - 1) / dstW = 2, column 0 covers
// source columns 0 and 1. Each destination row starts right after the last source row of the one
// before it, and ends at floor((r + 1) * t).
void AreaAverageDirect(TBitmap& src, TBitmap& dst, const TProgressEvent& progress) {
    const int srcW = src.Width(), srcH = src.Height(), dstW = dst.Width(), dstH = dst.Height();
    const long double s = static_cast<long double>(srcW - 1) / dstW;
    const long double t = static_cast<long double>(srcH - 1) / dstH;
    // column spans; an empty span (a destination wider than its source) takes one pixel
    std::vector<int> cs(static_cast<size_t>(dstW)), cn(static_cast<size_t>(dstW));
    for (int i = 0; i < dstW; ++i) {
        int a = static_cast<int>(i * s);
        int b = static_cast<int>((i + 1) * s);
        a = std::min(a, srcW - 1);
        cs[i] = a;
        cn[i] = std::max(1, std::min(b, srcW) - a);
    }
    std::vector<uint32_t> sum(static_cast<size_t>(dstW) * 3);
    TProgressReporter rep(progress, dstH);
    int prevEnd = -1;
    for (int r = 0; r < dstH; ++r) {
        int r0 = std::min(prevEnd + 1, srcH - 1);
        int r1 = std::min(static_cast<int>((r + 1) * t), srcH - 1);
        if (r1 < r0) r1 = r0;  // an empty span (destination taller than source) takes one row
        prevEnd = r1;
        std::fill(sum.begin(), sum.end(), 0u);
        for (int y = r0; y <= r1; ++y) {
            const uint8_t* row = src.ScanLine(y);
            for (int i = 0; i < dstW; ++i) {
                const uint8_t* p = row + static_cast<size_t>(cs[i]) * 3;
                uint32_t b = 0, g = 0, rr = 0;
                for (int k = 0; k < cn[i]; ++k, p += 3) {
                    b += p[0];
                    g += p[1];
                    rr += p[2];
                }
                sum[i * 3] += b;
                sum[i * 3 + 1] += g;
                sum[i * 3 + 2] += rr;
            }
        }
        // The sum is divided by the number of source pixels in the block, rows times columns, and
        // the result is truncated.
        const uint32_t rows = static_cast<uint32_t>(r1 - r0 + 1);
        uint8_t* d = dst.ScanLine(r);
        for (int i = 0; i < dstW; ++i) {
            const uint32_t div = rows * static_cast<uint32_t>(cn[i]);
            d[i * 3] = static_cast<uint8_t>(sum[i * 3] / div);
            d[i * 3 + 1] = static_cast<uint8_t>(sum[i * 3 + 1] / div);
            d[i * 3 + 2] = static_cast<uint8_t>(sum[i * 3 + 2] / div);
        }
        rep.Row(r + 1);
    }
}

}  // namespace

void AreaAverage(TBitmap& src, TBitmap& dst, const TProgressEvent& progress) {
    src.SetPixelFormat(pf24bit);
    dst.SetPixelFormat(pf24bit);
    if (src.Empty() || dst.Empty()) return;
    const int srcW = src.Width(), srcH = src.Height(), dstW = dst.Width(), dstH = dst.Height();
    // ratio is the number of source pixels behind each destination pixel.
    const float ratio = (static_cast<float>(srcW) / static_cast<float>(dstW)) *
                        (static_cast<float>(srcH) / static_cast<float>(dstH));
    if (ratio > 255.0f) {
        // blocks of more than 255 pixels go through an intermediate of 4x the target size; the
        // intermediate never exceeds the source in either direction
        TBitmap inter(std::min(4 * dstW, srcW), std::min(4 * dstH, srcH));
        // 4000 x 3000 down to 100 x 75 has a ratio of 1600, so it goes first to 400 x 300 (ratio
        // 100) and then down by 16. The recursive call splits the work again if its own ratio is
        // still above 255.
        AreaAverage(src, inter, {});
        AreaAverage(inter, dst, progress);
        return;
    }
    // Only enlarging in both directions takes nearest neighbour; shrinking in one direction and
    // growing in the other takes the block average.
    if (dstW >= srcW && dstH >= srcH) {
        Nearest(src, dst, progress);
        return;
    }
    AreaAverageDirect(src, dst, progress);
}

void Resample(TBitmap& src, TBitmap& dst, int method, const TProgressEvent& progress) {
    // Either bitmap with a zero or negative side raises EImageAbort before any pixel is touched.
    if (src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 || dst.Height() <= 0) throw EImageAbort("");
    switch (method) {
        case rmNearest: Nearest(src, dst, progress); return;
        case rmBox: FilteredResample(src, dst, fkBox, progress); return;
        case rmTriangle: FilteredResample(src, dst, fkTriangle, progress); return;
        case rmSinc: FilteredResample(src, dst, fkSinc, progress); return;
        case rmLanczos3: FilteredResample(src, dst, fkLanczos3, progress); return;
        case rmPolynomial: FilteredResample(src, dst, fkPolynomial, progress); return;
        case rmBSpline: FilteredResample(src, dst, fkBSpline, progress); return;
        default: {
            // The default method averages blocks when the width shrinks by a factor of 2 or more
            // and neither side grows; any other change goes through bilinear blending.
            const float f = static_cast<float>(src.Width()) / static_cast<float>(dst.Width());
            if (f >= 2.0f && dst.Width() <= src.Width() && dst.Height() <= src.Height())
                AreaAverage(src, dst, progress);
            else
                Bilinear(src, dst, progress);
            return;
        }
    }
}

void ResizeBitmap(TBitmap& bmp, int w, int h, const TProgressEvent& progress, int method) {
    if (bmp.Width() <= 0 || bmp.Height() <= 0 || w <= 0 || h <= 0) throw EImageAbort("");
    if (w == bmp.Width() || h == bmp.Height()) return;
    // The result is built in a separate bitmap and swapped in, so bmp keeps its pixels if Resample
    // throws.
    TBitmap out(w, h);
    Resample(bmp, out, method, progress);
    bmp.Swap(out);
}

// Splits n items into m blocks from[i] <= index < to[i]. For n = 10 and m = 4, from is 0, 2, 5, 7
// and to is 2, 5, 7, 10. For m > n each block still gets one item: n = 2 and m = 3 give from 0, 0,
// 1 and to 1, 1, 2.
void BlockBounds(int n, int m, std::vector<int>& from, std::vector<int>& to) {
    from.resize(static_cast<size_t>(m));
    to.resize(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        from[static_cast<size_t>(i)] = std::min(n - 1, static_cast<int>(static_cast<int64_t>(i) * n / m));
        to[static_cast<size_t>(i)] =
            std::max(from[static_cast<size_t>(i)] + 1, static_cast<int>(static_cast<int64_t>(i + 1) * n / m));
    }
}

}  // namespace fv
