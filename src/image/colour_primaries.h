#pragma once
// Pictures whose colours are stated for other primaries than sRGB's (a phone's Display P3, a
// camera's BT.2020) are brought to sRGB, so that they do not look washed out on an sRGB screen.
// Both kinds of statement reduce to the source's RGB -> XYZ matrix: nclx chromaticities, and an
// ICC matrix profile's colorant tags. The tone curve is taken to be sRGB's, as those profiles have.
#include <array>
#include <cstddef>
#include <cstdint>

#include "image/bitmap.h"

namespace fv {

using TMatrix3 = std::array<double, 9>;  // row-major

// RGB -> XYZ of primaries and white point given as xy chromaticities
TMatrix3 PrimariesToXyz(const double rgbw[8]);
// sRGB's own primaries (D65), and its colorants as an ICC profile states them (adapted to D50)
TMatrix3 SrgbToXyz();
TMatrix3 SrgbToXyzD50();
// The source RGB -> sRGB matrix from the source's RGB -> XYZ matrix and sRGB's in the same white.
TMatrix3 ToSrgbMatrix(const TMatrix3& sourceToXyz, const TMatrix3& srgbToXyz);
// false when the matrix is the identity within a rounding, so the picture can stay as it is
bool IsColourChange(const TMatrix3& m);
// the rXYZ, gXYZ and bXYZ colorants of an ICC profile (D50); false for other profiles (grey, LUT)
bool IccColorants(const uint8_t* icc, size_t size, TMatrix3& toXyzD50);
// the source RGB -> sRGB matrix of an ICC matrix profile; false when the profile is sRGB's within
// a rounding, too large, or not a matrix profile (nothing to change)
bool IccToSrgb(const uint8_t* icc, size_t size, TMatrix3& toSrgb);
// Converts pixels through linear light by the matrix: rows of 3 or 4 bytes a pixel, red first
// or blue first (an alpha byte is left as it is).
class TColourConverter {
public:
    explicit TColourConverter(const TMatrix3& m);
    void Row(uint8_t* pixels, int count, int step, bool blueFirst) const;

private:
    float FLinear[256];
    std::array<uint8_t, 4097> FEncode;
    float FM[9];
};
// Converts every pixel of a 24-bit bitmap through linear light.
void ApplyColourMatrix(TBitmap& bitmap, const TMatrix3& m);

}  // namespace fv
