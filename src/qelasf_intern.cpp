// Diagnostic log and its timestamp.
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "qelasf_support.h"

namespace {

constexpr char kTag[] = "qelasf_intern";
constexpr char kConsole[] = "/dev/console";

// Allocation and release lines of this source.
constexpr int kStampAllocLine = 26;
constexpr int kStampReleaseConsoleLine = 44;
constexpr int kStampReleaseStderrLine = 53;

constexpr size_t kStampSize = 20;  // "YYYY-MM-DD HH:MM:SS" and the terminator
// Shown in place of the timestamp when none could be made.
constexpr char kNoStamp[] = "xxxx-xx-xx xx:xx:xx";

void write_line(FILE *out, const char *stamp, const char *function, int line, const char *level,
                const char *format, va_list args) {
    fprintf(out, "%s qelasf %s: [%s: %d] ", stamp ? stamp : kNoStamp, level, function, line);
    vfprintf(out, format, args);
    fputc('\n', out);
}

}  // namespace

extern "C" {

QELASF_API void asf_time2isostr(int64_t seconds, char **slot) {
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return;  // not representable here
    struct tm tm;
    if (!localtime_r(&t, &tm)) return;
    *slot = static_cast<char *>(slab_dmalloc(kStampSize, kTag, kStampAllocLine));
    if (!*slot) return;
    snprintf(*slot, kStampSize, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

QELASF_API void asf_log(const char *function, int line, const char *level, const char *format, ...) {
    // The console is opened afresh for each message, so nothing stays open
    // between calls and a console that comes and goes is handled.
    FILE *console = fopen64(kConsole, "w");
    FILE *out = console ? console : stderr;
    char *stamp = nullptr;
    asf_time2isostr(static_cast<int64_t>(time(nullptr)), &stamp);
    va_list args;
    va_start(args, format);
    write_line(out, stamp, function, line, level, format, args);
    va_end(args);
    if (console) {
        fclose(console);
        qelasf::release(stamp, kTag, kStampReleaseConsoleLine);
    } else {
        qelasf::release(stamp, kTag, kStampReleaseStderrLine);
    }
}

}  // extern "C"
