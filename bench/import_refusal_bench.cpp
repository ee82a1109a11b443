/* What refusing a file that is no zip costs the player: wall time and peak
 * memory of a fresh process that runs read_rom_set on it, for sparse files
 * of 1 MB to 8 GiB, a named pipe, a folder and a device; then the in-process
 * time of the same refusals. Each measured process is this program run as
 *   import_refusal_bench --refuse <path>
 * so its peak resident set is that of a small program plus the refusal;
 * the first row is the same process ending at once, for comparison. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "import/asset_builder.h"

namespace {

std::string scratch;

int remove_entry(const char *p, const struct stat *, int, struct FTW *)
{
    remove(p);
    return 0;
}

/* A file of `size` bytes that holds no zip: text at its start, a hole after. */
std::string sparse_file(const char *name, off_t size)
{
    std::string path = scratch + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return "";
    const char text[] = "This is a video file, picked by mistake.\n";
    bool ok = write(fd, text, sizeof text - 1) == (ssize_t)(sizeof text - 1) && ftruncate(fd, size) == 0;
    close(fd);
    return ok ? path : "";
}

struct Target {
    const char *what;
    std::string path;
};

std::vector<Target> targets;

void make_targets()
{
    char dir[] = "/tmp/qmch_refusal_bench_XXXXXX";
    if (!mkdtemp(dir))
        return;
    scratch = dir;
    const struct {
        const char *name;
        off_t size;
    } sizes[] = {{"1MB.mkv", (off_t)1 << 20}, {"2GB.mkv", (off_t)2 << 30}, {"8GB.mkv", (off_t)8 << 30}};
    for (const auto &s : sizes)
        targets.push_back({s.name, sparse_file(s.name, s.size)});
    std::string fifo = scratch + "/pipe.zip";
    mkfifo(fifo.c_str(), 0600);
    targets.push_back({"named pipe", fifo});
    targets.push_back({"folder", scratch});
    targets.push_back({"device", "/dev/zero"});
}

/* Runs `--refuse path` in a new process; its wall time in ms and peak
 * resident set in MB, or negative values when it did not end within 10 s. */
void measure_process(const std::string &path, double *ms, double *mb)
{
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        if (path.empty())
            execl("/proc/self/exe", "import_refusal_bench", "--start-only", (char *)NULL);
        else
            execl("/proc/self/exe", "import_refusal_bench", "--refuse", path.c_str(), (char *)NULL);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    bool refused = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    *ms = refused ? (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6 : -1;
    *mb = refused ? ru.ru_maxrss / 1024.0 : -1;
}

void BM_RefuseInProcess(benchmark::State &state)
{
    const Target &t = targets[(size_t)state.range(0)];
    state.SetLabel(t.what);
    if (t.path.empty()) {
        state.SkipWithError("could not make the file");
        return;
    }
    AssetImages images;
    char error[1536];
    for (auto _ : state) {
        if (read_rom_set(t.path.c_str(), &images, error, sizeof error)) {
            state.SkipWithError("it was accepted");
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--start-only") == 0)
        return 1; /* the cost of the process alone, for comparison */
    if (argc == 3 && strcmp(argv[1], "--refuse") == 0) {
        AssetImages images;
        char error[1536];
        return read_rom_set(argv[2], &images, error, sizeof error) ? 0 : 1;
    }
    make_targets();
    printf("Refusing a file that is no zip, in a fresh process (wall time, peak resident set):\n");
    double start_ms, start_mb;
    measure_process("", &start_ms, &start_mb);
    printf("  %-12s %8.1f ms %8.1f MB\n", "(start only)", start_ms, start_mb);
    for (const Target &t : targets) {
        if (t.path.empty()) {
            printf("  %-12s could not be made\n", t.what);
            continue;
        }
        double ms, mb;
        measure_process(t.path, &ms, &mb);
        if (ms < 0)
            printf("  %-12s not refused within 10 s\n", t.what);
        else
            printf("  %-12s %8.1f ms %8.1f MB\n", t.what, ms, mb);
    }
    fflush(stdout);
    benchmark::RegisterBenchmark("BM_RefuseInProcess", BM_RefuseInProcess)
        ->DenseRange(0, (int)targets.size() - 1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
