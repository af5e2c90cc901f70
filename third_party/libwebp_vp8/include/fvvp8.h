// A VP8 (lossy WebP) decoder that hands the picture over in rows of macroblocks as they are
// made, instead of writing whole planes: for pictures that are reduced right away (thumbnails).
#ifndef FV_THIRD_PARTY_FVVP8_H
#define FV_THIRD_PARTY_FVVP8_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FvVp8Rows {
    void* user;
    // the frame's size, before any row; returning 0 stops the decode
    int (*start)(void* user, int width, int height);
    // rows [y, y + count) of the luma plane and their chroma rows (half width and height, rounded
    // up; the first is row y / 2); returning 0 stops the decode
    int (*rows)(void* user, int y, int count, const uint8_t* luma, int lumaStride, const uint8_t* u, const uint8_t* v,
                int chromaStride);
} FvVp8Rows;

// Decodes the payload of a "VP8 " chunk (the frame, from its frame tag). Without the loop filter
// when skipFilter is set. Returns 0 when every row was handed over, else libwebp's status code
// (VP8StatusCode) with its message in *message (a static string).
int FvVp8DecodeRows(const uint8_t* data, size_t size, int skipFilter, const FvVp8Rows* out, const char** message);

#ifdef __cplusplus
}
#endif

#endif
