// Writing the scalefactors and the Huffman code words chosen by the counting
// stage. The choices (tables, region counts, count1 table) are taken from the
// GranuleInfo as they are; this file only emits them.
#include "bitstream/main_data.h"

#include <algorithm>

#include "bitstream/bit_writer.h"
#include "bitstream/huffman_tables.h"
#include "bitstream/scalefactor_lengths.h"

namespace vorn {
namespace {

// LSF scalefactors come in four partitions, each with its own slen.
constexpr int kLsfPartitions = 4;
// Table 14 is written with the codes of table 16.
constexpr int kCountingOnlyTable = 14;
constexpr int kWrittenForCountingOnly = 16;
// Tables from 16 on append linbits to values at the escape.
constexpr int kFirstLinbitsTable = 16;
constexpr int kLinbitsEscape = 15;  // largest value coded without linbits
// Short blocks split their regions at short band 3, times three for the three windows.
constexpr int kShortRegionBand = 3;
constexpr int kLastLongEdge = 22;

// Thin wrapper that keeps the writer's arguments and the bit count together.
struct MainDataWriter {
    BitstreamBuffer& stream;
    int side_info_bytes;
    int bits = 0;

    void put(uint32_t value, int n) {
        put_bits(stream, side_info_bytes, value, n);
        bits += n;
    }
};

void write_mpeg1_scalefactors(MainDataWriter& w, const GranuleInfo& gi) {
    // Only the low four bits select the slen rows.
    const int compress = gi.scalefac_compress & 15;
    for (int b = 0; b < gi.band_count; ++b) {
        const int sf = gi.scalefac[b];
        if (sf == -1) continue;  // shared with granule 0 through scfsi
        // Bands before band_split use slen1 and the rest slen2; negative values other than -1 are
        // written as 0.
        w.put(static_cast<uint32_t>(std::max(sf, 0)), b < gi.band_split ? kSlen1[compress] : kSlen2[compress]);
    }
}

// Long blocks take one value per band; short blocks three per band (windows
// 0, 1, 2), stored consecutively, so both read the same run of scalefac.
void write_lsf_scalefactors(MainDataWriter& w, const GranuleInfo& gi) {
    // With no partition row chosen, no scalefactors are written.
    if (gi.lsf_partition == nullptr) return;
    int b = 0;
    for (int p = 0; p < kLsfPartitions; ++p) {
        for (int i = 0; i < gi.lsf_partition[p] && b < kMaxCodedBands; ++i, ++b) {
            w.put(static_cast<uint32_t>(std::max(gi.scalefac[b], 0)), gi.slen[p]);
        }
    }
}

void write_sign(MainDataWriter& w, const GranuleInfo& gi, int line) {
    w.put(gi.xr[line] < 0.0f ? 1u : 0u, 1);
}

void write_pair_region(MainDataWriter& w, const GranuleInfo& gi, int start, int end, int table_select) {
    // Table 0 writes nothing, because the region is coded as all zero.
    if (table_select == 0 || start >= end) return;
    const int table = table_select == kCountingOnlyTable ? kWrittenForCountingOnly : table_select;
    const HuffmanCodeTable& h = kHuffmanTables[table];
    const bool escapes = table >= kFirstLinbitsTable;
    for (int i = start; i < end; i += 2) {
        int x = gi.ix[i];
        int y = gi.ix[i + 1];
        int x_ext = 0;
        int y_ext = 0;
        if (escapes) {
            // In a linbits table, x = 20 is coded as 15 and followed by 5 in h.linbits bits.
            if (x >= kLinbitsEscape) {
                x_ext = x - kLinbitsEscape;
                x = kLinbitsEscape;
            }
            if (y >= kLinbitsEscape) {
                y_ext = y - kLinbitsEscape;
                y = kLinbitsEscape;
            }
        }
        const int index = x * h.xlen + y;
        w.put(h.code[index], h.len[index]);
        // The decoder's order is the code word, then x's linbits and sign, then y's; a sign is
        // sent only for nonzero values.
        if (escapes && x == kLinbitsEscape) w.put(static_cast<uint32_t>(x_ext), h.linbits);
        if (x != 0) write_sign(w, gi, i);
        if (escapes && y == kLinbitsEscape) w.put(static_cast<uint32_t>(y_ext), h.linbits);
        if (y != 0) write_sign(w, gi, i + 1);
    }
}

void write_big_values(MainDataWriter& w, const EncoderState& state, const GranuleInfo& gi) {
    const int big = gi.big_values;
    if (gi.block_type == kBlockShort) {
        // Short blocks have two regions: up to three times the start of short band 3, capped by
        // big_values, then up to big_values.
        const int split = std::min(3 * state.sfb.s[kShortRegionBand], big);
        write_pair_region(w, gi, 0, split, gi.table_select[0]);
        write_pair_region(w, gi, split, big, gi.table_select[1]);
        return;
    }
    // Region 0 spans region0_count + 1 long bands and region 1 spans region1_count + 1 more. With
    // counts 7 and 2, the edges are sfb.l[8] and sfb.l[11], each capped at big_values and at band
    // 22.
    const int edge1 = std::min(gi.region0_count + 1, kLastLongEdge);
    const int edge2 = std::min(gi.region0_count + gi.region1_count + 2, kLastLongEdge);
    const int region1 = std::min(state.sfb.l[edge1], big);
    const int region2 = std::min(state.sfb.l[edge2], big);
    write_pair_region(w, gi, 0, region1, gi.table_select[0]);
    write_pair_region(w, gi, region1, region2, gi.table_select[1]);
    write_pair_region(w, gi, region2, big, gi.table_select[2]);
}

void write_count1(MainDataWriter& w, const GranuleInfo& gi) {
    const int table = gi.count1table_select & 1;
    // Only whole quads before count1_end are coded.
    for (int i = gi.big_values; i + 4 <= gi.count1_end; i += 4) {
        // Each value in a quad is 0 or 1, so the quad forms a 4-bit index; (1, 0, 1, 1) gives 8 +
        // 2 + 1 = 11.
        const int p = 8 * gi.ix[i] + 4 * gi.ix[i + 1] + 2 * gi.ix[i + 2] + gi.ix[i + 3];
        w.put(kCount1Code[table][p], kCount1Len[table][p]);
        for (int k = 0; k < 4; ++k) {
            if (gi.ix[i + k] != 0) write_sign(w, gi, i + k);
        }
    }
}

}  // namespace

int write_main_data(EncoderState& state) {
    const EncoderConfig& c = state.config;
    MainDataWriter w{state.bitstream, c.side_info_bytes};
    // Granule-major, then channel, matching the order in which the side information lists them.
    for (int gr = 0; gr < c.granules_per_frame; ++gr) {
        for (int ch = 0; ch < c.coded_channels; ++ch) {
            const GranuleInfo& gi = state.side_info.granule[gr][ch];
            if (c.version == 1) {
                write_mpeg1_scalefactors(w, gi);
            } else {
                write_lsf_scalefactors(w, gi);
            }
            write_big_values(w, state, gi);
            write_count1(w, gi);
        }
    }
    return w.bits;
}

}  // namespace vorn
