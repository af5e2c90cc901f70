#pragma once
// The HEVC decoder libheif uses for thumbnails (heif_codec.cpp registers it on a thumbnail's context
// only): libde265 with its two in-loop filters, deblocking and SAO, left out. They smooth block
// edges and ringing at the picture's full size, which a thumbnail reduced several times over
// cannot show, and they cost about a tenth of the decoding. Pictures beyond the decoders' pixel
// limit are refused before libde265 allocates them.
//
// With a TReducedHevcDecoding alive on the thread, the decoder also reduces each picture by whole
// blocks of factor x factor samples and gives it as RGB, straight from libde265's planes. libheif
// 1.15 would otherwise make every full-size picture RGB (4:4:4), whatever was asked for, and then
// convert it again to the format asked for: a third of a phone photo's thumbnail went there. The
// picture libheif gets is then that small RGB one, which it turns and mirrors by the file's
// transforms as usual. Only for a picture that is one coded image (a grid's tiles would be placed
// by their full sizes).
struct heif_decoder_plugin;

namespace fv {

const heif_decoder_plugin* ThumbnailHevcDecoder();

// how YCbCr samples become RGB: the coefficients of the matrix and the range
struct TYcbcrCoding {
    double Kr = 0.299, Kb = 0.114;
    bool FullRange = true;
};

class TReducedHevcDecoding {
public:
    TReducedHevcDecoding(int factor, TYcbcrCoding coding);
    ~TReducedHevcDecoding();
    TReducedHevcDecoding(const TReducedHevcDecoding&) = delete;
    TReducedHevcDecoding& operator=(const TReducedHevcDecoding&) = delete;

private:
    int FSavedFactor;
    TYcbcrCoding FSavedCoding;
};

}  // namespace fv
