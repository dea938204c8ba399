/*
 * Encodes a piece of PCM into one finished Ogg Vorbis stream, and decodes a run of such streams
 * back to PCM, with libogg for the pages and libvorbis for the sound. Encoding goes from headers
 * through blocks and packets to pages; decoding goes the other way, pulling pages from a sync
 * layer fed on demand. Both write through Sink, which keeps to the output's capacity. Library
 * state lives in local objects, so an early return frees it, and outLen stays 0 on failure.
 */
#include "media/vorbis_coder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace media {

namespace {

// Appends to a bounded output; false once it would overflow.
struct Sink {
    uint8_t* out;
    size_t cap;
    size_t len = 0;
    bool Put(const void* p, size_t n) {
        // Comparing with the room left cannot overflow, as len never passes cap. With cap 100 and
        // len 90, a put of 11 is refused and nothing of it is written.
        if (n > cap - len) return false;
        std::memcpy(out + len, p, n);
        len += n;
        return true;
    }
    bool Page(const ogg_page& pg) { return Put(pg.header, pg.header_len) && Put(pg.body, pg.body_len); }
};

// `init` turns true only when every member is set up, and the destructor relies on it. A failed
// Init has cleared vi itself and leaves nothing else to free.
struct VorbisEncoderState {
    bool init = false;
    ogg_stream_state os {};
    vorbis_info vi {};
    vorbis_comment vc {};
    vorbis_dsp_state vd {};
    vorbis_block vb {};

    bool Init(float quality) {
        vorbis_info_init(&vi);
        if (vorbis_encode_setup_vbr(&vi, kAudioChannels, kAudioRate, quality) != 0 ||
            vorbis_encode_setup_init(&vi) != 0) {
            vorbis_info_clear(&vi);
            return false;
        }
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        std::random_device rd;
        // The decoder takes a changed serial number as the start of the next stream, so streams
        // joined end to end need different ones. The mask keeps it from being negative.
        ogg_stream_init(&os, static_cast<int>(rd() & 0x7FFFFFFF));
        init = true;
        return true;
    }
    ~VorbisEncoderState() {
        if (!init) return;
        ogg_stream_clear(&os);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
};

// Drains the encoder's blocks into the stream and the stream's pages into
// the sink; false on overflow.
bool DrainBlocks(VorbisEncoderState& e, Sink& sink, bool& eos) {
    while (vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
        vorbis_analysis(&e.vb, nullptr);
        vorbis_bitrate_addblock(&e.vb);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&e.vd, &op)) {
            ogg_stream_packetin(&e.os, &op);
            ogg_page pg;
            while (!eos && ogg_stream_pageout(&e.os, &pg) > 0) {
                if (!sink.Page(pg)) return false;
                if (ogg_page_eos(&pg)) eos = true;
            }
        }
    }
    return true;
}

}  // namespace

bool EncodeOggVorbis(const uint8_t* pcm, size_t pcmLen, uint8_t* out, size_t outCap, size_t& outLen, float quality) {
    outLen = 0;
    if (!pcm || !out || pcmLen == 0 || pcmLen >= kVorbisChunk) return false;
    VorbisEncoderState e;
    if (!e.Init(quality)) return false;
    Sink sink {out, outCap};
    ogg_packet h, hc, hcode;
    vorbis_analysis_headerout(&e.vd, &e.vc, &h, &hc, &hcode);
    ogg_stream_packetin(&e.os, &h);
    ogg_stream_packetin(&e.os, &hc);
    ogg_stream_packetin(&e.os, &hcode);
    ogg_page pg;
    // Flushing puts the headers out before any sound, so the first audio packet starts on a fresh
    // page, as Ogg Vorbis requires.
    while (ogg_stream_flush(&e.os, &pg) > 0)
        if (!sink.Page(pg)) return false;
    size_t frames = pcmLen / 4;
    float** buf = vorbis_analysis_buffer(&e.vd, static_cast<int>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* f = pcm + 4 * i;
        // Low byte first, scaled to -1..1: bytes 00 and 80 (hex) make -32,768 and so -1.0, while
        // 32,767 stays just under 1.
        buf[0][i] = static_cast<int16_t>(f[0] | (f[1] << 8)) / 32768.f;
        buf[1][i] = static_cast<int16_t>(f[2] | (f[3] << 8)) / 32768.f;
    }
    vorbis_analysis_wrote(&e.vd, static_cast<int>(frames));
    // A count of 0 tells libvorbis that the sound ends here. Only then does it encode the last
    // partial block and mark the last packet, which gives the final page its end flag.
    vorbis_analysis_wrote(&e.vd, 0);
    bool eos = false;
    if (!DrainBlocks(e, sink, eos)) return false;
    while (!eos && ogg_stream_flush(&e.os, &pg) > 0) {
        if (!sink.Page(pg)) return false;
        if (ogg_page_eos(&pg)) eos = true;
    }
    outLen = sink.len;
    return true;
}

namespace {

struct VorbisDecoderState {
    ogg_sync_state oy {};
    VorbisDecoderState() { ogg_sync_init(&oy); }
    ~VorbisDecoderState() { ogg_sync_clear(&oy); }
};

// One logical stream's decoder; cleared when it goes out of scope.
struct StreamDecoder {
    ogg_stream_state os {};
    vorbis_info vi {};
    vorbis_comment vc {};
    vorbis_dsp_state vd {};
    vorbis_block vb {};
    bool synth = false;
    explicit StreamDecoder(int serial) {
        ogg_stream_init(&os, serial);
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
    }
    ~StreamDecoder() {
        if (synth) {
            vorbis_block_clear(&vb);
            vorbis_dsp_clear(&vd);
        }
        ogg_stream_clear(&os);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
};

// Feeds input to the sync layer: the whole rest in one go (the input is at
// most one frame area, far below a chunk). False when nothing was left.
bool Feed(ogg_sync_state& oy, const uint8_t*& p, const uint8_t* end) {
    if (p >= end) return false;
    size_t n = std::min<size_t>(static_cast<size_t>(end - p), kVorbisChunk);
    char* b = ogg_sync_buffer(&oy, static_cast<long>(n));
    std::memcpy(b, p, n);
    ogg_sync_wrote(&oy, static_cast<long>(n));
    p += n;
    return true;
}

// The next page, feeding more input as needed; false at the end of input.
bool NextPage(ogg_sync_state& oy, ogg_page& pg, const uint8_t*& p, const uint8_t* end) {
    for (;;) {
        int r = ogg_sync_pageout(&oy, &pg);
        if (r > 0) return true;
        // A negative result means bytes were skipped to find a page; the buffer may still hold
        // one, so the loop asks again before it feeds. Only 0 asks for more input.
        if (r == 0 && !Feed(oy, p, end)) return false;
    }
}

}  // namespace

bool DecodeOggVorbis(const uint8_t* stream, size_t len, uint8_t* out, size_t outCap, size_t& outLen) {
    outLen = 0;
    if (!stream || !out) return false;
    VorbisDecoderState st;
    const uint8_t* p = stream;
    const uint8_t* end = stream + len;
    Sink sink {out, outCap};
    ogg_page pg;
    bool pending = false;  // a page of the next chained stream, already read
    bool sawPage = false;
    // One pass for each logical stream. When a foreign page ended the last pass, pg already holds
    // the first page of the next stream, and reading another would lose it.
    while (pending || NextPage(st.oy, pg, p, end)) {
        pending = false;
        sawPage = true;
        StreamDecoder d(ogg_page_serialno(&pg));
        if (ogg_stream_pagein(&d.os, &pg) < 0) return false;
        ogg_packet op;
        if (ogg_stream_packetout(&d.os, &op) != 1) return false;
        if (vorbis_synthesis_headerin(&d.vi, &d.vc, &op) < 0) return false;
        if (d.vi.channels < 1 || d.vi.channels > 2) return false;
        int headers = 1;
        while (headers < 3) {
            int r = ogg_stream_packetout(&d.os, &op);
            if (r < 0) return false;
            if (r == 0) {
                // The headers may span pages. Running out here fails the whole call, even after
                // earlier streams were decoded.
                if (!NextPage(st.oy, pg, p, end)) return false;
                if (ogg_stream_pagein(&d.os, &pg) < 0) return false;
                continue;
            }
            if (vorbis_synthesis_headerin(&d.vi, &d.vc, &op) < 0) return false;
            ++headers;
        }
        if (vorbis_synthesis_init(&d.vd, &d.vi) != 0) return false;
        vorbis_block_init(&d.vd, &d.vb);
        d.synth = true;
        bool eos = false;
        while (!eos) {
            int r = ogg_stream_packetout(&d.os, &op);
            if (r == 0) {
                if (ogg_page_eos(&pg)) break;
                if (!NextPage(st.oy, pg, p, end)) {
                    outLen = sink.len;  // cut after audio: what was decoded so far
                    return true;
                }
                if (ogg_page_serialno(&pg) != d.os.serialno) {
                    pending = true;  // the next stream of a chain begins
                    break;
                }
                if (ogg_stream_pagein(&d.os, &pg) < 0) break;
                continue;
            }
            if (r < 0) continue;
            // A packet that does not decode is skipped. The first good one yields no sound yet,
            // since blocks overlap and samples come out with the next.
            if (vorbis_synthesis(&d.vb, &op) == 0) vorbis_synthesis_blockin(&d.vd, &d.vb);
            float** pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&d.vd, &pcm)) > 0) {
                int ch = d.vi.channels;
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < ch; ++c) {
                        // Rounds to the nearest: 0.5 becomes 16,383.5 + 0.5, so 16,384. Decoded
                        // sound can overshoot 1.0, and without the clamp a loud peak would wrap to
                        // the opposite sign.
                        int v = static_cast<int>(std::floor(pcm[c][i] * 32767.f + .5f));
                        v = std::clamp(v, -32768, 32767);
                        uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
                        if (!sink.Put(le, 2)) return false;
                    }
                // Marks the n samples as used; without it pcmout would hand out the same ones
                // again and the loop would not end.
                vorbis_synthesis_read(&d.vd, n);
            }
            if (op.e_o_s) eos = true;
        }
    }
    // A whole chunk without a single page is not an Ogg stream.
    if (!sawPage && len >= kVorbisChunk) return false;
    outLen = sink.len;
    return true;
}

}  // namespace media
