/*
 * VORN encoder library: the public, C-compatible interface.
 *
 * Lifecycle of a handle:
 *   encoder_create           a handle with every parameter at its default
 *   encoder_set_*            choose parameters (any time before init; later
 *                            calls change the record but not the running encoder)
 *   encoder_init_params      resolve the parameters; 0 on success, -1 on failure
 *                            (on failure every parameter is exactly as before)
 *   encoder_encode_buffer_*  feed PCM, receive MP3 bytes
 *   encoder_flush            encode the last frames and drain the reservoir
 *   encoder_get_vbr_tag_frame  the finished Xing/Info frame for the placeholder
 *   encoder_close            release everything
 * In a gapless chain, encoder_flush_gapless and encoder_restart_stream take the
 * place of encoder_flush and start the next output stream on the same handle.
 *
 * Result conventions: setters return 0, or -1 for an invalid handle or a
 * rejected value (the field is then unchanged unless the setter clamps).
 * Getters return 0 (0.0) for an invalid handle; encoder_get_mode returns 4.
 * Encoding and flushing return the number of bytes written, or a negative
 * EncoderStatus. Buffers passed in stay the caller's; the encoder copies what
 * it keeps.
 *
 * Output buffers: an encoding or flushing call writes all of its bytes or
 * none. When out cannot take them all, the call returns -1
 * (ENCODER_STATUS_BUFFER_TOO_SMALL) and none of out's bytes belong to the
 * stream; its samples were taken all the same, and its bytes wait inside the
 * encoder: they come first in the next call that has room for them (the next
 * samples, or the flush). Do not pass the samples of a -1 call again. Any
 * other negative result keeps the bytes coded so far the same way. A flush
 * that returned -1 completes the stream when called again with room enough;
 * out_size 0 means no limit. encoder_get_max_input_samples tells how many
 * samples a buffer of a given size always has room for.
 *
 * Threads: one handle must not be used by two threads at the same time.
 * Separate handles may be used from separate threads at the same time; they
 * share nothing but constant tables, built once under a lock. Callbacks run
 * on the thread that called into the handle. A handle may also have threads
 * of its own (encoder_set_threads): they belong to that handle alone, start
 * in encoder_init_params, work only while the handle encodes, never call a
 * callback, and are joined by encoder_close; the rules above hold as they
 * are. The output is the same for every thread count.
 */
#ifndef VORN_ENCODER_H
#define VORN_ENCODER_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* Version of this interface; VORN_VERSION_STRING equals encoder_version_text(). */
#define VORN_VERSION_MAJOR 4
#define VORN_VERSION_MINOR 1
#define VORN_VERSION_STRING "4.1"

/* Marks the functions the shared library exports; everything else in it
 * stays internal. */
#if defined(__GNUC__)
#define VORN_EXPORT __attribute__((visibility("default")))
#else
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The handle: a pointer to the caller's parameter record. */
typedef struct EncoderParams EncoderParams;

/* Message sink: a printf-style format and its argument list. A null callback
 * silences its channel; the default writes to standard error. */
typedef int (*EncoderCallback)(const char* format, va_list args);
/* The same with the pointer given to its setter, so one callback can serve
 * many handles. */
typedef int (*EncoderUserCallback)(const char* format, va_list args, void* user);

/* Negative results of the encoding and flushing functions. */
typedef enum EncoderStatus {
    ENCODER_STATUS_BUFFER_TOO_SMALL = -1,
    ENCODER_STATUS_OUT_OF_MEMORY = -2,
    ENCODER_STATUS_NOT_SET_UP = -3,
    ENCODER_STATUS_PSY_FAILED = -4,
    ENCODER_STATUS_REPLAYGAIN_FAILED = -6,
    ENCODER_STATUS_FRAME_DOES_NOT_FIT = -13,
    ENCODER_STATUS_BAD_SAMPLE = -14
} EncoderStatus;

/* Text of a status code ("the encoder failed" for unknown codes). */
VORN_EXPORT const char* encoder_status_text(int status);

/* ---- lifecycle ---- */
VORN_EXPORT EncoderParams* encoder_create(void);
VORN_EXPORT int encoder_close(EncoderParams* handle);
VORN_EXPORT int encoder_init_params(EncoderParams* handle);
VORN_EXPORT int encoder_restart_stream(EncoderParams* handle);

/* ---- parameters (defaults in parentheses) ---- */
VORN_EXPORT int encoder_set_expected_samples(EncoderParams* handle, uint32_t samples); /* 0xFFFFFFFF: unknown */
VORN_EXPORT uint32_t encoder_get_expected_samples(const EncoderParams* handle);
VORN_EXPORT int encoder_set_input_channels(EncoderParams* handle, int channels); /* 2; 1 or 2 */
VORN_EXPORT int encoder_get_input_channels(const EncoderParams* handle);
VORN_EXPORT int encoder_set_input_rate(EncoderParams* handle, int hz); /* 44100; > 0 */
VORN_EXPORT int encoder_get_input_rate(const EncoderParams* handle);
VORN_EXPORT int encoder_set_output_rate(EncoderParams* handle, int hz); /* 0 = chosen at init; else a standard rate */
VORN_EXPORT int encoder_get_output_rate(const EncoderParams* handle);
VORN_EXPORT int encoder_set_scale(EncoderParams* handle, float scale); /* 1.0; finite, -4096..4096 */
VORN_EXPORT float encoder_get_scale(const EncoderParams* handle);
VORN_EXPORT int encoder_set_scale_left(EncoderParams* handle, float scale);
VORN_EXPORT float encoder_get_scale_left(const EncoderParams* handle);
VORN_EXPORT int encoder_set_scale_right(EncoderParams* handle, float scale);
VORN_EXPORT float encoder_get_scale_right(const EncoderParams* handle);
VORN_EXPORT int encoder_set_write_vbr_tag(EncoderParams* handle, int on); /* 1 */
VORN_EXPORT int encoder_get_write_vbr_tag(const EncoderParams* handle);
VORN_EXPORT int encoder_set_decode_mode(EncoderParams* handle, int on); /* 0 */
VORN_EXPORT int encoder_get_decode_mode(const EncoderParams* handle);
VORN_EXPORT int encoder_set_quality(EncoderParams* handle, int quality); /* -1 = not set; clamps to 0..9 */
VORN_EXPORT int encoder_get_quality(const EncoderParams* handle);
VORN_EXPORT int encoder_set_mode(EncoderParams* handle, int mode); /* 4: 0 stereo, 1 joint, 2 dual, 3 mono, 4 not set */
VORN_EXPORT int encoder_get_mode(const EncoderParams* handle);
VORN_EXPORT int encoder_set_force_mid_side(EncoderParams* handle, int on);
VORN_EXPORT int encoder_get_force_mid_side(const EncoderParams* handle);
VORN_EXPORT int encoder_set_free_format(EncoderParams* handle, int on);
VORN_EXPORT int encoder_get_free_format(const EncoderParams* handle);
VORN_EXPORT int encoder_set_replaygain_analysis(EncoderParams* handle, int on);
VORN_EXPORT int encoder_get_replaygain_analysis(const EncoderParams* handle);
VORN_EXPORT int encoder_set_measure_output(EncoderParams* handle, int on);
VORN_EXPORT int encoder_get_measure_output(const EncoderParams* handle);
VORN_EXPORT int encoder_set_auto_tags(EncoderParams* handle, int on); /* 1 */
VORN_EXPORT int encoder_set_gapless_count(EncoderParams* handle, int count);
VORN_EXPORT int encoder_set_gapless_index(EncoderParams* handle, int index);
VORN_EXPORT int encoder_set_sfscale(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_cbr_bitrate(EncoderParams* handle, int kbps); /* above 320 also disables the reservoir */
VORN_EXPORT int encoder_get_cbr_bitrate(const EncoderParams* handle);
VORN_EXPORT int encoder_set_compression_ratio(EncoderParams* handle, float ratio);
VORN_EXPORT float encoder_get_compression_ratio(const EncoderParams* handle);
VORN_EXPORT int encoder_set_copyright(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_original(EncoderParams* handle, int on); /* 1 */
VORN_EXPORT int encoder_set_emphasis(EncoderParams* handle, int emphasis); /* 0, 1 or 3; 2 is reserved */
VORN_EXPORT int encoder_set_error_protection(EncoderParams* handle, int on);
/* 2: 0 default, 1 strict ISO, 2 maximum */
VORN_EXPORT int encoder_set_buffer_constraint(EncoderParams* handle, int constraint);
VORN_EXPORT int encoder_set_no_reservoir(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_noise_measure_long(EncoderParams* handle, int type);
VORN_EXPORT int encoder_get_noise_measure_long(const EncoderParams* handle);
VORN_EXPORT int encoder_set_noise_measure_short(EncoderParams* handle, int type);
VORN_EXPORT int encoder_get_noise_measure_short(const EncoderParams* handle);
VORN_EXPORT int encoder_set_experimental_y(EncoderParams* handle, int value);
VORN_EXPORT int encoder_set_experimental_z(EncoderParams* handle, int value);
VORN_EXPORT int encoder_set_psy_tuning_flags(EncoderParams* handle, int flags);
VORN_EXPORT int encoder_get_psy_tuning_flags(const EncoderParams* handle);
VORN_EXPORT int encoder_set_preset(EncoderParams* handle, int preset);
/* 0 CBR, 1 VBR new, 2 VBR old, 3 ABR, 4 VBR default */
VORN_EXPORT int encoder_set_vbr_mode(EncoderParams* handle, int mode);
VORN_EXPORT int encoder_get_vbr_mode(const EncoderParams* handle);
VORN_EXPORT int encoder_set_vbr_quality(EncoderParams* handle, int quality); /* 4 */
VORN_EXPORT int encoder_get_vbr_quality(const EncoderParams* handle);
VORN_EXPORT int encoder_set_vbr_quality_float(EncoderParams* handle, float quality);
VORN_EXPORT float encoder_get_vbr_quality_float(const EncoderParams* handle);
VORN_EXPORT int encoder_set_abr_mean_kbps(EncoderParams* handle, int kbps); /* 128 */
VORN_EXPORT int encoder_get_abr_mean_kbps(const EncoderParams* handle);
VORN_EXPORT int encoder_set_vbr_min_kbps(EncoderParams* handle, int kbps);
VORN_EXPORT int encoder_get_vbr_min_kbps(const EncoderParams* handle);
VORN_EXPORT int encoder_set_vbr_max_kbps(EncoderParams* handle, int kbps);
VORN_EXPORT int encoder_get_vbr_max_kbps(const EncoderParams* handle);
VORN_EXPORT int encoder_set_vbr_strict_min(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_lowpass_freq(EncoderParams* handle, int hz); /* 0 automatic, -1 none */
VORN_EXPORT int encoder_set_highpass_freq(EncoderParams* handle, int hz); /* 0 or -1 none */
VORN_EXPORT int encoder_set_lowpass_width(EncoderParams* handle, int hz);
VORN_EXPORT int encoder_set_highpass_width(EncoderParams* handle, int hz);
VORN_EXPORT int encoder_set_masking_adjust(EncoderParams* handle, float db);
VORN_EXPORT float encoder_get_masking_adjust(const EncoderParams* handle);
VORN_EXPORT int encoder_set_masking_adjust_short(EncoderParams* handle, float db);
VORN_EXPORT float encoder_get_masking_adjust_short(const EncoderParams* handle);
VORN_EXPORT int encoder_set_ath_only(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_ath_short(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_no_ath(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_ath_type(EncoderParams* handle, int type); /* -1..5 */
VORN_EXPORT int encoder_set_ath_curve(EncoderParams* handle, float curve); /* finite */
VORN_EXPORT float encoder_get_ath_curve(const EncoderParams* handle);
VORN_EXPORT int encoder_set_ath_lower(EncoderParams* handle, float db);
VORN_EXPORT float encoder_get_ath_lower(const EncoderParams* handle);
VORN_EXPORT int encoder_set_athaa_sensitivity(EncoderParams* handle, float db);
VORN_EXPORT float encoder_get_athaa_sensitivity(const EncoderParams* handle);
VORN_EXPORT int encoder_set_disallow_short_blocks(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_only_short_blocks(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_temporal_masking(EncoderParams* handle, int on);
VORN_EXPORT int encoder_set_interchannel_ratio(EncoderParams* handle, float ratio);
VORN_EXPORT float encoder_get_interchannel_ratio(const EncoderParams* handle);
VORN_EXPORT int encoder_set_mid_side_fix(EncoderParams* handle, double value);
VORN_EXPORT float encoder_get_mid_side_fix(const EncoderParams* handle);
VORN_EXPORT int encoder_set_switch_threshold_lrm(EncoderParams* handle, float value);
VORN_EXPORT float encoder_get_switch_threshold_lrm(const EncoderParams* handle);
VORN_EXPORT int encoder_set_switch_threshold_s(EncoderParams* handle, float value);
VORN_EXPORT float encoder_get_switch_threshold_s(const EncoderParams* handle);
VORN_EXPORT int encoder_set_message_callback(EncoderParams* handle, EncoderCallback callback);
VORN_EXPORT int encoder_set_debug_callback(EncoderParams* handle, EncoderCallback callback);
VORN_EXPORT int encoder_set_error_callback(EncoderParams* handle, EncoderCallback callback);
/* Callbacks that also receive `user`. Each of the three channels uses the
 * callback set last, of either kind; a null callback silences the channel. */
VORN_EXPORT int encoder_set_message_callback_user(EncoderParams* handle, EncoderUserCallback callback, void* user);
VORN_EXPORT int encoder_set_debug_callback_user(EncoderParams* handle, EncoderUserCallback callback, void* user);
VORN_EXPORT int encoder_set_error_callback_user(EncoderParams* handle, EncoderUserCallback callback, void* user);
VORN_EXPORT int encoder_set_vector_set(EncoderParams* handle, const char* name); /* "auto", "none", or a set name */
/* Threads that encode one stream: 1, the default, is the caller's thread
 * alone, and the handle starts no thread; 0 is automatic; with 2 a thread of
 * the handle's own analyses each frame while the caller's thread codes the
 * frame before it; with 3 another one codes the second channel of stereo
 * granules in CBR, ABR and the new VBR search (the old VBR search, mode 2,
 * codes one channel after the other, so 2 is all that helps it). Automatic takes as many as help this
 * configuration and the processor has, at most 3; a larger count takes no
 * more than help. With more than one thread a frame's bytes come out one
 * call later (the flush delivers the last), and the statistics count frames
 * once they are coded. A process encoding many streams at once (one handle
 * per stream) uses 1 per handle. Set before encoder_init_params; negative
 * counts are refused. encoder_get_threads: the count in use after a
 * successful init, before it the count asked for. */
VORN_EXPORT int encoder_set_threads(EncoderParams* handle, int threads);
VORN_EXPORT int encoder_get_threads(const EncoderParams* handle);
VORN_EXPORT int encoder_get_vector_set_count(void);
VORN_EXPORT const char* encoder_get_vector_set_name(int index);

/* ---- encoding ---- */
/* left and right hold n samples each; right may be null with one input
 * channel. out_size 0 means unlimited. Returns bytes written or a status
 * (see "Output buffers" above). Float samples are full scale at +-1.0. */
VORN_EXPORT int encoder_encode_buffer_float(EncoderParams* handle, const float* left, const float* right, int n,
                                            unsigned char* out, int out_size);
VORN_EXPORT int encoder_encode_buffer_int32(EncoderParams* handle, const int32_t* left, const int32_t* right, int n,
                                            unsigned char* out, int out_size);
/* pcm holds n frames of the configured input channels (1 or 2), interleaved
 * (left, right, left, ...). */
VORN_EXPORT int encoder_encode_buffer_interleaved_int16(EncoderParams* handle, const int16_t* pcm, int n,
                                                        unsigned char* out, int out_size);
VORN_EXPORT int encoder_encode_buffer_interleaved_float(EncoderParams* handle, const float* pcm, int n,
                                                        unsigned char* out, int out_size);
VORN_EXPORT int encoder_flush(EncoderParams* handle, unsigned char* out, int out_size);
VORN_EXPORT int encoder_flush_gapless(EncoderParams* handle, unsigned char* out, int out_size);

/* The finished Xing/Info frame: its size, written to buffer when size allows;
 * 0 when there is none. Its placeholder is the first frame of the stream,
 * right after the ID3v2 tag that automatic tags put in front of it. */
VORN_EXPORT size_t encoder_get_vbr_tag_frame(EncoderParams* handle, unsigned char* buffer, size_t size);
/* Bytes of the ID3v2 tag at the start of the current output stream (0 when
 * there is none, or before a successful init): where the Xing/Info frame goes. */
VORN_EXPORT size_t encoder_get_id3v2_tag_size(const EncoderParams* handle);

/* ---- statistics (no effect before a successful init) ---- */
VORN_EXPORT void encoder_get_bitrate_values(const EncoderParams* handle, int out[14]);
VORN_EXPORT void encoder_get_bitrate_counts(const EncoderParams* handle, int out[14]);
VORN_EXPORT void encoder_get_stereo_mode_counts(const EncoderParams* handle, int out[4]);
VORN_EXPORT void encoder_get_bitrate_stereo_counts(const EncoderParams* handle, int out[14][4]);
VORN_EXPORT void encoder_get_block_type_counts(const EncoderParams* handle, int out[6]);
VORN_EXPORT void encoder_get_bitrate_block_counts(const EncoderParams* handle, int out[14][6]);

/* ---- derived values (0 before a successful init) ---- */
VORN_EXPORT int encoder_get_mpeg_version(const EncoderParams* handle);
VORN_EXPORT int encoder_get_start_delay(const EncoderParams* handle);
VORN_EXPORT int encoder_get_frame_samples(const EncoderParams* handle);
VORN_EXPORT int encoder_get_frames_encoded(const EncoderParams* handle);
VORN_EXPORT int encoder_get_track_gain(const EncoderParams* handle);
VORN_EXPORT float encoder_get_output_peak(const EncoderParams* handle);
VORN_EXPORT int encoder_get_headroom_gain_change(const EncoderParams* handle);
VORN_EXPORT float encoder_get_headroom_scale(const EncoderParams* handle);
VORN_EXPORT int encoder_get_frame_estimate(const EncoderParams* handle);
VORN_EXPORT int encoder_get_max_input_samples(const EncoderParams* handle, int buffer_bytes);

/* ---- version texts ---- */
VORN_EXPORT const char* encoder_version_text(void);
VORN_EXPORT const char* encoder_version_short_text(void);
VORN_EXPORT const char* encoder_tag_version_text(void);
VORN_EXPORT const char* encoder_home_text(void);
VORN_EXPORT const char* encoder_build_width_text(void);
VORN_EXPORT int encoder_get_bitrate_table_entry(int row, int index);

/* ---- configuration report ----
 * Both describe an initialised encoder through its message callback and do
 * nothing for an invalid handle or one that was not set up. The summary is
 * what a front end shows before encoding; the details list the internals. */
VORN_EXPORT void encoder_report_summary(const EncoderParams* handle);
VORN_EXPORT void encoder_report_details(const EncoderParams* handle);

/* ==================================================================== */
/* ---- ID3 tags ----
 * One tag description per handle, filled by the setters below at any time
 * before the tags are rendered. An ID3v1 tag (128 bytes) is produced once
 * anything was set; an ID3v2 tag (version 2.3, or 2.4 with UTF-8 texts) when
 * a text does not fit ID3v1, a frame only ID3v2 can hold was set, or it was
 * asked for. With auto_tags (the default) the encoder puts the ID3v2 tag at
 * the start of its output and the ID3v1 tag after the last frame; otherwise
 * the caller renders them with encoder_render_id3v2/encoder_render_id3v1.
 * UTF-16 texts are 0-terminated 16-bit units, with or without a byte-order
 * mark (a swapped mark means the units are byte-swapped). Setter results:
 * 0; -1 a malformed ID or value; -7 "description=text" lacks its "=";
 * -254 out of memory; -255 a frame ID this encoder does not write. Every
 * function ignores an invalid handle (setters then return -1, renderers 0). */

/* Back to an empty description with only the encoder's TSSE frame. */
VORN_EXPORT void encoder_id3_reset(EncoderParams* handle);
/* Choice of tag versions and padding. */
VORN_EXPORT void encoder_id3_force_v2(EncoderParams* handle);
VORN_EXPORT void encoder_id3_force_v2_utf8(EncoderParams* handle);
VORN_EXPORT void encoder_id3_only_v1(EncoderParams* handle);
VORN_EXPORT void encoder_id3_only_v2(EncoderParams* handle);
VORN_EXPORT void encoder_id3_pad_v1_spaces(EncoderParams* handle);
VORN_EXPORT void encoder_id3_pad_v2_default(EncoderParams* handle);          /* 128 bytes of padding */
VORN_EXPORT void encoder_id3_set_padding(EncoderParams* handle, size_t bytes); /* at most 128000 */

/* ISO-8859-1 fields of both tags; a null or empty text does nothing. */
VORN_EXPORT int encoder_id3_set_title(EncoderParams* handle, const char* text);
VORN_EXPORT int encoder_id3_set_artist(EncoderParams* handle, const char* text);
VORN_EXPORT int encoder_id3_set_album(EncoderParams* handle, const char* text);
VORN_EXPORT int encoder_id3_set_year(EncoderParams* handle, const char* text);
VORN_EXPORT int encoder_id3_set_comment(EncoderParams* handle, const char* text);
/* "track" or "track/total"; -1 when the track is not 1..255 (ID3v2 is then forced). */
VORN_EXPORT int encoder_id3_set_track(EncoderParams* handle, const char* text);
/* A genre number 0..147 or a name (abbreviations like "Alt. Rock" match);
 * -1 for a number beyond the list. An unknown name sets ID3v1 genre 12
 * ("Other") and keeps the name for ID3v2. */
VORN_EXPORT int encoder_id3_set_genre(EncoderParams* handle, const char* text);
/* A frame given as "ID=value" (COMM, TXXX, WXXX: "ID=description=text"). */
VORN_EXPORT int encoder_id3_set_frame_text(EncoderParams* handle, const char* text);
VORN_EXPORT int encoder_id3_set_frame_text_utf8(EncoderParams* handle, const char* text);
VORN_EXPORT int encoder_id3_set_frame_text_utf16(EncoderParams* handle, const uint16_t* text);
/* A frame by its four-character ID. A frame that ID3v1 has no field for
 * (anything but TIT2, TPE1, TALB, TYER, TRCK, TCON and COMM) makes an ID3v2
 * tag due; the ID3v1 fields themselves are set by the setters above. */
VORN_EXPORT int encoder_id3_set_text_utf8(EncoderParams* handle, const char* id, const char* text);
VORN_EXPORT int encoder_id3_set_text_utf16(EncoderParams* handle, const char* id, const uint16_t* text);
/* A COMM frame; a null language means the default ("eng"), a null
 * description an empty one. */
VORN_EXPORT int encoder_id3_set_comment_u8(EncoderParams* handle, const char* language, const char* description,
                                           const char* text);
VORN_EXPORT int encoder_id3_set_comment_u16(EncoderParams* handle, const char* language, const uint16_t* description,
                                            const uint16_t* text);
/* A JPEG, PNG or GIF picture (copied); -1 and no change for any other data;
 * a null pointer removes the picture. */
VORN_EXPORT int encoder_id3_set_album_art(EncoderParams* handle, const void* data, size_t size);
/* What the picture shows, as the APIC picture type: 0 "Other" (the default)
 * to 20, e.g. 3 for the front cover; -1 and no change for any other value. */
VORN_EXPORT int encoder_id3_set_album_art_type(EncoderParams* handle, int type);

/* Calls callback(number, name, user) for all 148 genres, alphabetically. */
typedef void (*EncoderGenreCallback)(int number, const char* name, void* user);
VORN_EXPORT void encoder_id3_list_genres(EncoderGenreCallback callback, void* user);
/* Index of a genre given as a number or a (possibly abbreviated) name, as
 * encoder_id3_set_genre selects it: -1 for a number beyond the list, -2 for
 * a name that is not in it. */
VORN_EXPORT int encoder_id3_lookup_genre(const char* text);

/* The ID3v2 tag: 0 when none is due; its size when buffer is null or
 * smaller than the tag; else the tag is written and its size returned. */
VORN_EXPORT size_t encoder_render_id3v2(EncoderParams* handle, unsigned char* buffer, size_t size);
/* The ID3v1 tag: 128 when size is below 128; 0 when buffer is null or no
 * ID3v1 tag is due; else 128 after writing it. */
VORN_EXPORT size_t encoder_render_id3v1(EncoderParams* handle, unsigned char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* VORN_ENCODER_H */
