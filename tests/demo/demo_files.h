// Small helpers shared by the demo set's tests: whole-file reads, a
// shell command with its output, the built set's folder and layout.inc.
#ifndef QMCH_TESTS_DEMO_FILES_H
#define QMCH_TESTS_DEMO_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/test_paths.h"

namespace demo_files {

// The set as the build tree holds it (the demo_set target writes it there).
inline std::string built_dir()
{
    return std::string(test_binary_dir) + "/demo";
}

using ::read_file;

// Runs a shell command; returns its standard output and puts the status in *status.
inline std::string run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// The numeric %define / equ lines of layout.inc, by name.
inline std::map<std::string, long> read_layout(const std::string &path)
{
    std::map<std::string, long> values;
    std::vector<uint8_t> text = read_file(path);
    std::string all(text.begin(), text.end());
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        char name[64], value[64];
        if (sscanf(line.c_str(), " %%define %63s %63s", name, value) == 2 ||
            sscanf(line.c_str(), " %63s equ %63s", name, value) == 2)
            values[name] = strtol(value, nullptr, 0);
    }
    return values;
}

} // namespace demo_files

#endif
