/* Differential test of the 8751 core against the s51 simulator (ucsim).
 *
 * Random straight-line programs (every branch lands on the next instruction,
 * no MOVX, no ports, no timer or interrupt registers) run on both for the
 * same number of instructions from the same internal RAM and timer set-up
 * (timers 0 and 1 in modes 0-2, running or stopped); then PC, ACC, B, PSW,
 * SP, DPTR, all 256 bytes of internal RAM, the timer, port and interrupt
 * registers and the machine cycles spent must agree. s51 runs as an 8052
 * so that indirect addressing reaches 256 bytes, like our core.
 *
 * On a mismatch the first differing field is printed and the program is
 * kept as mcu_s51/fail_<n>.hex (with a listing in fail_<n>.txt) in the
 * build folder. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/board/mcu_test_rig.h"
#include "tests/common/test_paths.h"

namespace {

constexpr int kPrograms = 400;
constexpr uint32_t kSeed = 0x8751;

struct Program {
    std::vector<uint8_t> code;
    std::vector<uint16_t> starts; /* address of every instruction */
    uint8_t iram[256];
    uint8_t timers[6]; /* starting TMOD, TL0, TH0, TL1, TH1, TCON */
};

const uint8_t kTimerRegs[6] = {MCU_TMOD, MCU_TL0, MCU_TH0, MCU_TL1, MCU_TH1, MCU_TCON};

/* Opcodes left out: they leave the program (RET, RETI, JMP @A+DPTR), reach
 * the external bus (MOVX), or are the reserved 0xA5, which s51 runs as a
 * one-byte no-op while this board's chip takes an operand byte. */
bool excluded(uint8_t op)
{
    switch (op) {
    case 0x22:
    case 0x32:
    case 0x73:
    case 0xA5:
    case 0xE0:
    case 0xE2:
    case 0xE3:
    case 0xF0:
    case 0xF2:
    case 0xF3: return true;
    default: return false;
    }
}

/* Direct addresses the programs may touch: RAM and the CPU's own SFRs.
 * Byte writes never target PSW and bit writes never target P, RS0 or RS1:
 * s51 keeps a P written by the program until ACC next changes (the chip
 * recomputes it from ACC all the time), and it ignores a bank switch made
 * by a bit instruction until PSW is next written as a byte. */
uint8_t pick_direct(std::mt19937 &rng, bool written)
{
    static const uint8_t sfrs[] = {MCU_ACC, MCU_B, MCU_PSW, MCU_SP, MCU_DPL, MCU_DPH};
    if (rng() % 10 < 7)
        return (uint8_t)(rng() % 0x80);
    uint8_t a;
    do
        a = sfrs[rng() % sizeof sfrs];
    while (written && a == MCU_PSW);
    return a;
}

uint8_t pick_bit(std::mt19937 &rng, bool written)
{
    static const uint8_t bytes[] = {MCU_ACC, MCU_B, MCU_PSW};
    if (rng() % 10 < 6)
        return (uint8_t)(rng() % 0x80);
    uint8_t b;
    do
        b = (uint8_t)(bytes[rng() % sizeof bytes] | (rng() % 8));
    while (written && (b == 0xD0 || b == 0xD3 || b == 0xD4));
    return b;
}

/* Opcodes that write their direct operand (for 0x85 the second one). */
bool writes_direct(uint8_t op)
{
    switch (op) {
    case 0x05:
    case 0x15:
    case 0x42:
    case 0x43:
    case 0x52:
    case 0x53:
    case 0x62:
    case 0x63:
    case 0x75:
    case 0x85:
    case 0xC5:
    case 0xD0:
    case 0xD5:
    case 0xF5: return true;
    default: return op >= 0x86 && op <= 0x8F;
    }
}

/* Opcodes that write their bit operand: JBC, MOV bit,C, CPL, CLR, SETB. */
bool writes_bit(uint8_t op)
{
    return op == 0x10 || op == 0x92 || op == 0xB2 || op == 0xC2 || op == 0xD2;
}

void emit(Program &p, uint8_t op, std::mt19937 &rng)
{
    uint16_t at = (uint16_t)p.code.size();
    uint16_t next = (uint16_t)(at + mcu_length(op));
    p.starts.push_back(at);
    if (mcu_operands[op][0] == 'a')
        op = (uint8_t)((op & 0x1F) | ((next >> 3) & 0xE0));
    p.code.push_back(op);
    for (const char *k = mcu_operands[op]; *k; k++) {
        switch (*k) {
        case 'd': p.code.push_back(pick_direct(rng, writes_direct(op) && (op != 0x85 || k[1] == '\0'))); break;
        case 'b': p.code.push_back(pick_bit(rng, writes_bit(op))); break;
        case '#': p.code.push_back((uint8_t)rng()); break;
        case 'r': p.code.push_back(0); break;
        case 'a': p.code.push_back((uint8_t)next); break;
        case 'L':
            p.code.push_back((uint8_t)(next >> 8));
            p.code.push_back((uint8_t)next);
            break;
        case 'W':
            p.code.push_back((uint8_t)rng());
            p.code.push_back((uint8_t)rng());
            break;
        }
    }
}

Program generate(std::mt19937 &rng)
{
    Program p;
    for (auto &b : p.iram)
        b = (uint8_t)rng();
    /* Both timers start in a random mode 0-2 from random counts, each
     * running or not; the end state shows whether they counted every
     * machine cycle. The programs never read the timer registers: s51
     * counts a 2-cycle instruction's first cycle before its operand read,
     * this core counts after the instruction. In mode 0 TL starts with its
     * top three bits clear: the chip leaves them undefined, this core keeps
     * them and s51 clears them. */
    p.timers[0] = (uint8_t)(rng() % 3 | (rng() % 3) << 4);
    for (int i = 1; i < 5; i++)
        p.timers[i] = (uint8_t)rng();
    if ((p.timers[0] & 3) == 0)
        p.timers[1] &= 0x1F;
    if ((p.timers[0] & 0x30) == 0)
        p.timers[3] &= 0x1F;
    p.timers[5] = (uint8_t)((rng() & 1) << 4 | (rng() & 1) << 6);
    /* Prologue: random registers, bank and flags. */
    const uint8_t prologue[][3] = {{0x75, MCU_PSW, (uint8_t)rng()},
                                   {0x74, (uint8_t)rng(), 0},
                                   {0x75, MCU_B, (uint8_t)rng()},
                                   {0x75, MCU_SP, (uint8_t)rng()},
                                   {0x90, (uint8_t)rng(), (uint8_t)rng()}};
    for (auto &ins : prologue) {
        p.starts.push_back((uint16_t)p.code.size());
        for (int i = 0; i < mcu_length(ins[0]); i++)
            p.code.push_back(ins[i]);
    }
    int body = 20 + (int)(rng() % 41);
    for (int i = 0; i < body; i++) {
        uint8_t op;
        do
            op = (uint8_t)rng();
        while (excluded(op));
        emit(p, op, rng);
    }
    return p;
}

void write_hex(const std::string &path, const std::vector<uint8_t> &code)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f) << path;
    for (size_t at = 0; at < code.size(); at += 16) {
        size_t n = std::min<size_t>(16, code.size() - at);
        unsigned sum = (unsigned)n + (unsigned)(at >> 8) + (unsigned)(at & 0xFF);
        fprintf(f, ":%02X%04X00", (unsigned)n, (unsigned)at);
        for (size_t i = 0; i < n; i++) {
            fprintf(f, "%02X", code[at + i]);
            sum += code[at + i];
        }
        fprintf(f, "%02X\n", (unsigned)(-sum & 0xFF));
    }
    fprintf(f, ":00000001FF\n");
    fclose(f);
}

std::string listing_line(const Program &p, size_t i)
{
    std::string out;
    char buf[16];
    size_t end = i + 1 < p.starts.size() ? p.starts[i + 1] : p.code.size();
    snprintf(buf, sizeof buf, "%04X:", p.starts[i]);
    out += buf;
    for (size_t a = p.starts[i]; a < end; a++) {
        snprintf(buf, sizeof buf, " %02X", p.code[a]);
        out += buf;
    }
    return out;
}

std::string listing(const Program &p)
{
    std::string out;
    for (size_t i = 0; i < p.starts.size(); i++)
        out += listing_line(p, i) + "\n";
    return out;
}

/* State read back from s51. */
struct Observed {
    unsigned pc = 0;
    unsigned long ticks = 0;
    uint8_t iram[256] = {};
    uint8_t sfr[128] = {};
    bool complete = false;
};

constexpr long kMarker = 900000000;

/* Commands that load program `n` and run it: with `each` set, state is
 * dumped after every instruction (marker = instruction count), otherwise
 * once at the end (marker = program number). */
std::string script_for(const std::string &dir, size_t n, const Program &p, bool each)
{
    std::ostringstream s;
    s << "reset\nfill rom 0 0xffff 0\nfile \"" << dir << "/p" << n << ".hex\"\n";
    s << "set memory iram 0";
    for (uint8_t b : p.iram)
        s << ' ' << (unsigned)b;
    s << "\n";
    for (int i = 0; i < 6; i++)
        s << "set memory sfr " << (unsigned)kTimerRegs[i] << ' ' << (unsigned)p.timers[i] << "\n";
    size_t dumps = each ? p.starts.size() : 1;
    for (size_t k = 1; k <= dumps; k++) {
        s << "step " << (each ? 1 : p.starts.size()) << "\n";
        s << "expression " << kMarker + (long)(each ? k - 1 : n) << "\n";
        s << "dump /h iram 0 0xff 16\ndump /h sfr 0x80 0xff 16\n";
    }
    return s.str();
}

/* Parses the whole s51 transcript into one Observed per program. */
std::vector<Observed> parse(FILE *in, size_t count)
{
    std::vector<Observed> obs(count);
    char line[512];
    unsigned pc = 0;
    unsigned long ticks = 0;
    while (fgets(line, sizeof line, in)) {
        unsigned p;
        unsigned long t;
        if (sscanf(line, "Stop at 0x%x: (%*d) stepped %lu ticks", &p, &t) == 2) {
            pc = p;
            ticks = t;
            continue;
        }
        char *end;
        long v = strtol(line, &end, 10);
        if (end == line || (*end != '\n' && *end != '\0') || v < kMarker || v >= kMarker + (long)count)
            continue;
        Observed &o = obs[(size_t)(v - kMarker)];
        o.pc = pc;
        o.ticks = ticks;
        int rows = 0;
        while (rows < 24 && fgets(line, sizeof line, in)) {
            unsigned base, b[16];
            int got =
                sscanf(line, "0x%x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", &base, &b[0], &b[1], &b[2], &b[3],
                       &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]);
            if (got != 17)
                continue;
            uint8_t *dst = rows < 16 ? o.iram + base : o.sfr + (base - 0x80);
            for (int i = 0; i < 16; i++)
                dst[i] = (uint8_t)b[i];
            rows++;
        }
        o.complete = rows == 24;
    }
    return obs;
}

/* Our side of the starting state. */
void start(McuRig &rig, const Program &p)
{
    std::copy(p.code.begin(), p.code.end(), rig.rom.begin());
    memcpy(rig.m.iram, p.iram, 256);
    for (int i = 0; i < 6; i++)
        rig.sfr(kTimerRegs[i]) = p.timers[i];
}

/* Runs a command script through s51 and reads back `count` states. */
std::vector<Observed> run_s51(const std::string &dir, const std::string &script, size_t count, std::string &why)
{
    std::string script_path = dir + "/script.txt";
    FILE *sf = fopen(script_path.c_str(), "w");
    if (!sf) {
        why = "cannot write " + script_path;
        return {};
    }
    /* s51 stops at a stack wrap; the chip just wraps within its 256 bytes. */
    fputs("set error stack off\n", sf);
    fputs(script.c_str(), sf);
    fputs("quit\n", sf);
    fclose(sf);
    std::string cmd = "s51 -t 8052 -b -C '" + script_path + "' < /dev/null 2>&1";
    FILE *in = popen(cmd.c_str(), "r");
    if (!in) {
        why = "cannot start s51";
        return {};
    }
    std::vector<Observed> obs = parse(in, count);
    if (pclose(in) != 0)
        why = "s51 failed: " + cmd;
    return obs;
}

/* First field where our state differs from s51's, or "" when none. */
std::string first_difference(const McuRig &rig, int cycles, const Observed &o)
{
    char buf[160];
    const Mcu8751 &m = rig.m;
    if (m.pc != o.pc) {
        snprintf(buf, sizeof buf, "PC: s51 %04X, ours %04X", o.pc, m.pc);
        return buf;
    }
    struct {
        const char *name;
        uint8_t addr;
    } const regs[] = {{"ACC", MCU_ACC},   {"B", MCU_B},       {"PSW", MCU_PSW}, {"SP", MCU_SP},   {"DPL", MCU_DPL},
                      {"DPH", MCU_DPH},   {"P0", MCU_P0},     {"P1", MCU_P1},   {"P2", MCU_P2},   {"P3", MCU_P3},
                      {"TCON", MCU_TCON}, {"TMOD", MCU_TMOD}, {"TL0", MCU_TL0}, {"TL1", MCU_TL1}, {"TH0", MCU_TH0},
                      {"TH1", MCU_TH1},   {"IE", MCU_IE},     {"IP", MCU_IP}};
    for (auto &r : regs) {
        uint8_t ours = r.addr == MCU_PSW ? rig.psw() : m.sfr[r.addr - 0x80];
        uint8_t theirs = o.sfr[r.addr - 0x80];
        /* PSW.0 is set by hardware from ACC's parity; s51 keeps a value
         * written into it until ACC next changes. */
        if (r.addr == MCU_PSW)
            theirs = (uint8_t)((theirs & 0xFE) | __builtin_parity(o.sfr[MCU_ACC - 0x80]));
        if (ours != theirs) {
            snprintf(buf, sizeof buf, "%s: s51 %02X, ours %02X", r.name, theirs, ours);
            return buf;
        }
    }
    for (int a = 0; a < 256; a++) {
        if (m.iram[a] != o.iram[a]) {
            snprintf(buf, sizeof buf, "iram[%02X]: s51 %02X, ours %02X", a, o.iram[a], m.iram[a]);
            return buf;
        }
    }
    if ((unsigned long)cycles * 12 != o.ticks) {
        snprintf(buf, sizeof buf, "machine cycles: s51 %lu, ours %d", o.ticks / 12, cycles);
        return buf;
    }
    return "";
}

TEST(McuS51, RandomStraightLineProgramsAgree)
{
    std::string dir = std::string(test_binary_dir) + "/mcu_s51";
    mkdir(dir.c_str(), 0755);
    std::mt19937 rng(kSeed);
    std::vector<Program> progs;
    for (int n = 0; n < kPrograms; n++) {
        progs.push_back(generate(rng));
        write_hex(dir + "/p" + std::to_string(n) + ".hex", progs.back().code);
    }
    std::string script;
    for (size_t n = 0; n < progs.size(); n++)
        script += script_for(dir, n, progs[n], false);
    std::string why;
    std::vector<Observed> obs = run_s51(dir, script, progs.size(), why);
    ASSERT_EQ(why, "");

    int failures = 0;
    for (size_t n = 0; n < progs.size(); n++) {
        const Program &p = progs[n];
        ASSERT_TRUE(obs[n].complete) << "no state from s51 for program " << n << " (is sdcc-ucsim installed?)";
        McuRig rig(0xFFFF);
        start(rig, p);
        int cycles = rig.run((int)p.starts.size());
        std::string diff = first_difference(rig, cycles, obs[n]);
        if (diff.empty())
            continue;
        failures++;
        std::string keep = dir + "/fail_" + std::to_string(n);
        write_hex(keep + ".hex", p.code);
        FILE *lf = fopen((keep + ".txt").c_str(), "w");
        if (lf) {
            fprintf(lf, "steps %zu\n%s", p.starts.size(), listing(p).c_str());
            fclose(lf);
        }
        if (failures > 5)
            continue;
        /* Find the first instruction after which the states part. */
        std::vector<Observed> trace = run_s51(dir, script_for(dir, n, p, true), p.starts.size(), why);
        McuRig again(0xFFFF);
        start(again, p);
        std::string first = diff;
        size_t at = p.starts.size() - 1;
        for (size_t k = 0; k < trace.size(); k++) {
            uint16_t pc = again.m.pc;
            int cycles_one = mcu_step(&again.m);
            std::string d = trace[k].complete ? first_difference(again, cycles_one, trace[k]) : "";
            if (!d.empty()) {
                first = d;
                at = std::find(p.starts.begin(), p.starts.end(), pc) - p.starts.begin();
                break;
            }
        }
        ADD_FAILURE() << "program " << n << " differs after instruction " << at << " (" << listing_line(p, at)
                      << "): " << first << "\nkept as " << keep << ".hex\n"
                      << listing(p);
    }
    printf("s51 differential: %d programs compared, %d differ\n", kPrograms, failures);
    EXPECT_EQ(failures, 0);
}

} // namespace
