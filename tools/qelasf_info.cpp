// qelasf-info: shows what libqelasf reads from the header of ASF files.
//
//   qelasf-info [--json] [--genre N] FILE_OR_DIR...
//
// Exit status: 0 when every file was read, 1 when some could not be, 2 on
// bad usage.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "inputs.h"
#include "json_report.h"
#include "qelasf.h"
#include "text_report.h"

namespace qelasf_info {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    bool json = false;
    bool has_genre = false;
    int genre = 0;
    std::vector<std::string> paths;
};

struct RecordDeleter {
    void operator()(asf_metainfos *record) const { qelasf_free_metainfos(record); }
};
using Record = std::unique_ptr<asf_metainfos, RecordDeleter>;

// "[count/total] path" on one line of standard error, redrawn with \r; only
// for runs over several files with standard error on a terminal.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), enabled_(total > 1 && isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    bool enabled() const { return enabled_; }

    void show(std::size_t count, const std::filesystem::path &path)
    {
        if (!enabled_)
            return;
        const std::string prefix = "[" + std::to_string(count) + "/" + std::to_string(total_) + "] ";
        const std::string line = prefix + tail(escape_text(path.string()), columns() - prefix.size() - 1);
        std::fputs(("\r\033[K" + line).c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }

    void clear()
    {
        if (!shown_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    static std::size_t columns()
    {
        winsize ws{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
            return ws.ws_col;
        return 80;
    }

    // The last max_chars characters of text, with "..." in front when cut.
    static std::string tail(const std::string &text, std::size_t max_chars)
    {
        std::vector<std::size_t> starts; // where each UTF-8 character begins
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
                starts.push_back(i);
        if (starts.size() <= max_chars)
            return text;
        if (max_chars <= 3)
            return std::string();
        return "..." + text.substr(starts[starts.size() - (max_chars - 3)]);
    }

    std::size_t total_;
    bool enabled_;
    bool shown_ = false;
};

struct Outcome {
    int status;
    Record record; // set when status is QELASF_OK
};

Outcome read_input(const Input &input)
{
    if (input.status)
        return {*input.status, nullptr};
    asf_metainfos *raw = nullptr;
    const int status = qelasf_get_metainfos(input.path.c_str(), &raw);
    Record record(raw);
    if (status != QELASF_OK)
        record.reset();
    return {status, std::move(record)};
}

void print_outcome(const Options &options, const std::string &path, const Outcome &outcome)
{
    if (options.json) {
        std::cout << json_line(json_report(path, outcome.status, outcome.record.get())) << '\n';
    } else if (outcome.status == QELASF_OK) {
        static const asf_metainfos empty{};
        print_text_report(std::cout, path, outcome.record ? *outcome.record : empty);
    } else {
        std::cout.flush(); // keeps the order of stdout and stderr on a shared terminal
        print_text_failure(std::cerr, path, outcome.status);
    }
}

void print_genre(const Options &options)
{
    const char *name = asf_get_genre_as_string(options.genre);
    if (options.json)
        std::cout << json_line(Json{{"genre", options.genre}, {"name", name ? Json(name) : Json(nullptr)}}) << '\n';
    else
        std::cout << (name ? name : "(none)") << '\n';
}

int run(const Options &options)
{
    if (options.has_genre)
        print_genre(options);

    const std::vector<Input> inputs = collect_inputs(options.paths);
    Progress progress(inputs.size());
    int exit_code = kExitOk;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The progress line stays up while the library reads the file and
        // is cleared before anything about the file is printed.
        progress.show(i + 1, inputs[i].path);
        const Outcome outcome = read_input(inputs[i]);
        progress.clear();
        print_outcome(options, inputs[i].path.string(), outcome);
        if (progress.enabled())
            std::cout.flush();
        if (outcome.status != QELASF_OK)
            exit_code = kExitFailed;
    }
    return exit_code;
}

// Parses the command line into options; returns an exit code when the run
// ends here (help, bad usage).
std::optional<int> parse_command_line(int argc, char **argv, Options &options)
{
    CLI::App app{"Shows what libqelasf reads from the header of ASF files (.wma, .wmv, .asf).", "qelasf-info"};
    app.add_flag("--json", options.json, "Print one JSON object per file, one per line");
    CLI::Option *genre = app.add_option("--genre", options.genre, "Print the name of genre number N")->type_name("N");
    app.add_option("FILE_OR_DIR", options.paths, "Files to read, or directories to search for .wma/.wmv/.asf files");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    options.has_genre = genre->count() > 0;
    if (!options.has_genre && options.paths.empty()) {
        std::cerr << "qelasf-info: no file or directory given\nRun with --help for more information.\n";
        return kExitUsage;
    }
    return std::nullopt;
}

} // namespace

} // namespace qelasf_info

int main(int argc, char **argv)
{
    using namespace qelasf_info;
    Options options;
    if (const std::optional<int> done = parse_command_line(argc, argv, options))
        return *done;
    int exit_code;
    try {
        exit_code = run(options);
    } catch (const std::exception &e) {
        std::cout.flush();
        std::cerr << "qelasf-info: " << e.what() << '\n';
        return kExitFailed;
    }
    if (!std::cout.flush()) {
        std::cerr << "qelasf-info: cannot write the output\n";
        return kExitFailed;
    }
    return exit_code;
}
