// Default host services for programs that have none of their own: the C
// library's allocator and a UTF-16LE to UTF-8 converter.
#include "qelasf_host.h"
#include "utf16.h"

#include <stdlib.h>
#include <string.h>

#define QELASF_HOST_API extern "C" __attribute__((visibility("default")))

QELASF_HOST_API void *slab_dmalloc(size_t size, const char *, int) { return malloc(size ? size : 1); }

QELASF_HOST_API void *slab_dcalloc(size_t count, size_t size, const char *, int) {
    return calloc(count ? count : 1, size ? size : 1);
}

QELASF_HOST_API char *slab_dstrdup(const char *text, const char *, int) { return text ? strdup(text) : nullptr; }

QELASF_HOST_API void slab_cbcontext_free(void *block, const char *, int) { free(block); }

QELASF_HOST_API char *ConvertLenStringFromUCS2LEToUTF8_WithAlloc(const char *text, size_t byte_len) {
    return qelasf_host::utf16le_to_new_utf8(text, byte_len, [](size_t size) { return malloc(size); });
}
