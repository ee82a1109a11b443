// Reference-vector harness for the V30 interpreter: runs every single-
// instruction vector of a folder (default ../shared/testdata/v30, recorded on
// real 8086-family silicon) through v30_step and compares registers, flags
// under the vector's mask, memory and port traffic.
//
//   v30_vectors [folder]
//
// Prints "N passed, N failed" and the first failures in detail; exits 0 only
// when vectors were found and all of them passed.
#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"
#include "tests/common/json_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 1 MiB, the whole 20-bit address space; addresses are masked with 0xFFFFF to index it, and the
// stray-write scan below reads it as 8-byte words, so it must stay a multiple of 8.
constexpr uint32_t kMemSize = 0x100000;
// Caps how many failing vectors get a detailed report; unreadable files also raise the failure
// count, so they use up places in this cap.
constexpr int kShownFailures = 10;

// One I/O callback as recorded by port_in or port_out; run_vector accepts at most one per vector.
struct PortAccess {
    bool out;       // false: read, true: write
    uint16_t port;  // port number
    int word;       // 1 for a 16-bit access
    uint16_t value; // value written (writes only)
};

// Memory and callback recordings shared by every vector; mem must be all zeros between vectors,
// because run_vector reports any nonzero byte outside a vector's listed cells as a stray write.
struct Bench {
    std::vector<uint8_t> mem = std::vector<uint8_t>(kMemSize);
    std::vector<PortAccess> io;
    std::vector<uint32_t> hooks;
};

// The callbacks receive only the V30 pointer, so they reach the bench through this global; main
// sets it before the first vector runs.
Bench *g_bench;

uint16_t port_in(V30 *, uint16_t port, int word)
{
    g_bench->io.push_back({false, port, word, 0});
    // A read yields all bits set at the access width (0xFF for a byte, 0xFFFF for a word) and is
    // logged for comparison with the vector's io entry.
    return word ? 0xFFFF : 0xFF;
}

void port_out(V30 *, uint16_t port, uint16_t value, int word)
{
    g_bench->io.push_back({true, port, word, value});
}

void hook(V30 *, uint32_t lin, uint8_t)
{
    g_bench->hooks.push_back(lin);
}
void no_sync(V30 *) {}
// Returns -1 on every call.
int no_irq(V30 *)
{
    return -1;
}

// Maps a register's JSON key to an accessor into V30, so one table drives both loading the initial
// values and checking the final ones.
struct RegName {
    const char *name;
    uint16_t *(*field)(V30 *);
};

// The 13 registers compared directly; flags are handled apart, through v30_set_flags and
// v30_get_flags.
const RegName kRegs[] = {
    {"ax", [](V30 *c) { return &c->r[V30_AX]; }},    {"bx", [](V30 *c) { return &c->r[V30_BX]; }},
    {"cx", [](V30 *c) { return &c->r[V30_CX]; }},    {"dx", [](V30 *c) { return &c->r[V30_DX]; }},
    {"sp", [](V30 *c) { return &c->r[V30_SP]; }},    {"bp", [](V30 *c) { return &c->r[V30_BP]; }},
    {"si", [](V30 *c) { return &c->r[V30_SI]; }},    {"di", [](V30 *c) { return &c->r[V30_DI]; }},
    {"cs", [](V30 *c) { return &c->sreg[V30_CS]; }}, {"ss", [](V30 *c) { return &c->sreg[V30_SS]; }},
    {"ds", [](V30 *c) { return &c->sreg[V30_DS]; }}, {"es", [](V30 *c) { return &c->sreg[V30_ES]; }},
    {"ip", [](V30 *c) { return &c->ip; }},
};

// Gives -1 for a missing or non-integer value; loaded as a register that becomes 0xFFFF, and
// compared against a 16-bit result it never matches, so a missing final key is always reported.
int64_t num(const JsonValue *v)
{
    return v && v->kind == JsonValue::Int ? v->integer : -1;
}

// Runs one vector; on a mismatch appends one line per difference to why.
bool run_vector(Bench &bench, const JsonValue &t, std::string &why)
{
    const JsonValue *init = t.get("initial");
    const JsonValue *fin = t.get("final");
    // Only the six objects are checked here; the pairs inside ram are read without checks.
    if (!init || !fin || !init->get("regs") || !fin->get("regs") || !init->get("ram") || !fin->get("ram")) {
        why = "  malformed vector\n";
        return false;
    }
    const JsonValue &iregs = *init->get("regs");
    const JsonValue &fregs = *fin->get("regs");

    // A fresh zeroed V30 for each vector, so no interpreter state carries over; only bench.mem is
    // shared, and it is cleared again below.
    V30 c{};
    c.mem = bench.mem.data();
    c.io_in = port_in;
    c.io_out = port_out;
    c.mem_hook = hook;
    c.sync = no_sync;
    c.irq_ack = no_irq;
    c.cycles = 1 << 30;
    bench.io.clear();
    bench.hooks.clear();
    for (const RegName &r : kRegs)
        *r.field(&c) = static_cast<uint16_t>(num(iregs.get(r.name)));
    v30_set_flags(&c, static_cast<uint16_t>(num(iregs.get("flags"))));
    // Each ram cell is an [address, byte] pair; the address is masked to 20 bits before indexing.
    for (const JsonValue &cell : init->get("ram")->items)
        bench.mem[cell.items[0].integer & 0xFFFFF] = static_cast<uint8_t>(cell.items[1].integer);

    v30_step(&c);

    char line[256];
    for (const RegName &r : kRegs) {
        // A final register that is absent is expected to keep its initial value.
        const JsonValue *want = fregs.get(r.name) ? fregs.get(r.name) : iregs.get(r.name);
        uint16_t got = *r.field(&c);
        if (got != num(want)) {
            std::snprintf(line, sizeof line, "  %s: expected %04X, got %04X\n", r.name,
                          static_cast<unsigned>(num(want)), got);
            why += line;
        }
    }
    const JsonValue *want_flags = fregs.get("flags") ? fregs.get("flags") : iregs.get("flags");
    // Only the bits set in flags_mask are compared; with no mask, num gives -1, which becomes
    // 0xFFFF and compares all 16 bits.
    const uint16_t mask = static_cast<uint16_t>(num(t.get("flags_mask")));
    const uint16_t got_flags = v30_get_flags(&c);
    if ((got_flags ^ num(want_flags)) & mask) {
        std::snprintf(line, sizeof line, "  flags: expected %04X, got %04X (mask %04X)\n",
                      static_cast<unsigned>(num(want_flags)), got_flags, mask);
        why += line;
    }

    // ram_mask holds [address, mask] pairs searched linearly for each final cell; the last match
    // wins, and with none the whole byte (0xFF) is compared.
    const JsonValue *ram_mask = t.get("ram_mask");
    for (const JsonValue &cell : fin->get("ram")->items) {
        uint32_t a = static_cast<uint32_t>(cell.items[0].integer) & 0xFFFFF;
        uint8_t want = static_cast<uint8_t>(cell.items[1].integer);
        uint8_t m = 0xFF;
        if (ram_mask)
            for (const JsonValue &rm : ram_mask->items)
                if (static_cast<uint32_t>(rm.items[0].integer) == a)
                    m = static_cast<uint8_t>(rm.items[1].integer);
        if ((bench.mem[a] ^ want) & m) {
            std::snprintf(line, sizeof line, "  ram[%05X]: expected %02X, got %02X\n", a, want, bench.mem[a]);
            why += line;
        }
        // Zeroing each checked byte leaves only unlisted writes for the scan below.
        bench.mem[a] = 0;
    }
    // Initial cells are cleared as well, since a byte listed only in the initial state may keep
    // its loaded value.
    for (const JsonValue &cell : init->get("ram")->items)
        bench.mem[cell.items[0].integer & 0xFFFFF] = 0;
    // Nothing outside the listed bytes may have been written.
    const uint64_t *words = reinterpret_cast<const uint64_t *>(bench.mem.data());
    // Walks the 1 MiB as 131072 words and looks at bytes only inside a nonzero word; each stray
    // byte is reported and cleared, so the next vector starts from zeros.
    for (uint32_t i = 0; i < kMemSize / 8; i++) {
        if (!words[i])
            continue;
        for (uint32_t a = i * 8; a < i * 8 + 8; a++)
            if (bench.mem[a]) {
                std::snprintf(line, sizeof line, "  ram[%05X]: expected untouched, got %02X\n", a, bench.mem[a]);
                why += line;
                bench.mem[a] = 0;
            }
    }

    const JsonValue *io = t.get("io");
    if (io) {
        // Only a dir of "out" means a write; any other or missing value is treated as a read.
        const bool want_out = io->get("dir") && io->get("dir")->text == "out";
        // Exactly one access is expected: no access or several both leave got null and fail.
        const PortAccess *got = bench.io.size() == 1 ? &bench.io[0] : nullptr;
        if (!got || got->out != want_out || got->port != num(io->get("port")) || got->word != num(io->get("word")) ||
            (want_out && got->value != num(io->get("value")))) {
            std::snprintf(
                line, sizeof line, "  io: expected one %s of port %04X (word %d, value %04X), got %zu accesses\n",
                want_out ? "write" : "read", static_cast<unsigned>(num(io->get("port"))),
                static_cast<int>(num(io->get("word"))), static_cast<unsigned>(num(io->get("value"))), bench.io.size());
            why += line;
            if (got) {
                std::snprintf(line, sizeof line, "      got %s of port %04X (word %d, value %04X)\n",
                              got->out ? "write" : "read", got->port, got->word, got->value);
                why += line;
            }
        }
    } else if (!bench.io.empty()) {
        std::snprintf(line, sizeof line, "  io: expected none, got %zu accesses\n", bench.io.size());
        why += line;
    }
    // The harness expects no mem_hook call for any vector.
    if (!bench.hooks.empty()) {
        std::snprintf(line, sizeof line, "  mem_hook: expected no call, got %zu (first at %05X)\n", bench.hooks.size(),
                      bench.hooks[0]);
        why += line;
    }
    // Passes only when no difference line was added, so the caller must pass an empty string.
    return why.empty();
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "../shared/testdata/v30";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With an error_code the iterator does not throw; on failure ec is set and the loop body never
    // runs.
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "v30_vectors: cannot read folder %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    // Sorting keeps the run order, and so the first failures reported, stable between runs.
    std::sort(files.begin(), files.end());

    Bench bench;
    g_bench = &bench;
    long passed = 0, failed = 0;
    std::string report;
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        JsonValue doc;
        char why[256];
        // An unreadable or unparsable file, or one whose top level is not an array, counts as a
        // single failure and is printed to stderr rather than added to the report.
        if (!in || !json_parse(ss.str(), doc, why, sizeof why) || doc.kind != JsonValue::Array) {
            std::fprintf(stderr, "v30_vectors: %s: %s\n", path.filename().string().c_str(), in ? why : "cannot read");
            failed++;
            continue;
        }
        for (const JsonValue &t : doc.items) {
            std::string diff;
            if (run_vector(bench, t, diff)) {
                passed++;
                continue;
            }
            // failed also counts file-level errors, so fewer than kShownFailures vectors may be
            // detailed.
            if (failed < kShownFailures) {
                const JsonValue *name = t.get("name");
                char head[256];
                std::snprintf(head, sizeof head, "%s #%lld \"%s\":\n", path.filename().string().c_str(),
                              static_cast<long long>(num(t.get("idx"))), name ? name->text.c_str() : "?");
                report += head + diff;
            }
            failed++;
        }
    }
    std::printf("%ld passed, %ld failed\n", passed, failed);
    if (!report.empty())
        std::printf("first failures:\n%s", report.c_str());
    // An empty or vector-free folder fails even though nothing failed.
    if (passed + failed == 0) {
        std::printf("no vectors found in %s\n", folder.c_str());
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
