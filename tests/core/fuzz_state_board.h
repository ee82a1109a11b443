// Shared by the two state fuzz targets: one demo board for the whole run
// (the demo set imported into a folder of this process's own, removed at
// exit), and a file image with its checksums and sizes mended, so that the
// fuzzer's changes reach the body instead of stopping at the checksums.
#ifndef QMCH_TESTS_CORE_FUZZ_STATE_BOARD_H
#define QMCH_TESTS_CORE_FUZZ_STATE_BOARD_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "core/state.h"
#include "headless/headless.h"

namespace fuzz_state {

inline std::string &asset_folder()
{
    static std::string folder;
    return folder;
}

inline void remove_assets()
{
    std::error_code ignored;
    if (!asset_folder().empty())
        std::filesystem::remove_all(asset_folder(), ignored);
}

// The demo board, recompiled or interpreted; the process ends when it cannot
// be made (a fuzzer without its machine finds nothing).
inline Machine *board(bool interpret)
{
    static Machine *m = nullptr;
    if (!m) {
        asset_folder() =
            (std::filesystem::temp_directory_path() / ("qmch_fuzz_state_" + std::to_string((long)getpid()))).string();
        atexit(remove_assets);
        m = new Machine();
        char why[1536];
        if (!headless_prepare(m, asset_folder().c_str(), QMCH_FUZZ_DEMO_ZIP, interpret, why, sizeof why)) {
            fprintf(stderr, "fuzz_state: %s\n", why);
            exit(1);
        }
    }
    return m;
}

inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// The input as a state of this machine's ROM set with whatever body it
// carries: the asset checksums, the packed size and both CRCs made right.
inline std::vector<uint8_t> mended(const Machine *m, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> f(data, data + size);
    if (f.size() < STATE_HEADER_SIZE)
        return f;
    uint8_t *h = f.data();
    put32(h + 8, STATE_VERSION);
    put32(h + 12, STATE_HEADER_SIZE);
    for (int i = 0; i < MACHINE_ASSET_FILES; i++)
        put32(h + 16 + 4 * i, m->asset_crc[i]);
    put32(h + 52, (uint32_t)(f.size() - STATE_HEADER_SIZE));
    put32(h + 56, crc32(h + STATE_HEADER_SIZE, f.size() - STATE_HEADER_SIZE));
    put32(h + 60, crc32(h, 60));
    return f;
}

} // namespace fuzz_state

#endif
