/* z80_vectors - runs the single-instruction Z80 test vectors (one JSON file
 * per opcode, each an array of {initial, final, cycles, ports} records)
 * against the core: one z80_step per vector, then every register, F bit,
 * wz, q, the listed memory bytes, the port traffic and the T-state count
 * are compared.
 *
 *   z80_vectors [folder]     (default: the shared z80 vector folder)
 *
 * Prints the first failures field by field and ends with
 * "N passed, N failed"; exit status 0 only when nothing failed. */
#include "board/z80.h"
#include "tests/common/files.h"
#include "tests/common/json_reader.h"
#include "tests/common/z80_rig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/test_paths.h"

namespace {

// A missing key or a non-integer value reads as 0, so a field a vector omits is loaded as 0 and
// also expected as 0.
unsigned num(const JsonValue &obj, const char *key)
{
    const JsonValue *v = obj.get(key);
    return v && v->kind == JsonValue::Int ? unsigned(v->integer) : 0;
}

// Fields it does not set keep the values left by rig.reset.
void load_state(Z80Cpu &cpu, const JsonValue &s)
{
    cpu.pc = uint16_t(num(s, "pc"));
    cpu.sp = uint16_t(num(s, "sp"));
    cpu.a = uint8_t(num(s, "a"));
    cpu.f = uint8_t(num(s, "f"));
    cpu.b = uint8_t(num(s, "b"));
    cpu.c = uint8_t(num(s, "c"));
    cpu.d = uint8_t(num(s, "d"));
    cpu.e = uint8_t(num(s, "e"));
    cpu.h = uint8_t(num(s, "h"));
    cpu.l = uint8_t(num(s, "l"));
    cpu.i = uint8_t(num(s, "i"));
    cpu.r = uint8_t(num(s, "r"));
    cpu.wz = uint16_t(num(s, "wz"));
    cpu.ix = uint16_t(num(s, "ix"));
    cpu.iy = uint16_t(num(s, "iy"));
    // The shadow pairs come as 16-bit words, high byte first: af_ 0x1234 gives alt_a 0x12 and
    // alt_f 0x34.
    unsigned af = num(s, "af_"), bc = num(s, "bc_"), de = num(s, "de_"), hl = num(s, "hl_");
    cpu.alt_a = uint8_t(af >> 8);
    cpu.alt_f = uint8_t(af);
    cpu.alt_b = uint8_t(bc >> 8);
    cpu.alt_c = uint8_t(bc);
    cpu.alt_d = uint8_t(de >> 8);
    cpu.alt_e = uint8_t(de);
    cpu.alt_h = uint8_t(hl >> 8);
    cpu.alt_l = uint8_t(hl);
    cpu.im = uint8_t(num(s, "im"));
    // Only bit 0 is kept, so any odd value counts as set.
    cpu.iff1 = num(s, "iff1") & 1;
    cpu.iff2 = num(s, "iff2") & 1;
    cpu.q = uint8_t(num(s, "q"));
}

/* Every field the vectors record, read back from the core. */
struct Field {
    const char *name;
    // Reads the core the same way load_state writes it, with the shadow pairs put back together
    // high byte first.
    unsigned (*get)(const Z80Cpu &);
};

// Table order sets the order of mismatch lines; T-states, memory and ports are compared
// separately.
const Field kFields[] = {
    {"pc", [](const Z80Cpu &c) -> unsigned { return c.pc; }},
    {"sp", [](const Z80Cpu &c) -> unsigned { return c.sp; }},
    {"a", [](const Z80Cpu &c) -> unsigned { return c.a; }},
    {"f", [](const Z80Cpu &c) -> unsigned { return c.f; }},
    {"b", [](const Z80Cpu &c) -> unsigned { return c.b; }},
    {"c", [](const Z80Cpu &c) -> unsigned { return c.c; }},
    {"d", [](const Z80Cpu &c) -> unsigned { return c.d; }},
    {"e", [](const Z80Cpu &c) -> unsigned { return c.e; }},
    {"h", [](const Z80Cpu &c) -> unsigned { return c.h; }},
    {"l", [](const Z80Cpu &c) -> unsigned { return c.l; }},
    {"i", [](const Z80Cpu &c) -> unsigned { return c.i; }},
    {"r", [](const Z80Cpu &c) -> unsigned { return c.r; }},
    {"wz", [](const Z80Cpu &c) -> unsigned { return c.wz; }},
    {"ix", [](const Z80Cpu &c) -> unsigned { return c.ix; }},
    {"iy", [](const Z80Cpu &c) -> unsigned { return c.iy; }},
    {"af_", [](const Z80Cpu &c) -> unsigned { return unsigned(c.alt_a << 8 | c.alt_f); }},
    {"bc_", [](const Z80Cpu &c) -> unsigned { return unsigned(c.alt_b << 8 | c.alt_c); }},
    {"de_", [](const Z80Cpu &c) -> unsigned { return unsigned(c.alt_d << 8 | c.alt_e); }},
    {"hl_", [](const Z80Cpu &c) -> unsigned { return unsigned(c.alt_h << 8 | c.alt_l); }},
    {"im", [](const Z80Cpu &c) -> unsigned { return c.im; }},
    {"iff1", [](const Z80Cpu &c) -> unsigned { return c.iff1; }},
    {"iff2", [](const Z80Cpu &c) -> unsigned { return c.iff2; }},
    {"q", [](const Z80Cpu &c) -> unsigned { return c.q; }},
};

/* Runs one vector; appends a description of every mismatch to report. */
bool run_vector(Z80Rig &rig, const JsonValue &t, std::string &report)
{
    const JsonValue *init = t.get("initial"), *fin = t.get("final"), *cyc = t.get("cycles");
    // A vector that lacks any of the three sections counts as a failure rather than being skipped.
    if (!init || !fin || !cyc) {
        report += "  malformed vector\n";
        return false;
    }
    rig.reset();                    /* RAM 0, no port traffic, core reset */
    bool port_read_allowed = false; /* the vector lists a read; any other read answers 0xFF */
    const JsonValue *expected_write = nullptr;
    if (const JsonValue *ports = t.get("ports")) {
        // Entries are [port, value, "r" or "w"]; entries of another length are ignored, and when
        // several writes are listed only the last is kept.
        for (const JsonValue &p : ports->items) {
            if (p.items.size() != 3)
                continue;
            if (p.items[2].text == "r") {
                port_read_allowed = true;
                // The listed read value is what the rig returns on an IN.
                rig.in_value = uint8_t(p.items[1].integer);
            } else {
                expected_write = &p;
            }
        }
    }
    if (const JsonValue *ram = init->get("ram"))
        for (const JsonValue &cell : ram->items)
            rig.mem[unsigned(cell.items[0].integer) & 0xFFFF] = uint8_t(cell.items[1].integer);

    Z80Cpu &cpu = rig.cpu;
    load_state(cpu, *init);
    cpu.cycles = 0xFFFFFFF0u; /* the count is a difference, also across the wrap */
    uint32_t before = cpu.cycles;
    z80_step(&cpu);
    // With the start at 0xFFFFFFF0, an instruction of 23 T-states ends at 7, and 7 − 0xFFFFFFF0 is
    // still 23 modulo 2^32.
    uint32_t used = cpu.cycles - before;

    bool ok = true;
    char line[160];
    for (const Field &fd : kFields) {
        // Every field is compared as unsigned.
        unsigned want = num(*fin, fd.name), got = fd.get(cpu);
        if (want != got) {
            snprintf(line, sizeof line, "  %-4s expected %04X got %04X\n", fd.name, want, got);
            report += line;
            ok = false;
        }
    }
    if (const JsonValue *ram = fin->get("ram")) {
        for (const JsonValue &cell : ram->items) {
            // Only the listed bytes are checked; other memory may differ without failing.
            unsigned addr = unsigned(cell.items[0].integer) & 0xFFFF, want = unsigned(cell.items[1].integer);
            if (rig.mem[addr] != want) {
                snprintf(line, sizeof line, "  mem[%04X] expected %02X got %02X\n", addr, want, rig.mem[addr]);
                report += line;
                ok = false;
            }
        }
    }
    // The cycles section holds one entry per T-state, so its length is the expected count.
    if (used != cyc->items.size()) {
        snprintf(line, sizeof line, "  T-states expected %zu got %u\n", cyc->items.size(), used);
        report += line;
        ok = false;
    }
    // Any read when the vector lists none is a failure.
    if (rig.port_reads && !port_read_allowed) {
        report += "  unexpected port read\n";
        ok = false;
    }
    if (expected_write) {
        unsigned port = unsigned(expected_write->items[0].integer) & 0xFF;
        unsigned value = unsigned(expected_write->items[1].integer);
        // Exactly one write must happen, to the listed port (low 8 bits) with the listed value.
        if (rig.port_writes.size() != 1 || rig.port_writes[0].first != port || rig.port_writes[0].second != value) {
            snprintf(line, sizeof line, "  port write expected %02X<-%02X, got %zu writes\n", port, value,
                     rig.port_writes.size());
            report += line;
            ok = false;
        }
    } else if (!rig.port_writes.empty()) {
        report += "  unexpected port write\n";
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    std::string folder = argc > 1 ? argv[1] : std::string(test_testdata_dir) + "/z80/sst";
    std::vector<std::string> files;
    std::error_code ec;
    // The error code catches a missing or unreadable folder instead of throwing; only .json files
    // are collected.
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path().string());
    // A folder with no vectors counts as one failure, so the run cannot pass.
    if (ec || files.empty()) {
        fprintf(stderr, "z80_vectors: no .json vectors in %s\n", folder.c_str());
        printf("0 passed, 1 failed\n");
        return 1;
    }
    // Sorted so the order of output does not depend on directory order.
    std::sort(files.begin(), files.end());

    // One rig serves every vector; run_vector resets it each time.
    auto rig = std::make_unique<Z80Rig>();
    long passed = 0, failed = 0;
    // At most 12 failure reports are printed; counting goes on past that.
    const int kShown = 12;
    int shown = 0;
    for (const std::string &path : files) {
        std::string text = read_text_file(path);
        JsonValue root;
        char why[128] = "empty or unreadable";
        // A parse error overwrites why; an empty file keeps the default text.
        bool parsed = !text.empty() && json_parse(text, root, why, sizeof why);
        if (parsed && root.kind != JsonValue::Array) {
            parsed = false;
            snprintf(why, sizeof why, "not an array of vectors");
        }
        if (!parsed) {
            // An unreadable file counts as one failure and uses up one of the shown reports.
            if (failed++, shown++ < kShown)
                printf("%s: cannot read (%s)\n", path.c_str(), why);
            continue;
        }
        bool shown_this_file = false; /* one detailed failure per file */
        for (const JsonValue &t : root.items) {
            std::string report;
            if (run_vector(*rig, t, report)) {
                passed++;
                continue;
            }
            failed++;
            // Later failures in the same file are counted but not printed.
            if (!shown_this_file && shown < kShown) {
                shown_this_file = true;
                shown++;
                const JsonValue *name = t.get("name");
                printf("FAIL %s (%s)\n%s", name ? name->text.c_str() : "?",
                       std::filesystem::path(path).filename().string().c_str(), report.c_str());
            }
        }
    }
    printf("%ld passed, %ld failed\n", passed, failed);
    return failed ? 1 : 0;
}
