// files.h - whole-file reads for tests, benchmarks and harnesses.
#ifndef QMCH_TESTS_FILES_H
#define QMCH_TESTS_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// The whole file as bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return data;
}

// The whole file as text; empty when it cannot be read.
inline std::string read_text_file(const std::string &path)
{
    std::vector<uint8_t> data = read_file(path);
    return std::string(data.begin(), data.end());
}

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>

// While it lives, a file may grow to `bytes` at most: a write past that
// fails with EFBIG ("File too large"), as on a full disk. The signal such
// a write also raises is ignored meanwhile.
struct FileSizeLimit {
    struct rlimit before;
    void (*was)(int);
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        struct rlimit small = before;
        small.rlim_cur = bytes;
        was = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, was);
    }
};
#endif

#endif
