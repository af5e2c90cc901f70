// The row-handing door over libwebp's own VP8 decoder (the files under src/, libwebp 1.2.4 as
// Debian ships it). Every global name of this copy is renamed by fvvp8_names.h and hidden, so it
// cannot meet the system's libwebp, which the rest of the program (and Qt's plug-ins) load.
#include "include/fvvp8.h"

#include "src/dec/vp8_dec.h"
#include "src/dec/vp8i_dec.h"

// This copy decodes the opaque VP8 frame only: the decoder is handed the bare frame, never an
// alpha chunk, so it has no alpha data to decompress. Should it ever ask, the answer is no rows,
// which the decoder reports as an error.
const uint8_t* VP8DecompressAlphaRows(VP8Decoder* const dec, const VP8Io* const io, int row, int num_rows) {
    (void)dec;
    (void)io;
    (void)row;
    (void)num_rows;
    return NULL;
}

void WebPDeallocateAlphaMemory(VP8Decoder* const dec) { (void)dec; }

static int PutRows(const VP8Io* io) {
    const FvVp8Rows* out = (const FvVp8Rows*)io->opaque;
    return out->rows(out->user, io->mb_y, io->mb_h, io->y, io->y_stride, io->u, io->v, io->uv_stride);
}

static int Setup(VP8Io* io) {
    (void)io;
    return 1;
}

static void Teardown(const VP8Io* io) { (void)io; }

int FvVp8DecodeRows(const uint8_t* data, size_t size, int skipFilter, const FvVp8Rows* out, const char** message) {
    VP8Decoder* dec = VP8New();
    VP8Io io;
    int status = 0;
    *message = "";
    if (dec == NULL) {
        *message = "out of memory";
        return VP8_STATUS_OUT_OF_MEMORY;
    }
    VP8InitIo(&io);
    io.data = data;
    io.data_size = size;
    io.opaque = (void*)out;
    io.put = PutRows;
    io.setup = Setup;
    io.teardown = Teardown;
    if (!VP8GetHeaders(dec, &io)) {
        status = dec->status_ != VP8_STATUS_OK ? dec->status_ : VP8_STATUS_BITSTREAM_ERROR;
        *message = dec->error_msg_ ? dec->error_msg_ : "bad frame header";
    } else if (!out->start(out->user, io.width, io.height)) {
        status = VP8_STATUS_USER_ABORT;
        *message = "refused";
    } else {
        io.bypass_filtering = skipFilter != 0;
        if (!VP8Decode(dec, &io)) {
            status = dec->status_ != VP8_STATUS_OK ? dec->status_ : VP8_STATUS_BITSTREAM_ERROR;
            *message = dec->error_msg_ ? dec->error_msg_ : "bad frame";
        }
    }
    VP8Delete(dec);
    return status;
}
