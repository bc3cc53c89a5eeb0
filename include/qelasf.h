/*
 * libqelasf - reads the header object of ASF files (.wma, .wmv, .asf).
 *
 * One call of qelasf_get_metainfos() opens a file, reads its ASF header
 * object and hands back one record with the descriptive metadata, the
 * file-level facts and the video and audio streams. The record and every
 * text in it come from the host's allocator (see qelasf_host.h) and are
 * released with qelasf_free_metainfos().
 */
#ifndef QELASF_H
#define QELASF_H

#include <stdint.h>

#if defined(__GNUC__)
#define QELASF_API __attribute__((visibility("default")))
#else
#define QELASF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of qelasf_get_metainfos(). */
enum {
    QELASF_OK = 0,
    QELASF_ERR_NOMEM = 3,     /* a record could not be allocated */
    QELASF_ERR_NOFILE = 6,    /* the path cannot be stat'ed or opened */
    QELASF_ERR_PARAM = 9,     /* a required argument is missing */
    QELASF_ERR_PARSE = 10     /* the ASF header object could not be read */
};

/* One named text of the content list: title, author, every attribute. */
typedef struct asf_content {
    char *name;   /* UTF-8; may be empty */
    char *value;  /* UTF-8 (raw bytes for byte arrays); never empty */
    struct asf_content *next;
} asf_content;

typedef struct asf_fileinfo {
    char *creation_date;  /* "YYYY-MM-DD", local time, or NULL */
    char *creation_time;  /* "HH:MM:SS", local time, or NULL */
    int64_t file_size;    /* bytes on disk */
    uint32_t duration;    /* whole seconds of play time less preroll */
    uint8_t encrypted;    /* 0 or 1 */
    uint8_t broadcast;    /* 0 or 1 */
    uint8_t seekable;     /* 0 or 1 */
    char *bitrate_mode;   /* "vbr", "cbr" or NULL */
    uint32_t max_bitrate; /* bits per second */
    uint32_t avg_bitrate; /* bits per second, from file_size and duration */
} asf_fileinfo;

typedef struct asf_videostream {
    uint32_t number;
    uint8_t encrypted;
    char *bitrate_mode;     /* "vbr", "cbr" or NULL, from the file's codec list */
    char *fourcc;           /* at most 4 characters, or NULL */
    char *codec_name;       /* from the built-in FourCC table, or NULL */
    char *codec_entry_name; /* from the file's codec list, or NULL */
    uint32_t bitrate;
    uint32_t width;
    uint32_t height;
    uint32_t bit_count;
    uint32_t framerate;     /* whole frames per second */
    struct asf_videostream *next;
} asf_videostream;

typedef struct asf_audiostream {
    uint32_t number;
    uint8_t encrypted;
    char *bitrate_mode;     /* "vbr", "cbr" or NULL, from the file's codec list */
    uint32_t format_tag;
    char *codec_name;       /* from the built-in format tag table, or NULL */
    char *codec_entry_name; /* from the file's codec list, or NULL */
    uint32_t bitrate;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t samplerate;
    struct asf_audiostream *next;
} asf_audiostream;

typedef struct asf_metainfos {
    asf_content *content_list;
    asf_fileinfo *fileinfo; /* present in every record handed out */
    asf_videostream *video_streams;
    asf_audiostream *audio_streams;
} asf_metainfos;

/*
 * Reads the ASF header of the file at filepath. On QELASF_OK *metainfos
 * holds a new record owned by the caller. On QELASF_ERR_PARAM and
 * QELASF_ERR_NOFILE *metainfos is left as it was; on QELASF_ERR_NOMEM and
 * QELASF_ERR_PARSE it holds NULL.
 */
QELASF_API int qelasf_get_metainfos(const char *filepath, asf_metainfos **metainfos);

/* Releases a record and everything it owns; NULL is accepted. */
QELASF_API void qelasf_free_metainfos(asf_metainfos *metainfos);

/* Name of an ID3v1/Winamp genre number; "Other" for unknown numbers.
 * The text is constant: never change or release it. */
QELASF_API const char *asf_get_genre_as_string(int genre);

#ifdef __cplusplus
}
#endif

#endif /* QELASF_H */
