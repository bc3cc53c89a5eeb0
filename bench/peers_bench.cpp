// libqelasf against independent ASF header readers, side by side in one run.
//
// For every file of a folder (default: the shared corpus) it times, in this
// process and interleaved round by round (the order of the rows turns every
// round, so that all rows share the machine's noise):
//   (a) qelasf_get_metainfos + qelasf_free_metainfos
//   (b) TagLib: ASF::File on a read-only FileStream, fast audio properties,
//       reading the tag and the audio properties
//   (c) avformat_open_input + avformat_close_input
//   (d) MediaInfoLib: Open + Close with ParseSpeed 0
//   (e) the floor: stat + open + read of exactly the header object + close
//   (e') the same floor through stdio (fopen/fread/fclose), for reference
//   (e") open + close alone: what any reader pays before it reads a byte
// and then mutagen in its own process. It prints the median ns per file of
// every row and its ratio to (a); for (a) also the allocations, peak heap
// bytes and system calls per call, the files that write to the console and
// what a console line costs, and callgrind's instruction counts for (a) and
// (e). The counts come from helper runs of qelasf-bench-probe (see probe.cpp)
// under strace and valgrind. Nothing here asserts a time.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "qelasf.h"

#if defined(QELASF_BENCH_HAVE_TAGLIB)
#include <taglib/asffile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#endif
#if defined(QELASF_BENCH_HAVE_AVFORMAT)
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#endif
#if defined(QELASF_BENCH_HAVE_MEDIAINFO)
#include <MediaInfo/MediaInfo.h>
#endif

extern "C" void asf_log(const char *function, int line, const char *level, const char *format, ...);

#ifndef QELASF_BENCH_DEFAULT_CORPUS
#define QELASF_BENCH_DEFAULT_CORPUS "../shared/corpus"
#endif
#ifndef QELASF_BENCH_PROBE
#define QELASF_BENCH_PROBE ""
#endif
#ifndef QELASF_BENCH_PROBE_PLAIN
#define QELASF_BENCH_PROBE_PLAIN ""
#endif
#ifndef QELASF_BENCH_MUTAGEN_SCRIPT
#define QELASF_BENCH_MUTAGEN_SCRIPT ""
#endif

namespace {

using bench::File;

// ---- options ------------------------------------------------------------------

struct Options {
    std::vector<std::string> roots;
    int rounds = 31;
    int fast_passes = 10;  // passes per round of the rows that take microseconds
    int cpu = -1;
    int log_lines = 20;    // console lines written to price one
    std::string only;      // run only this row (for profiling)
    std::string probe = QELASF_BENCH_PROBE;
    std::string probe_plain = QELASF_BENCH_PROBE_PLAIN;
    std::string python = "/usr/bin/python3";
    std::string mutagen_script = QELASF_BENCH_MUTAGEN_SCRIPT;
    std::string strace = "strace";
    std::string valgrind = "valgrind";
    std::string workdir;
    std::string details;
    bool counts = true;
};

void usage() {
    printf("usage: qelasf-peers-bench [options] [FILE_OR_DIR...]   (default: %s)\n"
           "  --rounds N        timed rounds (default 31)\n"
           "  --fast-passes N   passes per round for qelasf and the floors (default 10)\n"
           "  --cpu N           pin the process (and its helpers) to CPU N\n"
           "  --only ROW,...    time only these rows: qelasf floor floor-stdio open-close taglib avformat mediainfo\n"
           "  --no-counts       skip the probe, strace, callgrind and mutagen runs\n"
           "  --probe PATH, --probe-plain PATH, --strace PATH, --valgrind PATH\n"
           "  --python PATH, --mutagen-script PATH ('' skips mutagen)\n"
           "  --workdir DIR     where helper logs go (default: a new /tmp/qelasf-bench.*)\n"
           "  --details FILE    per-file TSV of every number\n"
           "  --log-lines N     console lines written to price one (default 20, 0 skips)\n",
           QELASF_BENCH_DEFAULT_CORPUS);
}

bool parse_options(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            usage();
            exit(0);
        } else if (a == "--rounds" && value(v)) {
            o.rounds = std::max(1, atoi(v.c_str()));
        } else if (a == "--fast-passes" && value(v)) {
            o.fast_passes = std::max(1, atoi(v.c_str()));
        } else if (a == "--cpu" && value(v)) {
            o.cpu = atoi(v.c_str());
        } else if (a == "--log-lines" && value(v)) {
            o.log_lines = std::max(0, atoi(v.c_str()));
        } else if (a == "--only" && value(o.only)) {
        } else if (a == "--no-counts") {
            o.counts = false;
        } else if (a == "--probe" && value(o.probe)) {
        } else if (a == "--probe-plain" && value(o.probe_plain)) {
        } else if (a == "--strace" && value(o.strace)) {
        } else if (a == "--valgrind" && value(o.valgrind)) {
        } else if (a == "--python" && value(o.python)) {
        } else if (a == "--mutagen-script" && value(o.mutagen_script)) {
        } else if (a == "--workdir" && value(o.workdir)) {
        } else if (a == "--details" && value(o.details)) {
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "unknown or incomplete option: %s\n", a.c_str());
            return false;
        } else {
            o.roots.push_back(a);
        }
    }
    if (o.roots.empty()) o.roots.push_back(QELASF_BENCH_DEFAULT_CORPUS);
    return true;
}

// ---- the rows -----------------------------------------------------------------

struct Context {
    std::vector<File> files;
    std::vector<unsigned char> buffer;  // the floors' read buffer
#if defined(QELASF_BENCH_HAVE_MEDIAINFO)
    std::vector<MediaInfoLib::String> wide_paths;
    std::unique_ptr<MediaInfoLib::MediaInfo> mediainfo;
#endif
};

using RowFn = long (*)(Context &, size_t);

long row_qelasf(Context &c, size_t i) {
    asf_metainfos *record = nullptr;
    const int rc = qelasf_get_metainfos(c.files[i].path.c_str(), &record);
    qelasf_free_metainfos(record);
    return rc;
}

long row_floor(Context &c, size_t i) { return bench::floor_read(c.files[i].path.c_str(), c.buffer.data(), c.buffer.size()); }

long row_floor_stdio(Context &c, size_t i) {
    return bench::floor_read_stdio(c.files[i].path.c_str(), c.buffer.data(), c.buffer.size());
}

// What any reader pays before it reads a byte: open + close.
long row_open_close(Context &c, size_t i) {
    const int fd = open(c.files[i].path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

#if defined(QELASF_BENCH_HAVE_TAGLIB)
class QuietTagLib : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String &) override {}
};
QuietTagLib g_quiet_taglib;

// Returns 0 when TagLib read the file.
long row_taglib(Context &c, size_t i) {
    TagLib::FileStream stream(c.files[i].path.c_str(), /*openReadOnly=*/true);
    TagLib::ASF::File file(&stream, /*readProperties=*/true, TagLib::AudioProperties::Fast);
    if (!file.isValid()) return 1;
    long sink = 0;
    if (TagLib::Tag *t = file.tag())
        sink += static_cast<long>(t->title().size() + t->artist().size() + t->album().size() + t->comment().size() +
                                  t->genre().size() + t->year() + t->track());
    if (TagLib::AudioProperties *p = file.audioProperties())
        sink += p->lengthInMilliseconds() + p->bitrate() + p->sampleRate() + p->channels();
    return sink < 0 ? 2 : 0;
}
#endif

#if defined(QELASF_BENCH_HAVE_AVFORMAT)
long row_avformat(Context &c, size_t i) {
    AVFormatContext *ctx = nullptr;
    const int rc = avformat_open_input(&ctx, c.files[i].path.c_str(), nullptr, nullptr);
    if (rc == 0) avformat_close_input(&ctx);
    return rc == 0 ? 0 : 1;
}
#endif

#if defined(QELASF_BENCH_HAVE_MEDIAINFO)
long row_mediainfo(Context &c, size_t i) {
    const size_t opened = c.mediainfo->Open(c.wide_paths[i]);
    c.mediainfo->Close();
    return opened ? 0 : 1;
}
#endif

struct Row {
    std::string key;
    std::string label;
    RowFn fn = nullptr;
    int passes = 1;
    bool external = false;                     // mutagen: measured in its own process
    std::vector<std::vector<double>> samples;  // per file
    std::vector<double> med;                   // per file median ns
    std::vector<bool> ok;                      // per file: the reader accepted the file
};

// ---- helpers: child processes ---------------------------------------------

// Runs argv with stdout (and stderr when err_path is set) sent to files;
// returns the exit status or -1.
int run_to_file(const std::vector<std::string> &argv, const std::string &out_path, const std::string &err_path) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 1);
        const int err = open(err_path.empty() ? "/dev/null" : err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool executable_found(const std::string &name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) out.push_back(cell);
    return out;
}

// ---- what the helpers measure -------------------------------------------------

struct HeapFacts {
    bool have = false;
    long host_allocs = 0, host_frees = 0, host_peak = 0, record_bytes = 0, host_leak = 0;
    long libc_allocs = 0, libc_peak = 0, total_peak = 0;
};

struct SyscallFacts {
    bool have = false;
    long total = 0;
    std::map<std::string, long> by_name;
    std::vector<std::string> log_lines;  // what the call wrote (its log lines)
};

struct Counts {
    std::vector<HeapFacts> heap;
    std::vector<SyscallFacts> sys;
    std::map<std::string, std::vector<double>> instructions;  // row -> per file
    std::vector<std::string> notes;
};

std::vector<std::string> file_args(const Context &c) {
    std::vector<std::string> args;
    for (const File &f : c.files) args.push_back(f.path);
    return args;
}

void measure_heap(const Options &o, const Context &c, Counts &k) {
    k.heap.assign(c.files.size(), HeapFacts{});
    if (!executable_found(o.probe)) {
        k.notes.push_back("heap: probe not found (" + o.probe + ")");
        return;
    }
    std::vector<std::string> argv = {o.probe, "heap"};
    for (const std::string &p : file_args(c)) argv.push_back(p);
    const std::string out = o.workdir + "/heap.tsv";
    if (run_to_file(argv, out, o.workdir + "/heap.stderr") != 0) {
        k.notes.push_back("heap: probe failed, see " + out);
        return;
    }
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < c.files.size(); ++i) index[c.files[i].path] = i;
    for (const std::string &line : read_lines(out)) {
        const auto cells = split_tabs(line);
        if (cells.size() < 10 || cells[0] == "path") continue;
        auto it = index.find(cells[0]);
        if (it == index.end()) continue;
        HeapFacts &h = k.heap[it->second];
        h.have = true;
        h.host_allocs = atol(cells[2].c_str());
        h.host_frees = atol(cells[3].c_str());
        h.host_peak = atol(cells[4].c_str());
        h.record_bytes = atol(cells[5].c_str());
        h.host_leak = atol(cells[6].c_str());
        h.libc_allocs = atol(cells[7].c_str());
        h.libc_peak = atol(cells[8].c_str());
        h.total_peak = atol(cells[9].c_str());
    }
}

// The text of the first quoted argument of an strace line, unescaped enough
// to read (\n and \t shown as spaces).
std::string quoted_argument(const std::string &line) {
    const size_t open = line.find('"');
    if (open == std::string::npos) return "";
    std::string out;
    for (size_t i = open + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            out += (n == 'n' || n == 't') ? ' ' : n;
        } else if (line[i] == '"') {
            break;
        } else {
            out += line[i];
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void measure_syscalls(const Options &o, const Context &c, Counts &k) {
    k.sys.assign(c.files.size(), SyscallFacts{});
    if (!executable_found(o.strace) || !executable_found(o.probe_plain)) {
        k.notes.push_back("system calls: strace or the plain probe not found");
        return;
    }
    const std::string log = o.workdir + "/strace.log";
    std::vector<std::string> argv = {o.strace, "-f", "-qq", "-s", "400", "-o", log, o.probe_plain, "syscalls"};
    for (const std::string &p : file_args(c)) argv.push_back(p);
    if (run_to_file(argv, o.workdir + "/strace.stdout", o.workdir + "/strace.stderr") != 0) {
        k.notes.push_back("system calls: strace run failed, see " + o.workdir + "/strace.stderr");
        return;
    }
    const std::string marker = "/@qelasf-bench-mark/";
    long current = -1;
    for (std::string line : read_lines(log)) {
        size_t p = 0;
        while (p < line.size() && (isdigit(static_cast<unsigned char>(line[p])) || line[p] == ' ')) ++p;
        line = line.substr(p);
        if (line.empty() || line[0] == '+' || line[0] == '-') continue;
        const size_t m = line.find(marker);
        if (m != std::string::npos) {
            const std::string what = line.substr(m + marker.size());
            current = isdigit(static_cast<unsigned char>(what[0])) ? atol(what.c_str()) : -1;
            continue;
        }
        if (current < 0 || static_cast<size_t>(current) >= c.files.size()) continue;
        SyscallFacts &s = k.sys[static_cast<size_t>(current)];
        s.have = true;
        ++s.total;
        const std::string name = line.substr(0, line.find('('));
        ++s.by_name[name];
        if (name == "write" || name == "writev") s.log_lines.push_back(quoted_argument(line));
    }
    // The log was read to its end: every file has its facts, zero included.
    for (SyscallFacts &s : k.sys) s.have = true;
}

void measure_instructions(const Options &o, const Context &c, Counts &k) {
    if (!executable_found(o.valgrind) || !executable_found(o.probe_plain)) {
        k.notes.push_back("instructions: valgrind or the plain probe not found");
        return;
    }
    for (const char *row : {"qelasf", "floor", "floor-stdio"}) {
        const std::string base = o.workdir + "/callgrind." + row;
        std::vector<std::string> argv = {o.valgrind, "--tool=callgrind", "--collect-atstart=no",
                                         "--callgrind-out-file=" + base + ".out", o.probe_plain, "callgrind", row};
        for (const std::string &p : file_args(c)) argv.push_back(p);
        if (run_to_file(argv, base + ".stdout", base + ".stderr") != 0) {
            k.notes.push_back(std::string("instructions: callgrind run failed for ") + row);
            continue;
        }
        std::vector<double> per_file(c.files.size(), -1);
        // Each dump is its own part file: base.out.1, base.out.2, ...
        for (size_t part = 1; part <= c.files.size() + 1; ++part) {
            const auto lines = read_lines(base + ".out." + std::to_string(part));
            if (lines.empty()) continue;
            long file = -1;
            double total = -1;
            for (const std::string &l : lines) {
                const size_t t = l.find("Client Request: file ");
                if (l.rfind("desc: Trigger:", 0) == 0 && t != std::string::npos)
                    file = atol(l.c_str() + t + strlen("Client Request: file "));
                if (l.rfind("totals:", 0) == 0 || l.rfind("summary:", 0) == 0) total = atof(l.c_str() + l.find(':') + 1);
            }
            if (file >= 0 && static_cast<size_t>(file) < per_file.size() && total >= 0)
                per_file[static_cast<size_t>(file)] = total;
        }
        k.instructions[row] = per_file;
    }
}

void measure_mutagen(const Options &o, const Context &c, Row &row, Counts &k) {
    row.med.assign(c.files.size(), NAN);
    row.ok.assign(c.files.size(), false);
    const std::string out = o.workdir + "/mutagen.tsv";
    std::vector<std::string> argv = {o.python, o.mutagen_script, "--rounds", std::to_string(o.rounds)};
    for (const std::string &p : file_args(c)) argv.push_back(p);
    if (run_to_file(argv, out, o.workdir + "/mutagen.stderr") != 0) {
        k.notes.push_back("mutagen: run failed (python3-mutagen missing?), see " + o.workdir + "/mutagen.stderr");
        return;
    }
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < c.files.size(); ++i) index[c.files[i].path] = i;
    for (const std::string &line : read_lines(out)) {
        const auto cells = split_tabs(line);
        if (cells.size() < 3) continue;
        auto it = index.find(cells[0]);
        if (it == index.end()) continue;
        row.med[it->second] = atof(cells[1].c_str());
        row.ok[it->second] = cells[2] == "1";
    }
}

// ---- report -----------------------------------------------------------------

struct Group {
    std::string name;
    std::vector<size_t> members;
};

double group_median(const std::vector<double> &per_file, const std::vector<size_t> &members) {
    std::vector<double> v;
    for (size_t i : members)
        if (i < per_file.size() && !std::isnan(per_file[i]) && per_file[i] >= 0) v.push_back(per_file[i]);
    return bench::median(v);
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string ratio_text(double r) {
    if (std::isnan(r) || std::isinf(r) || r <= 0) return "-";
    return r < 10 ? fmt("%.2fx", r) : fmt("%.0fx", r);
}

std::string ns_text(double ns) {
    if (std::isnan(ns) || ns <= 0) return "-";
    return fmt("%.0f", ns);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    setlocale(LC_CTYPE, "C.UTF-8");
    if (o.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(o.cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) fprintf(stderr, "cannot pin to CPU %d: %s\n", o.cpu, strerror(errno));
    }
    if (o.workdir.empty()) {
        char tmpl[] = "/tmp/qelasf-bench.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            return 1;
        }
        o.workdir = tmpl;
    } else {
        mkdir(o.workdir.c_str(), 0755);
    }

    Context c;
    c.files = bench::list_files(o.roots);
    if (c.files.empty()) {
        fprintf(stderr, "no .wma/.wmv/.asf files under the given paths\n");
        return 1;
    }
    size_t largest = 24;
    for (const File &f : c.files) largest = std::max(largest, static_cast<size_t>(f.header_bytes));
    c.buffer.assign(largest, 0);
    const size_t n = c.files.size();

    // The rows, in the order of the table.
    std::vector<Row> rows;
    auto add_row = [&](const char *key, const char *label, RowFn fn, int passes) {
        if (!o.only.empty() && ("," + o.only + ",").find(std::string(",") + key + ",") == std::string::npos) return;
        Row r;
        r.key = key;
        r.label = label;
        r.fn = fn;
        r.passes = passes;
        rows.push_back(std::move(r));
    };
    add_row("qelasf", "(a) qelasf get+free", row_qelasf, o.fast_passes);
#if defined(QELASF_BENCH_HAVE_TAGLIB)
    TagLib::setDebugListener(&g_quiet_taglib);
    add_row("taglib", "(b) TagLib ASF::File", row_taglib, std::max(1, o.fast_passes / 4));
#endif
#if defined(QELASF_BENCH_HAVE_AVFORMAT)
    av_log_set_level(AV_LOG_QUIET);
    add_row("avformat", "(c) avformat open+close", row_avformat, 1);
#endif
#if defined(QELASF_BENCH_HAVE_MEDIAINFO)
    for (const File &f : c.files) {
        std::vector<wchar_t> w(f.path.size() + 1);
        const size_t len = mbstowcs(w.data(), f.path.c_str(), w.size());
        c.wide_paths.emplace_back(len == static_cast<size_t>(-1) ? L"" : w.data());
    }
    c.mediainfo = std::make_unique<MediaInfoLib::MediaInfo>();
    c.mediainfo->Option(__T("ParseSpeed"), __T("0"));
    add_row("mediainfo", "(d) MediaInfoLib Open+Close", row_mediainfo, 1);
#endif
    add_row("floor", "(e) floor: stat+open+read+close", row_floor, o.fast_passes);
    add_row("floor-stdio", "(e') floor via stdio", row_floor_stdio, o.fast_passes);
    add_row("open-close", "(e\") open+close only", row_open_close, o.fast_passes);
    if (rows.empty()) {
        fprintf(stderr, "no such row: %s\n", o.only.c_str());
        return 2;
    }

    // Warm-up: page cache, lazy binding, one-time initialisation of each
    // library; it also tells which files each reader accepts.
    long sink = 0;
    std::vector<int> qelasf_status(n, 0);
    for (Row &r : rows) {
        r.samples.assign(n, {});
        r.ok.assign(n, false);
        for (size_t i = 0; i < n; ++i) {
            const long v = r.fn(c, i);
            sink += v;
            if (r.key == "qelasf") qelasf_status[i] = static_cast<int>(v);
            r.ok[i] = (r.key == "floor" || r.key == "floor-stdio" || r.key == "open-close") ? v >= 0 : v == 0;
            r.samples[i].reserve(static_cast<size_t>(o.rounds * r.passes));
        }
    }
    if (std::none_of(rows.begin(), rows.end(), [](const Row &r) { return r.key == "qelasf"; }))
        for (size_t i = 0; i < n; ++i) {
            asf_metainfos *m = nullptr;
            qelasf_status[i] = qelasf_get_metainfos(c.files[i].path.c_str(), &m);
            qelasf_free_metainfos(m);
        }

    // What reading the clock twice costs; taken off every sample.
    std::vector<double> overhead;
    for (int i = 0; i < 10001; ++i) {
        const uint64_t t0 = bench::now_ns();
        const uint64_t t1 = bench::now_ns();
        overhead.push_back(static_cast<double>(t1 - t0));
    }
    const double clock_cost = bench::median(overhead);

    // The timed rounds.
    const uint64_t started = bench::now_ns();
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t k = 0; k < rows.size(); ++k) {
            Row &r = rows[(k + static_cast<size_t>(round)) % rows.size()];
            for (int pass = 0; pass < r.passes; ++pass)
                for (size_t i = 0; i < n; ++i) {
                    const uint64_t t0 = bench::now_ns();
                    sink += r.fn(c, i);
                    const uint64_t t1 = bench::now_ns();
                    r.samples[i].push_back(static_cast<double>(t1 - t0) - clock_cost);
                }
        }
    }
    const double timed_seconds = static_cast<double>(bench::now_ns() - started) / 1e9;
    for (Row &r : rows) {
        r.med.assign(n, NAN);
        for (size_t i = 0; i < n; ++i) r.med[i] = bench::median(r.samples[i]);
    }

    // What one console line costs the library: asf_log as it is called.
    double log_line_ns = NAN;
    if (o.log_lines > 0) {
        std::vector<double> t;
        for (int i = 0; i < o.log_lines; ++i) {
            const uint64_t t0 = bench::now_ns();
            asf_log("qelasf-peers-bench", 0, "WARN ", "pricing one console line (%d of %d)", i + 1, o.log_lines);
            t.push_back(static_cast<double>(bench::now_ns() - t0) - clock_cost);
        }
        log_line_ns = bench::median(t);
    }

    // Helper runs: mutagen, heap, system calls, instructions.
    Counts counts;
    if (o.counts && o.only.empty()) {
        if (!o.mutagen_script.empty() && executable_found(o.python)) {
            Row m;
            m.key = "mutagen";
            m.label = "(f) mutagen ASF() [own process]";
            m.external = true;
            measure_mutagen(o, c, m, counts);
            rows.push_back(std::move(m));
        }
        measure_heap(o, c, counts);
        measure_syscalls(o, c, counts);
        measure_instructions(o, c, counts);
    }

    // ---- groups
    std::vector<Group> groups = {{"real", {}}, {"generated", {}}, {"real+gen", {}}, {"broken", {}}, {"all", {}}};
    for (size_t i = 0; i < n; ++i) {
        const bool broken = qelasf_status[i] != 0;
        if (!broken && c.files[i].group == "real") groups[0].members.push_back(i);
        if (!broken && c.files[i].group == "generated") groups[1].members.push_back(i);
        if (!broken) groups[2].members.push_back(i);
        if (broken) groups[3].members.push_back(i);
        groups[4].members.push_back(i);
    }
    const Row *a = nullptr;
    for (const Row &r : rows)
        if (r.key == "qelasf") a = &r;

    // ---- table 1: time
    printf("\n== Header readers side by side: median ns per file (warm page cache) ==\n");
    printf("%zu files (%zu real, %zu generated valid; %zu that qelasf rejects), %d rounds, rows interleaved and "
           "rotated per round;\n",
           n, groups[0].members.size(), groups[1].members.size(), groups[3].members.size(), o.rounds);
    printf("per-file median of every sample, then the median over the files of each group; clock cost %.0f ns "
           "taken off; timed part %.1f s%s\n",
           clock_cost, timed_seconds, o.cpu >= 0 ? fmt(", pinned to CPU %d", o.cpu).c_str() : "");
    const Row *floor_row = nullptr;
    for (const Row &r : rows)
        if (r.key == "floor") floor_row = &r;
    printf("%-33s %6s %9s %9s %9s %9s %9s  %8s %8s %8s %8s\n", "row", "ok", "real", "generated", "real+gen", "broken",
           "mean/all", "x(a) rl", "x(a) gen", "x(a) r+g", "x(e) r+g");
    for (const Row &r : rows) {
        size_t ok = 0;
        for (bool b : r.ok) ok += b;
        double med[4];
        for (int g = 0; g < 4; ++g) med[g] = group_median(r.med, groups[static_cast<size_t>(g)].members);
        double sum = 0;
        size_t cnt = 0;
        for (double v : r.med)
            if (!std::isnan(v)) sum += v, ++cnt;
        const double mean = cnt ? sum / static_cast<double>(cnt) : NAN;
        std::string ratios[3];
        for (int g = 0; g < 3; ++g) {
            const double base = a ? group_median(a->med, groups[static_cast<size_t>(g)].members) : NAN;
            ratios[g] = ratio_text(med[g] / base);
        }
        const double floor_med = floor_row ? group_median(floor_row->med, groups[2].members) : NAN;
        printf("%-33s %3zu/%-2zu %9s %9s %9s %9s %9s  %8s %8s %8s %8s\n", r.label.c_str(), ok, n,
               ns_text(med[0]).c_str(), ns_text(med[1]).c_str(), ns_text(med[2]).c_str(), ns_text(med[3]).c_str(),
               ns_text(mean).c_str(), ratios[0].c_str(), ratios[1].c_str(), ratios[2].c_str(),
               ratio_text(med[2] / floor_med).c_str());
    }
    printf("ok = files the reader accepted; x(a) = the row's group median over (a)'s group median; x(e) = the same\n"
           "over the floor's; mean/all = mean of the per-file medians over all files, broken ones included.\n");

    // ---- targets
    if (a) {
        printf("\n== Targets (group medians: real | generated; worst = the valid file with the least margin) ==\n");
        const Row *open_close = nullptr;
        for (const Row &x : rows)
            if (x.key == "open-close") open_close = &x;
        auto ratio_target = [&](const char *key, const char *what, double limit, bool at_most) {
            const Row *r = nullptr;
            for (const Row &x : rows)
                if (x.key == key) r = &x;
            if (!r) return;
            double ratios[2];
            for (int g = 0; g < 2; ++g) {
                const auto &m = groups[static_cast<size_t>(g)].members;
                ratios[g] = at_most ? group_median(a->med, m) / group_median(r->med, m)
                                    : group_median(r->med, m) / group_median(a->med, m);
            }
            double worst = at_most ? 0 : INFINITY;
            std::string worst_name;
            for (size_t i : groups[2].members) {
                const double q = at_most ? a->med[i] / r->med[i] : r->med[i] / a->med[i];
                if (std::isnan(q)) continue;
                if (at_most ? q > worst : q < worst) worst = q, worst_name = c.files[i].name;
            }
            const bool met = at_most ? (ratios[0] <= limit && ratios[1] <= limit) : (ratios[0] >= limit && ratios[1] >= limit);
            // The most any reader could reach here: the peer over open+close alone.
            std::string ceiling;
            if (!at_most && open_close) {
                double c2[2];
                for (int g = 0; g < 2; ++g) {
                    const auto &m = groups[static_cast<size_t>(g)].members;
                    c2[g] = group_median(r->med, m) / group_median(open_close->med, m);
                }
                ceiling = " (ceiling, open+close alone: " + ratio_text(c2[0]) + " | " + ratio_text(c2[1]) + ")";
            }
            printf("  %-38s %8s | %-8s worst %7s (%s)  %s%s\n", what, ratio_text(ratios[0]).c_str(),
                   ratio_text(ratios[1]).c_str(), ratio_text(worst).c_str(), worst_name.c_str(),
                   limit <= 0 ? "(no target)" : met ? "MET" : "MISSED", ceiling.c_str());
        };
        ratio_target("floor", "(a) <= 2x the floor (aim 1.5x)", 2.0, true);
        ratio_target("taglib", "(a) >= 10x faster than TagLib", 10, false);
        ratio_target("avformat", "(a) >= 20x faster than avformat", 20, false);
        ratio_target("mediainfo", "(a) >= 200x faster than MediaInfoLib", 200, false);
        ratio_target("mutagen", "(a) faster than mutagen", 0, false);
        if (!counts.heap.empty()) {
            long worst_margin = LONG_MAX;
            std::string worst_name;
            bool all_have = true;
            for (size_t i = 0; i < n; ++i) {
                const HeapFacts &h = counts.heap[i];
                if (!h.have) {
                    all_have = false;
                    continue;
                }
                const long margin = static_cast<long>(c.files[i].header_bytes) + 16384 - h.total_peak;
                if (margin < worst_margin) worst_margin = margin, worst_name = c.files[i].name;
            }
            if (worst_margin != LONG_MAX)
                printf("  %-38s worst margin %ld B (%s)  %s\n", "peak heap < header + 16 KiB (all files)", worst_margin,
                       worst_name.c_str(), worst_margin > 0 && all_have ? "MET" : "MISSED");
        }
    }

    // ---- (a) per call
    if (a && !counts.heap.empty()) {
        printf("\n== (a) per call: allocations, peak heap, system calls (steady state, after one warm-up call) ==\n");
        printf("host = the five host services (requested bytes); libc = malloc & co. called inside the call by the C "
               "library (usable bytes);\npeak = most bytes live at once during the call; record = bytes the record "
               "holds when handed out.\n");
        printf("%-10s %7s %10s %10s %8s %10s %10s %9s %9s %9s\n", "group", "stat", "host alloc", "host peak", "record",
               "libc alloc", "libc peak", "tot peak", "header", "syscalls");
        for (size_t g = 0; g < 4; ++g) {
            const auto &m = groups[g].members;
            if (m.empty()) continue;
            auto col = [&](auto get) {
                std::vector<double> v;
                for (size_t i : m) v.push_back(get(i));
                std::vector<double> copy = v;
                return std::array<double, 3>{*std::min_element(v.begin(), v.end()), bench::median(copy),
                                             *std::max_element(v.begin(), v.end())};
            };
            const auto ha = col([&](size_t i) { return double(counts.heap[i].host_allocs); });
            const auto hp = col([&](size_t i) { return double(counts.heap[i].host_peak); });
            const auto rb = col([&](size_t i) { return double(counts.heap[i].record_bytes); });
            const auto la = col([&](size_t i) { return double(counts.heap[i].libc_allocs); });
            const auto lp = col([&](size_t i) { return double(counts.heap[i].libc_peak); });
            const auto tp = col([&](size_t i) { return double(counts.heap[i].total_peak); });
            const auto hb = col([&](size_t i) { return double(c.files[i].header_bytes); });
            const auto sc = col([&](size_t i) { return counts.sys.empty() ? -1.0 : double(counts.sys[i].total); });
            const char *labels[3] = {"min", "median", "max"};
            for (int s = 0; s < 3; ++s)
                printf("%-10s %7s %10.0f %10.0f %8.0f %10.0f %10.0f %9.0f %9.0f %9s\n", s == 0 ? groups[g].name.c_str() : "",
                       labels[s], ha[s], hp[s], rb[s], la[s], lp[s], tp[s], hb[s],
                       sc[s] < 0 ? "-" : fmt("%.0f", sc[s]).c_str());
        }
        long leaks = 0;
        for (const HeapFacts &h : counts.heap) leaks += h.host_leak;
        printf("host bytes still live after qelasf_free_metainfos, all files: %ld\n", leaks);
    }

    // System calls by name for the typical file of each group (its median file).
    if (a && !counts.sys.empty()) {
        printf("\n== (a) system calls per call by name (strace of the probe; per-file split by marker calls) ==\n");
        for (size_t g = 0; g < 4; ++g) {
            const auto &m = groups[g].members;
            if (m.empty()) continue;
            std::map<std::string, std::vector<double>> by_name;
            for (size_t i : m)
                for (const auto &[name, count] : counts.sys[i].by_name) by_name[name];
            for (auto &[name, v] : by_name)
                for (size_t i : m) {
                    auto it = counts.sys[i].by_name.find(name);
                    v.push_back(it == counts.sys[i].by_name.end() ? 0.0 : double(it->second));
                }
            std::string line;
            for (auto &[name, v] : by_name) {
                const double mn = *std::min_element(v.begin(), v.end());
                const double mx = *std::max_element(v.begin(), v.end());
                line += mn == mx ? fmt(" %s %.0f", name.c_str(), mn) : fmt(" %s %.0f-%.0f", name.c_str(), mn, mx);
            }
            printf("  %-10s%s\n", groups[g].name.c_str(), line.c_str());
        }
        size_t logging = 0;
        for (size_t i = 0; i < n; ++i) logging += !counts.sys[i].log_lines.empty();
        printf("\n== Files for which (a) writes log lines (each line: open /dev/console, write, close) ==\n");
        if (!std::isnan(log_line_ns)) printf("one console line costs %.0f ns (median of %d asf_log calls)\n", log_line_ns, o.log_lines);
        if (logging == 0) printf("  none\n");
        for (size_t i = 0; i < n; ++i) {
            const auto &lines = counts.sys[i].log_lines;
            if (lines.empty()) continue;
            const double cost = std::isnan(log_line_ns) ? NAN : log_line_ns * static_cast<double>(lines.size());
            printf("  %s (%s, status %d): %zu line(s), ~%.0f ns = %.0f%% of its (a) median %.0f ns\n", c.files[i].name.c_str(),
                   c.files[i].group.c_str(), qelasf_status[i], lines.size(), cost, 100.0 * cost / a->med[i], a->med[i]);
            for (const std::string &l : lines) printf("      %s\n", l.c_str());
        }
    }

    // ---- instructions
    if (!counts.instructions.empty()) {
        printf("\n== Instructions per call (callgrind, user space only, steady state): medians ==\n");
        printf("%-30s %10s %10s %10s %10s %10s\n", "row", "real", "generated", "real+gen", "broken", "max");
        for (const char *row : {"qelasf", "floor", "floor-stdio"}) {
            auto it = counts.instructions.find(row);
            if (it == counts.instructions.end()) continue;
            double mx = 0;
            for (double v : it->second) mx = std::max(mx, v);
            const char *label = std::string(row) == "qelasf" ? "(a) qelasf get+free"
                                : std::string(row) == "floor" ? "(e) floor" : "(e') floor via stdio";
            printf("%-30s %10.0f %10.0f %10.0f %10.0f %10.0f\n", label, group_median(it->second, groups[0].members),
                   group_median(it->second, groups[1].members), group_median(it->second, groups[2].members),
                   group_median(it->second, groups[3].members), mx);
        }
        printf("(the floor's work is almost all in the kernel, which callgrind does not see: compare the difference,\n"
               " i.e. the user-space instructions that (a) adds over the floor)\n");
    }

    for (const std::string &note : counts.notes) printf("note: %s\n", note.c_str());
    printf("helper logs: %s\n", o.workdir.c_str());

    // ---- details
    if (!o.details.empty()) {
        FILE *d = fopen(o.details.c_str(), "w");
        if (d) {
            fprintf(d, "file\tgroup\tsize\theader_bytes\tqelasf_status");
            for (const Row &r : rows) fprintf(d, "\t%s_ns\t%s_ok", r.key.c_str(), r.key.c_str());
            fprintf(d, "\thost_allocs\thost_peak\trecord_bytes\tlibc_allocs\tlibc_peak\ttotal_peak\tsyscalls\tlog_lines");
            for (const auto &[row, v] : counts.instructions) fprintf(d, "\t%s_instr", row.c_str());
            fprintf(d, "\n");
            for (size_t i = 0; i < n; ++i) {
                fprintf(d, "%s\t%s\t%lld\t%llu\t%d", c.files[i].name.c_str(), c.files[i].group.c_str(),
                        static_cast<long long>(c.files[i].size), static_cast<unsigned long long>(c.files[i].header_bytes),
                        qelasf_status[i]);
                for (const Row &r : rows) fprintf(d, "\t%.0f\t%d", r.med[i], r.ok[i] ? 1 : 0);
                const HeapFacts h = counts.heap.empty() ? HeapFacts{} : counts.heap[i];
                const SyscallFacts s = counts.sys.empty() ? SyscallFacts{} : counts.sys[i];
                fprintf(d, "\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%zu", h.host_allocs, h.host_peak, h.record_bytes,
                        h.libc_allocs, h.libc_peak, h.total_peak, s.total, s.log_lines.size());
                for (const auto &[row, v] : counts.instructions) fprintf(d, "\t%.0f", v[i]);
                fprintf(d, "\n");
            }
            fclose(d);
            printf("per-file details: %s\n", o.details.c_str());
        }
    }
    return sink == 42 ? 3 : 0;  // keeps the calls' results alive
}
