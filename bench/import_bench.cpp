/* ROM set import speed on the project's demo set (build/demo/qmch.zip):
 * DEFLATE throughput over the set's deflated members, the whole import
 * (read, check, build, write) and the asset loading done at every start. */
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/machine.h"
#include "import/asset_builder.h"
#include "import/asset_loader.h"
#include "import/inflate.h"
#include "tests/common/files.h"

namespace {

/* The demo set sits in the build tree beside the benchmark programs. */
std::string demo_zip()
{
    // readlink never writes a terminating NUL, so one byte is held back for the one written below.
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // If the program's own path can't be read, the path is taken relative to the working folder.
    if (n <= 0)
        return "demo/qmch.zip";
    exe[n] = '\0';
    return std::string(dirname(exe)) + "/demo/qmch.zip";
}

uint32_t le16(const uint8_t *p)
{
    // Little-endian, as zip fields are: bytes {0x34, 0x12} give 0x1234.
    return p[0] | (p[1] << 8);
}
uint32_t le32(const uint8_t *p)
{
    return le16(p) | (le16(p + 2) << 16);
}

// The pointer aims into the archive buffer, so a Stream is valid only while that vector lives.
struct Stream {
    const uint8_t *data;
    size_t length;
    size_t size; /* uncompressed */
};

/* The deflated members of the archive, found through its central directory. */
std::vector<Stream> deflated_members(const std::vector<uint8_t> &zip)
{
    std::vector<Stream> out;
    // With no archive comment, the end-of-central-directory record is the last 22 bytes. Its
    // offset 16 holds where the central directory starts, and offset 10 holds the entry count.
    size_t eocd = zip.size() - 22; /* the demo set has no comment */
    size_t pos = le32(&zip[eocd + 16]);
    for (uint32_t i = 0, n = le16(&zip[eocd + 10]); i < n; i++) {
        const uint8_t *e = &zip[pos];
        // Offset 42 of a central entry holds its local header's offset. The data follows that
        // header's 30 fixed bytes plus its name and extra-field lengths (offsets 26 and 28).
        size_t local = le32(e + 42);
        size_t start = local + 30 + le16(&zip[local + 26]) + le16(&zip[local + 28]);
        // Method 8 is DEFLATE. Offsets 20 and 24 hold the compressed and uncompressed sizes.
        if (le16(e + 10) == 8)
            out.push_back({&zip[start], le32(e + 20), le32(e + 24)});
        // The next central entry follows 46 fixed bytes plus this entry's name, extra and comment
        // lengths.
        pos += 46 + le16(e + 28) + le16(e + 30) + le16(e + 32);
    }
    return out;
}

int remove_entry(const char *p, const struct stat *, int, struct FTW *)
{
    // FTW_DEPTH hands over a folder's contents before the folder itself, so each folder is already
    // empty when removed. Returning 0 keeps the walk going.
    remove(p);
    return 0;
}

void BM_InflateDemoSet(benchmark::State &state)
{
    std::vector<uint8_t> zip = read_file(demo_zip());
    // This check also keeps `zip.size() - 22` in deflated_members from wrapping below zero.
    if (zip.size() < 22) {
        state.SkipWithError("demo/qmch.zip not built (target demo_set)");
        return;
    }
    std::vector<Stream> streams = deflated_members(zip);
    std::vector<uint8_t> out(131072);
    size_t total = 0;
    for (const Stream &s : streams)
        total += s.size;
    for (auto _ : state) {
        for (const Stream &s : streams) {
            size_t produced;
            if (!inflate(s.data, s.length, out.data(), s.size, &produced)) {
                state.SkipWithError("a member did not inflate");
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Throughput counts uncompressed output: 400000 bytes a pass over 10 passes gives 4000000.
    state.SetBytesProcessed((int64_t)(state.iterations() * total));
    state.counters["members"] = (double)streams.size();
    // This is the whole archive's size, headers included.
    state.counters["compressed_bytes"] = (double)zip.size();
}
BENCHMARK(BM_InflateDemoSet)->Unit(benchmark::kMillisecond);

void BM_ImportDemoSet(benchmark::State &state)
{
    std::string zip = demo_zip();
    char dir[] = "/tmp/qmch_import_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string folder = std::string(dir) + "/assets/qmch";
    char error[1536];
    for (auto _ : state) {
        // Every iteration imports into the same folder.
        if (!import_rom_set(zip.c_str(), folder.c_str(), error, sizeof error)) {
            state.SkipWithError(error);
            break;
        }
    }
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_ImportDemoSet)->Unit(benchmark::kMillisecond);

void BM_LoadAssets(benchmark::State &state)
{
    char dir[] = "/tmp/qmch_import_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string folder = std::string(dir) + "/qmch";
    char error[1536];
    if (!import_rom_set(demo_zip().c_str(), folder.c_str(), error, sizeof error)) {
        state.SkipWithError(error);
        nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        return;
    }
    // Zeroed, so the pointers freed in the loop start out null.
    Machine *m = (Machine *)calloc(1, sizeof(Machine));
    for (auto _ : state) {
        if (!load_assets(m, folder.c_str())) {
            state.SkipWithError(m->load_error);
            break;
        }
        // Frees what load_assets allocated, so repeated loads don't pile up memory.
        free(m->mem);
        free(m->video.gfx_a);
        free(m->video.gfx_b);
        free(m->video.gfx_sprites);
        free(m->video.tables);
    }
    free(m);
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_LoadAssets)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
