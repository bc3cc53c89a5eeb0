/* The README's small host. */
#include <stdio.h>
#include <qelasf.h>

int main(int argc, char **argv)
{
    asf_metainfos *info;
    /* The argument count is tested first, so argv[1] is never used when absent; info starts
       uninitialized and is read only after a zero status. */
    if (argc < 2 || qelasf_get_metainfos(argv[1], &info) != 0)
        return 1;
    printf("%lld bytes, %u s\n", (long long)info->fileinfo->file_size, info->fileinfo->duration);
    for (asf_content *c = info->content_list; c; c = c->next)
        printf("%s = %s\n", c->name, c->value);
    for (asf_audiostream *a = info->audio_streams; a; a = a->next)
        printf("audio #%u: %s, %u Hz, %u channels\n", a->number,
               a->codec_name ? a->codec_name : "?", a->samplerate, a->channels);
    /* Both loops walk lists reached through info, so the release comes after them. */
    qelasf_free_metainfos(info);
    return 0;
}
