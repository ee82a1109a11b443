#include "recomp/codemap_analysis.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "recomp/decoder.h"

namespace {

void fail(char *err, size_t err_size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void fail(char *err, size_t err_size, const char *fmt, ...)
{
    if (!err || !err_size)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

/* What the analysis keeps of each instruction, by map address. */
struct Node {
    uint16_t cs, ip, len;
    uint16_t tcs, tip; /* direct target */
    uint8_t flow;
    uint8_t has_target;
    uint8_t returns; /* comes back through a return check at ip + len */
    uint8_t bad;     /* undefined encoding: the descent stops here */
    uint8_t present;
    uint8_t seed; /* starts a function */
    uint8_t label;
    int32_t owner; /* function number, -1 while unowned */
};

/* Code can live in the program ROM above the vector table and in the
 * 16 bytes at the top of the address space where the CPU starts. */
bool code_address(uint16_t cs, uint16_t ip)
{
    uint32_t a = ((uint32_t)cs * 16u + ip) & 0xFFFFFu;
    return (a >= 0x400 && a < RECOMP_MAP_SIZE) || a >= 0xFFFF0u;
}

struct Analysis {
    const uint8_t *mem;
    std::vector<Node> at = std::vector<Node>(RECOMP_MAP_SIZE);
    std::vector<uint32_t> seeds; /* map addresses in discovery order */
    std::vector<std::pair<uint16_t, uint16_t>> work;

    /* The node for cs:ip when the instruction there was recorded under cs. */
    Node *find(uint16_t cs, uint16_t ip)
    {
        if (!code_address(cs, ip))
            return nullptr;
        Node &n = at[recomp_map_addr(cs, ip)];
        return n.present && n.cs == cs ? &n : nullptr;
    }

    void reach(uint16_t cs, uint16_t ip, bool seed)
    {
        if (!code_address(cs, ip))
            return;
        uint32_t lin = recomp_map_addr(cs, ip);
        if (seed && !at[lin].seed) {
            at[lin].seed = 1;
            seeds.push_back(lin);
        }
        work.push_back({cs, ip});
    }

    void discover()
    {
        while (!work.empty()) {
            auto [cs, ip] = work.back();
            work.pop_back();
            Node &n = at[recomp_map_addr(cs, ip)];
            /* Already decoded; under another segment it stays the first one's,
             * and references under this segment go through the dispatcher. */
            if (n.present)
                continue;
            DecodedInsn d;
            recomp_decode(mem, cs, ip, &d);
            n.present = 1;
            n.cs = cs;
            n.ip = ip;
            n.len = d.len;
            n.flow = (uint8_t)d.flow;
            n.has_target = (uint8_t)d.has_target;
            n.tcs = d.target_cs;
            n.tip = d.target_ip;
            n.returns = recomp_returns_after(&d);
            n.bad = d.flow == FLOW_BAD;
            n.owner = -1;
            if (n.bad)
                continue;
            if (recomp_flow_continues(d.flow))
                reach(cs, (uint16_t)(ip + d.len), false);
            if (!d.has_target)
                continue;
            switch (d.flow) {
            case FLOW_CALL:
            case FLOW_CALLF: reach(d.target_cs, d.target_ip, true); break;
            case FLOW_JMPF: reach(d.target_cs, d.target_ip, d.target_cs != cs); break;
            default: reach(d.target_cs, d.target_ip, false); break;
            }
        }
    }

    /* Claims for function f what its start reaches by falling through and
     * by near jumps, stopping at other functions' starts and owned code. */
    void claim(uint32_t start, int32_t f)
    {
        std::vector<uint32_t> q{start};
        uint16_t fcs = at[start].cs;
        while (!q.empty()) {
            uint32_t lin = q.back();
            q.pop_back();
            Node &n = at[lin];
            if (n.owner >= 0 || (lin != start && n.seed))
                continue;
            n.owner = f;
            if (n.bad)
                continue;
            if (recomp_flow_continues(n.flow))
                if (Node *m = find(fcs, (uint16_t)(n.ip + n.len)))
                    q.push_back(recomp_map_addr(fcs, m->ip));
            bool near = n.flow == FLOW_JMP || n.flow == FLOW_JCC || (n.flow == FLOW_JMPF && n.tcs == fcs);
            if (n.has_target && near)
                if (find(n.tcs, n.tip))
                    q.push_back(recomp_map_addr(n.tcs, n.tip));
        }
    }

    /* A learnt entry is taken when the run of code that starts there, up to
     * its first transfer that does not fall through, decodes cleanly. */
    bool valid_root(uint16_t cs, uint16_t ip)
    {
        if (!code_address(cs, ip))
            return false;
        for (int n = 0; n < 4096; n++) {
            if (!code_address(cs, ip))
                return false;
            DecodedInsn d;
            recomp_decode(mem, cs, ip, &d);
            if (d.flow == FLOW_BAD)
                return false;
            if (!recomp_flow_continues(d.flow))
                return true;
            ip = (uint16_t)(ip + d.len);
        }
        return true;
    }

    void label_if_found(uint16_t cs, uint16_t ip)
    {
        if (Node *m = find(cs, ip))
            m->label = 1;
    }
};

} // namespace

bool codemap_load_image(const char *path, std::vector<uint8_t> *mem, char *err, size_t err_size)
{
    FILE *f = fopen_utf8(path, "rb");
    if (!f) {
        fail(err, err_size, "codemap: cannot open %s", path);
        return false;
    }
    std::vector<uint8_t> data(0x100001);
    size_t n = fread(data.data(), 1, data.size(), f);
    bool read_error = ferror(f) != 0;
    fclose(f);
    if (read_error || (n != 0x80000 && n != 0x100000)) {
        fail(err, err_size, "codemap: %s is %s%zu bytes; expected a 512 KB program ROM or a 1 MB address space", path,
             n > 0x100000 ? "more than " : "", n > 0x100000 ? (size_t)0x100000 : n);
        return false;
    }
    data.resize(0x100000);
    if (n == 0x80000) {
        std::fill(data.begin() + 0x80000, data.end(), 0);
        std::copy(data.begin() + 0x7FFF0, data.begin() + 0x80000, data.begin() + 0xFFFF0);
    }
    *mem = std::move(data);
    return true;
}

uint32_t codemap_rom_crc(const uint8_t *mem)
{
    return crc32(mem, RECOMP_MAP_SIZE);
}

bool codemap_analyze(const uint8_t *mem, const std::vector<CodemapEntry> &extra, CodemapResult *out, char *err,
                     size_t err_size, const std::vector<CodemapEntry> *learnt)
{
    Analysis a;
    out->learnt_used = 0;
    a.mem = mem;
    a.reach(0xFFFF, 0x0000, true);
    for (int v = 0; v < 256; v++) {
        uint16_t ip = (uint16_t)(mem[v * 4] | mem[v * 4 + 1] << 8);
        uint16_t cs = (uint16_t)(mem[v * 4 + 2] | mem[v * 4 + 3] << 8);
        a.reach(cs, ip, true);
    }
    for (const CodemapEntry &e : extra) {
        if (!code_address(e.cs, e.ip)) {
            fail(err, err_size, "codemap: entry %04X:%04X is not in the program ROM", e.cs, e.ip);
            return false;
        }
        a.reach(e.cs, e.ip, true);
    }
    if (learnt)
        for (const CodemapEntry &e : *learnt)
            if (a.valid_root(e.cs, e.ip)) {
                a.reach(e.cs, e.ip, true);
                out->learnt_used++;
            }
    a.discover();

    /* Functions: one per start, in discovery order; anything left unowned
     * (only reachable through code another segment owns) starts one too. */
    int32_t funcs = 0;
    for (uint32_t lin : a.seeds)
        if (a.at[lin].present && a.at[lin].owner < 0)
            a.claim(lin, funcs++);
    for (uint32_t lin = 0; lin < RECOMP_MAP_SIZE; lin++)
        if (a.at[lin].present && a.at[lin].owner < 0) {
            a.at[lin].seed = 1;
            a.claim(lin, funcs++);
        }

    /* Records of each function in address order. */
    std::vector<std::vector<uint32_t>> members(funcs);
    std::vector<uint32_t> start(funcs);
    for (uint32_t lin = 0; lin < RECOMP_MAP_SIZE; lin++) {
        Node &n = a.at[lin];
        if (!n.present)
            continue;
        members[n.owner].push_back(lin);
        if (n.seed) {
            n.label = 1;
            start[n.owner] = lin;
        }
    }

    /* Labels: direct targets, return addresses, fall-through targets that
     * are not the next record. */
    for (int32_t f = 0; f < funcs; f++) {
        const std::vector<uint32_t> &m = members[f];
        for (size_t i = 0; i < m.size(); i++) {
            const Node &n = a.at[m[i]];
            if (n.has_target)
                a.label_if_found(n.tcs, n.tip);
            uint16_t next = (uint16_t)(n.ip + n.len);
            if (n.returns)
                a.label_if_found(n.cs, next);
            if (!recomp_flow_continues(n.flow))
                continue;
            if (i + 1 < m.size() && m[i + 1] == recomp_map_addr(n.cs, next))
                continue;
            a.label_if_found(n.cs, next);
        }
    }

    /* Tables, functions sorted by (name address, segment). */
    std::vector<int32_t> order(funcs);
    for (int32_t f = 0; f < funcs; f++)
        order[f] = f;
    std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        if (start[x] != start[y])
            return start[x] < start[y];
        return a.at[start[x]].cs < a.at[start[y]].cs;
    });
    out->insns.clear();
    out->funcs.clear();
    out->labels = 0;
    out->rom_crc = codemap_rom_crc(mem);
    for (int32_t f : order) {
        CodeMapFunc fn;
        fn.lin = start[f];
        fn.cs = a.at[start[f]].cs;
        fn.cs_in_name = 0;
        fn.first = (uint32_t)out->insns.size();
        fn.count = (uint32_t)members[f].size();
        /* A function's lowest record can lie below its start (a loop that
         * jumps back before it); it is the entry switch's first case. */
        a.at[members[f].front()].label = 1;
        for (uint32_t lin : members[f]) {
            const Node &n = a.at[lin];
            out->insns.push_back({lin, n.cs, n.ip, n.label});
            out->labels += n.label;
        }
        out->funcs.push_back(fn);
    }
    for (size_t f = 1; f < out->funcs.size(); f++)
        if (out->funcs[f].lin == out->funcs[f - 1].lin)
            out->funcs[f].cs_in_name = out->funcs[f - 1].cs_in_name = 1;

    CodeMap map = out->map();
    return codemap_verify(&map, mem, err, err_size);
}

bool codemap_verify(const CodeMap *map, const uint8_t *mem, char *err, size_t err_size)
{
    const CodeMapInsn *in = map->insns;
#define BREAKS(rec, what)                                                                                           \
    do {                                                                                                            \
        fail(err, err_size, "codemap: %04X:%04X (map address 0x%05X): %s", (rec).cs, (rec).ip, (unsigned)(rec).lin, \
             what);                                                                                                 \
        return false;                                                                                               \
    } while (0)

    std::vector<uint8_t> seen(RECOMP_MAP_SIZE);
    for (uint32_t k = 0; k < map->insn_count; k++) {
        if (in[k].lin != recomp_map_addr(in[k].cs, in[k].ip) || in[k].lin >= RECOMP_MAP_SIZE)
            BREAKS(in[k], "recorded map address does not match its segment and offset");
        if (seen[in[k].lin]++)
            BREAKS(in[k], "two instruction records share this map address");
    }
    uint32_t next_first = 0;
    for (uint32_t f = 0; f < map->func_count; f++) {
        const CodeMapFunc &fn = map->funcs[f];
        CodeMapInsn where = {fn.lin, fn.cs, (uint16_t)0, 0};
        if (fn.count == 0 || fn.first != next_first || fn.first + fn.count > map->insn_count)
            BREAKS(where, "function records do not cover the instruction table in order");
        next_first = fn.first + fn.count;
        if (f > 0) {
            const CodeMapFunc &pf = map->funcs[f - 1];
            if (pf.lin > fn.lin || (pf.lin == fn.lin && pf.cs >= fn.cs))
                BREAKS(where, "function table is not sorted by address and segment");
            if (pf.lin == fn.lin && !(pf.cs_in_name && fn.cs_in_name))
                BREAKS(where, "functions share a name address without the segment in their names");
        }
        if (!in[fn.first].label)
            BREAKS(in[fn.first], "first instruction of a function has no label");
        for (uint32_t k = fn.first; k < fn.first + fn.count; k++) {
            if (in[k].cs != fn.cs)
                BREAKS(in[k], "instruction segment differs from its function's");
            if (k > fn.first && in[k].lin <= in[k - 1].lin)
                BREAKS(in[k], "function records are not in address order");
        }
    }
    if (next_first != map->insn_count) {
        CodeMapInsn none = {0, 0, 0, 0};
        BREAKS(next_first < map->insn_count ? in[next_first] : none, "instruction records outside every function");
    }

    CodeIndex ix;
    if (!recomp_index_build(&ix, map)) {
        fail(err, err_size, "codemap: out of memory");
        return false;
    }
    bool ok = true;
    for (uint32_t f = 0; f < map->func_count && ok; f++) {
        const CodeMapFunc &fn = map->funcs[f];
        for (uint32_t k = fn.first; k < fn.first + fn.count && ok; k++) {
            DecodedInsn d;
            recomp_decode(mem, in[k].cs, in[k].ip, &d);
            CodeRef ref;
            const char *problem = nullptr;
            CodeMapInsn at = in[k];
            auto needs_label = [&](uint16_t cs, uint16_t ip, const char *what) {
                if (!problem && find_code(&ix, cs, ip, &ref) && !in[ref.insn].label) {
                    problem = what;
                    at = in[ref.insn];
                }
            };
            if (d.has_target) {
                bool call = d.flow == FLOW_CALL || d.flow == FLOW_CALLF;
                needs_label(d.target_cs, d.target_ip, call ? "call target has no label" : "jump target has no label");
            }
            uint16_t next = (uint16_t)(d.ip + d.len);
            if (recomp_returns_after(&d))
                needs_label(d.cs, next, "return address has no label");
            bool last = k + 1 == fn.first + fn.count;
            if (recomp_flow_continues(d.flow) && (last || in[k + 1].lin != recomp_map_addr(d.cs, next)))
                needs_label(d.cs, next, "fall-through target is not the next record and has no label");
            if (problem) {
                fail(err, err_size, "codemap: %04X:%04X (map address 0x%05X): %s (from %04X:%04X)", at.cs, at.ip,
                     (unsigned)at.lin, problem, in[k].cs, in[k].ip);
                ok = false;
            }
        }
    }
    recomp_index_free(&ix);
    return ok;
#undef BREAKS
}

std::string codemap_source(const CodemapResult &map, const char *what)
{
    std::string s;
    char line[512];
    snprintf(line, sizeof line,
             "// Code map of %s: %zu functions, %zu instructions, %u of them labelled.\n"
             "// Written by tools/codemap; refresh with tools/refresh-codemap.sh. Do not edit.\n"
             "#include \"recomp/codemap.h\"\n\n",
             what, map.funcs.size(), map.insns.size(), (unsigned)map.labels);
    s += line;
    snprintf(line, sizeof line, "extern const CodeMap recomp_code_map = {nullptr, 0, nullptr, 0, 0x%08x};\n",
             (unsigned)map.rom_crc);
    if (map.funcs.empty())
        return s + line;
    s += "// lin, cs, ip, label\nstatic const CodeMapInsn insns[] = {\n";
    for (const CodeMapInsn &r : map.insns) {
        snprintf(line, sizeof line, "    {0x%05x, 0x%04x, 0x%04x, %u},\n", (unsigned)r.lin, r.cs, r.ip, r.label);
        s += line;
    }
    s += "};\n\n// lin, cs, cs_in_name, first, count\nstatic const CodeMapFunc funcs[] = {\n";
    for (const CodeMapFunc &f : map.funcs) {
        snprintf(line, sizeof line, "    {0x%05x, 0x%04x, %u, %u, %u},\n", (unsigned)f.lin, f.cs, f.cs_in_name,
                 (unsigned)f.first, (unsigned)f.count);
        s += line;
    }
    snprintf(line, sizeof line,
             "};\n\n// The last field is the CRC-32 of the program ROM the map was made from.\n"
             "extern const CodeMap recomp_code_map = {insns, %zu, funcs, %zu, 0x%08x};\n",
             map.insns.size(), map.funcs.size(), (unsigned)map.rom_crc);
    return s + line;
}
