// The settings file at its size limit: how long Brisvel.ini takes to read (one key, as the login
// window's start-up does twice) and to write (one key, as closing does twice), and the peak
// memory of each shape, in a process of its own. Then how soon a file over the limit is turned
// away. Files go to a temporary folder that is removed afterwards.
//
//   bench_settings_file [--runs R]
#include "app/IniFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using brisvel::IniFile;

namespace {

constexpr std::size_t kLimit = IniFile::kMaxFileBytes;

struct Shape {
    const char* name;
    std::function<std::string(std::size_t size)> make;
    // Where the last key is.
    const char* section = "";
};

std::string Head() {
    return "[]\nPOP3=pop.example.org\nPOP3User=ann\n";
}

// The last key of the file, so that reading it walks every line.
std::string Filled(std::size_t size, const std::string& unit, const std::string& tail = "Last=found\n") {
    std::string bytes = Head();
    while (bytes.size() + unit.size() + tail.size() + 1 <= size) {
        bytes += unit;
    }
    bytes += tail;
    bytes.resize(std::min(bytes.size(), size), '\n');
    return bytes;
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Run(const Shape& shape, std::size_t size, int runs, const fs::path& dir) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const fs::path file = dir / "Brisvel.ini";
        const std::string bytes = shape.make(size);
        std::ofstream(file, std::ios::binary) << bytes;
        IniFile ini(file.string());
        std::vector<double> reads;
        std::vector<double> writes;
        bool found = true;
        for (int i = 0; i < runs; ++i) {
            reads.push_back(
                Seconds([&] { found = found && ini.ReadString(shape.section, "Last", "") == "found"; }));
            writes.push_back(Seconds([&] { ini.WriteString("", "POP3User", i % 2 ? "ann" : "bob"); }));
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%-22s %9zu %10.2f %10.2f %12ld%s\n", shape.name, bytes.size(), Median(reads) * 1e3,
                    Median(writes) * 1e3, usage.ru_maxrss, found ? "" : "  (key not found!)");
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::string pattern = (fs::temp_directory_path() / "brisvel-bench-ini-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());

    const std::vector<Shape> shapes = {
        {"empty lines", [](std::size_t size) { return Filled(size, "\n"); }},
        {"blank CRLF lines", [](std::size_t size) { return Filled(size, " \r\n"); }},
        {"keys in the section", [](std::size_t size) { return Filled(size, "Key=value\n"); }},
        {"one long line",
         [](std::size_t size) {
             std::string bytes = Head() + "Long=";
             bytes.append(size - bytes.size() - 12, 'x');
             return bytes + "\nLast=found\n";
         }},
        {"sections", [](std::size_t size) { return Filled(size, "[s]\n", "[Tail]\nLast=found\n"); }, "Tail"},
    };
    std::printf(
        "Settings file at its limit (%zu bytes): median of %d runs, each shape in a process of its own\n",
        kLimit, runs);
    std::printf("%-22s %9s %10s %10s %12s\n", "shape", "bytes", "read ms", "write ms", "maxrss KiB");
    for (const Shape& shape : shapes) {
        Run(shape, kLimit, runs, dir);
    }

    // Over the limit: turned away by its size, without reading it.
    const fs::path file = dir / "Brisvel.ini";
    for (const std::size_t size : {kLimit + 1, std::size_t{20} * 1024 * 1024}) {
        std::ofstream(file, std::ios::binary) << std::string(size, '\n');
        IniFile ini(file.string());
        std::vector<double> reads;
        for (int i = 0; i < runs; ++i) {
            reads.push_back(Seconds([&] { ini.ReadString("", "POP3", ""); }));
        }
        std::printf("over the limit, %9zu bytes of empty lines: read %.3f ms (defaults)\n", size,
                    Median(reads) * 1e3);
    }
    fs::remove_all(dir);
}
