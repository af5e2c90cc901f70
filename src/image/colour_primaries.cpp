/*
 * Builds 3 x 3 colour matrices and applies them to 24-bit bitmaps. PrimariesToXyz turns
 * chromaticities into an RGB-to-XYZ matrix. IccToSrgb reads an RGB ICC profile's rXYZ, gXYZ and
 * bXYZ colorants and combines them with the inverse of the D50 sRGB matrix into a source-to-sRGB
 * matrix. TColourConverter precomputes sRGB decode and encode tables, so ApplyColourMatrix can
 * transform each pixel in linear light, row by row. Matrices are row-major: element [3*i + j] is
 * row i, column j.
 */
#include "image/colour_primaries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace fv {

namespace {

TMatrix3 Multiply(const TMatrix3& a, const TMatrix3& b) {
    TMatrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

// Inverts by cofactors. Returns false for a near-singular matrix (|det| < 1e-12), leaving out
// untouched.
bool Invert(const TMatrix3& m, TMatrix3& out) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::fabs(det) < 1e-12) return false;
    out = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    return true;
}

// The sRGB transfer curve and its inverse, on values 0..1.
double ToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double FromLinear(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

}  // namespace

// p holds x,y pairs for red, green, blue and white. Each becomes a column (x/y, 1, (1-x-y)/y). The
// scales s solve m * s = white, so RGB (1,1,1) maps to the white point with Y equal to 1.
// Primaries that form a singular matrix give the identity.
TMatrix3 PrimariesToXyz(const double p[8]) {
    const auto column = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1 - x - y) / y}; };
    const auto r = column(p[0], p[1]), g = column(p[2], p[3]), b = column(p[4], p[5]), w = column(p[6], p[7]);
    const TMatrix3 m = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    TMatrix3 inv;
    if (!Invert(m, inv)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = inv[3 * i] * w[0] + inv[3 * i + 1] * w[1] + inv[3 * i + 2] * w[2];
    TMatrix3 out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = m[3 * i + j] * s[j];
    return out;
}

TMatrix3 SrgbToXyz() {
    static const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    return PrimariesToXyz(kSrgb);
}

TMatrix3 SrgbToXyzD50() {
    // the colorants of the ICC's own sRGB profile
    return {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786, 0.0606169, 0.0139322, 0.0971045, 0.7141733};
}

// Maps source RGB to XYZ, then back through the inverted sRGB matrix; gives the identity if that
// matrix cannot be inverted.
TMatrix3 ToSrgbMatrix(const TMatrix3& source, const TMatrix3& srgb) {
    TMatrix3 inv;
    if (!Invert(srgb, inv)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return Multiply(inv, source);
}

// Any element more than 0.003 from the identity counts as a change; i % 4 == 0 selects the
// diagonal elements 0, 4 and 8.
bool IsColourChange(const TMatrix3& m) {
    for (int i = 0; i < 9; ++i)
        if (std::fabs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) > 0.003) return true;
    return false;
}

// The tag count at 128 is bounded so that every 12-byte entry from 132 on lies inside size. Each
// colorant's three signed 16.16 fixed values fill one column of out. A malformed colorant tag
// rejects the profile, and so does a missing one.
bool IccColorants(const uint8_t* p, size_t size, TMatrix3& out) {
    if (!p || size < 132 || std::memcmp(p + 16, "RGB ", 4) != 0) return false;
    const uint32_t count = GetBE32(p + 128);
    if (count > (size - 132) / 12) return false;
    bool have[3] = {false, false, false};
    static const char* const kTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t* e = p + 132 + 12 * t;
        const uint32_t off = GetBE32(e + 4), len = GetBE32(e + 8);
        for (int c = 0; c < 3; ++c) {
            if (std::memcmp(e, kTags[c], 4) != 0) continue;
            if (len < 20 || off > size || size - off < 20 || std::memcmp(p + off, "XYZ ", 4) != 0) return false;
            for (int k = 0; k < 3; ++k)
                out[3 * k + c] = static_cast<int32_t>(GetBE32(p + off + 8 + 4 * k)) / 65536.0;
            have[c] = true;
        }
    }
    return have[0] && have[1] && have[2];
}

// Profiles over 4 MiB are refused. A matrix close to the identity also returns false, so callers
// can skip the conversion, although m is still set.
bool IccToSrgb(const uint8_t* icc, size_t size, TMatrix3& m) {
    if (!icc || size == 0 || size > (4u << 20)) return false;
    TMatrix3 source;
    if (!IccColorants(icc, size, source)) return false;
    m = ToSrgbMatrix(source, SrgbToXyzD50());
    return IsColourChange(m);
}

namespace {
constexpr int kEncodeSteps = 4096;
}  // namespace

// FLinear decodes each 8-bit value. FEncode samples the inverse curve at 4097 points over 0..1, so
// encoding a pixel needs no pow.
TColourConverter::TColourConverter(const TMatrix3& m) {
    for (int i = 0; i < 256; ++i) FLinear[i] = static_cast<float>(ToLinear(i / 255.0));
    for (int i = 0; i <= kEncodeSteps; ++i)
        FEncode[static_cast<size_t>(i)] =
            static_cast<uint8_t>(std::lround(FromLinear(static_cast<double>(i) / kEncodeSteps) * 255.0));
    for (int i = 0; i < 9; ++i) FM[i] = static_cast<float>(m[i]);
}

// blueFirst chooses which byte holds red, for BGR layouts; step is the byte distance between
// pixels. Results are clamped to 0..1 and rounded to the nearest step, so 0.5 reads FEncode[2048].
void TColourConverter::Row(uint8_t* d, int count, int step, bool blueFirst) const {
    const int ri = blueFirst ? 2 : 0, bi = blueFirst ? 0 : 2;
    const auto encode = [&](float v) {
        const float c = std::clamp(v, 0.0f, 1.0f);
        return FEncode[static_cast<size_t>(c * kEncodeSteps + 0.5f)];
    };
    for (int x = 0; x < count; ++x, d += step) {
        const float r = FLinear[d[ri]], g = FLinear[d[1]], b = FLinear[d[bi]];
        d[ri] = encode(FM[0] * r + FM[1] * g + FM[2] * b);
        d[1] = encode(FM[3] * r + FM[4] * g + FM[5] * b);
        d[bi] = encode(FM[6] * r + FM[7] * g + FM[8] * b);
    }
}

// Only non-empty 24-bit bitmaps are changed, in place, read as BGR with 3-byte pixels.
void ApplyColourMatrix(TBitmap& bmp, const TMatrix3& m) {
    if (bmp.Empty() || bmp.PixelFormat() != pf24bit) return;
    const TColourConverter c(m);
    for (int y = 0; y < bmp.Height(); ++y) c.Row(bmp.ScanLine(y), bmp.Width(), 3, true);
}

}  // namespace fv
