/*
 * Internal interface shared by the library's sources. The shared object
 * gives these operations external C names too, so that tests and tools can
 * drive the readers and parsers one by one.
 *
 * Conventions:
 *  - an operation that can fail returns 0 or a negative code; a code names
 *    the source line of the returning statement, the message of the same
 *    failure names the line of the logging statement;
 *  - every object parser gets its payload size by value and keeps it as its
 *    remaining counter, which every read checks and lowers;
 *  - integers in the file are little-endian and are brought into host order
 *    in place with swap_bytes_u16/u32/u64.
 */
#ifndef QELASF_INTERN_H
#define QELASF_INTERN_H

#include <stdint.h>
#include <stdio.h>

#include "qelasf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- object framing -------------------------------------------------- */

typedef struct asf_objheader {
    uint8_t guid[16]; /* as stored in the file */
    uint64_t size;    /* Object Size in host order, header included */
} asf_objheader;

/* Object type ids of the object-type table; 0 = not in the table. */
enum asf_object_type {
    ASF_OBJ_UNKNOWN = 0,
    ASF_OBJ_HEADER = 1,
    ASF_OBJ_CONTENT_DESCRIPTION = 2,
    ASF_OBJ_EXTENDED_CONTENT_DESCRIPTION = 3,
    ASF_OBJ_HEADER_EXTENSION = 4,
    ASF_OBJ_METADATA = 5,
    ASF_OBJ_METADATA_LIBRARY = 6,
    ASF_OBJ_STREAM_PROPERTIES = 7,
    ASF_OBJ_FILE_PROPERTIES = 8,
    ASF_OBJ_AUDIO_MEDIA = 9,
    ASF_OBJ_VIDEO_MEDIA = 10,
    ASF_OBJ_CODEC_LIST = 11,
    ASF_OBJ_CONTENT_BRANDING = 12,
    ASF_OBJ_STREAM_BITRATE_PROPERTIES = 13,
    ASF_OBJ_EXTENDED_STREAM_PROPERTIES = 14,
    ASF_OBJ_PIXEL_ASPECT_RATIO = 15,
    ASF_OBJ_CONTENT_ENCRYPTION = 16,
    ASF_OBJ_EXTENDED_CONTENT_ENCRYPTION = 17
};

/* ---- working records of one call ------------------------------------- */

typedef struct asf_stream {
    uint32_t number;
    uint32_t type; /* 1 video, 2 audio, 0 not (yet) known */
    uint32_t bitrate;
    uint8_t encrypted;
    char *codec_name;
    uint16_t format_tag;
    uint32_t channels;
    uint32_t samplerate;
    uint32_t bits_per_sample;
    char *fourcc;
    uint32_t bit_count;
    uint32_t width;
    uint32_t height;
    uint32_t framerate;
    struct asf_stream *next;
} asf_stream;

typedef struct asf_codec {
    uint32_t type; /* 1 video, 2 audio */
    char *name;
    char *description;
    char *bitrate_mode;
    uint32_t bitrate;
    uint32_t samplerate;
    uint32_t channels;
    struct asf_codec *next;
} asf_codec;

#define ASF_LEVEL_ERROR "ERROR"
#define ASF_LEVEL_WARN "WARN "

/* ---- reading primitives and log -------------------------------------- */

QELASF_API void swap_bytes_u16(uint16_t *value);
QELASF_API void swap_bytes_u32(uint32_t *value);
QELASF_API void swap_bytes_u64(uint64_t *value);
QELASF_API void asf_setstring(char **slot, const char *source);
QELASF_API int asf_read_bytes(FILE *stream, void *buffer, uint32_t length, uint32_t *remaining);
QELASF_API int asf_skip_bytes(FILE *stream, uint32_t length);
QELASF_API void asf_log(const char *function, int line, const char *level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
QELASF_API void asf_time2isostr(int64_t time, char **slot);

/* ---- typed value readers --------------------------------------------- */

QELASF_API int asf_read_wchar_string(FILE *stream, uint32_t length, char **slot, uint32_t *remaining);
QELASF_API int asf_read_array_string(FILE *stream, uint32_t length, char **slot, uint32_t *remaining);
QELASF_API int asf_read_qword_string(FILE *stream, char **slot, uint32_t *remaining);
QELASF_API int asf_read_dword_string(FILE *stream, char **slot, uint32_t *remaining);
QELASF_API int asf_read_word_string(FILE *stream, char **slot, uint32_t *remaining);

/* ---- header walk ----------------------------------------------------- */

QELASF_API uint32_t asf_getobjecttype(const uint8_t *guid);
QELASF_API int asf_parse_header_object(FILE *stream, asf_metainfos *record, asf_fileinfo *fileinfo,
                                       asf_stream **streams, asf_codec **codecs);

/* ---- object parsers: (stream, payload size, target) ------------------ */

QELASF_API int asf_parse_file_properties(FILE *stream, uint32_t size, asf_fileinfo *fileinfo);
QELASF_API int asf_parse_content_description(FILE *stream, uint32_t size, asf_metainfos *record);
QELASF_API int asf_parse_extended_content_description(FILE *stream, uint32_t size, asf_metainfos *record);
QELASF_API int asf_parse_metadata_object(FILE *stream, uint32_t size, asf_metainfos *record);
QELASF_API int asf_parse_metadata_library_object(FILE *stream, uint32_t size, asf_metainfos *record);
QELASF_API int asf_parse_stream_properties(FILE *stream, uint32_t size, asf_stream **streams);
QELASF_API int asf_parse_stream_bitrate_properties(FILE *stream, uint32_t size, asf_stream **streams);
QELASF_API int asf_parse_extended_stream_properties_object(FILE *stream, uint32_t size, asf_stream **streams);
QELASF_API int asf_parse_codec_list_object(FILE *stream, uint32_t size, asf_codec **codecs);

/* ---- lists ----------------------------------------------------------- */

QELASF_API void asf_free_content_list(asf_content *head);
QELASF_API const char *asf_find_bitrate_mode_from_content(const asf_content *head);

QELASF_API int asf_find_encrypted_stream(const asf_stream *head);
QELASF_API void asf_add_video_stream(asf_videostream **list, const asf_stream *stream, const asf_codec *codecs,
                                     uint32_t position);
QELASF_API void asf_add_audio_stream(asf_audiostream **list, const asf_stream *stream, const asf_codec *codecs,
                                     uint32_t position);
QELASF_API void asf_free_stream_list(asf_stream *head);
QELASF_API void asf_free_videostream_list(asf_videostream *head);
QELASF_API void asf_free_audiostream_list(asf_audiostream *head);

QELASF_API void asf_free_codec_list(asf_codec *head);
QELASF_API const char *asf_find_bitrate_mode_from_codec(const asf_codec *head);

/* ---- built-in name tables -------------------------------------------- */

QELASF_API const char *asf_get_videocodecname_by_fourcc(const char *fourcc);
QELASF_API const char *asf_get_audiocodecname_by_cc(uint16_t codec_id);

#ifdef __cplusplus
}
#endif

#endif /* QELASF_INTERN_H */
