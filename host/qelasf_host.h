/*
 * Services that the host process supplies to libqelasf.
 *
 * The library leaves these five functions undefined; the dynamic loader binds
 * them to the host executable or to a library the host loaded before it.
 * A host without such services links libqelasf_host beside libqelasf.
 *
 * Every allocation and release carries the name of the library source file
 * that makes it and a line number, for the host's allocation bookkeeping.
 */
#ifndef QELASF_HOST_H
#define QELASF_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An uninitialised block of at least size bytes, or NULL. */
void *slab_dmalloc(size_t size, const char *file, int line);

/* A zero-filled block of count * size bytes, or NULL. */
void *slab_dcalloc(size_t count, size_t size, const char *file, int line);

/* A new NUL-terminated copy of text, or NULL. */
char *slab_dstrdup(const char *text, const char *file, int line);

/* Releases a block from any of the functions above or from the converter. */
void slab_cbcontext_free(void *block, const char *file, int line);

/*
 * Converts byte_len bytes of UCS-2/UTF-16 little-endian text to a new
 * NUL-terminated UTF-8 string (released with slab_cbcontext_free), or NULL.
 * The input is not NUL-terminated; the converter relies on byte_len only and
 * neither keeps nor releases the input.
 */
char *ConvertLenStringFromUCS2LEToUTF8_WithAlloc(const char *text, size_t byte_len);

#ifdef __cplusplus
}
#endif

#endif /* QELASF_HOST_H */
