#include "recomp/codemap_analysis.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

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

/* What the analysis keeps of each instruction. An instruction is known by
 * its segment and map address: the same bytes reached under two segments
 * are two nodes, translated once for each. */
struct Node {
    uint32_t lin; /* map address */
    uint16_t cs, ip, len;
    uint16_t tcs, tip; /* direct target */
    uint8_t flow;
    uint8_t has_target;
    uint8_t returns; /* comes back through a return check at ip + len */
    uint8_t bad;     /* undefined encoding: the descent stops here */
    uint8_t seed;    /* starts a function */
    uint8_t label;
    int32_t owner; /* function number, -1 while unowned */
    int32_t next;  /* the node of the same map address under another segment, -1 for none */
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
    std::vector<Node> nodes;
    std::vector<int32_t> head = std::vector<int32_t>(RECOMP_MAP_SIZE, -1); /* newest node per map address */
    std::vector<std::pair<uint16_t, uint16_t>> seeds;                      /* function starts in discovery order */
    std::unordered_set<uint64_t> seeded;                                   /* key() of every seed */
    std::vector<std::pair<uint16_t, uint16_t>> work;

    static uint64_t key(uint16_t cs, uint32_t lin) { return (uint64_t)lin << 16 | cs; }

    /* The node of cs:ip when an instruction was decoded there under cs, or -1. */
    int32_t index(uint16_t cs, uint16_t ip) const
    {
        if (!code_address(cs, ip))
            return -1;
        for (int32_t i = head[recomp_map_addr(cs, ip)]; i >= 0; i = nodes[i].next)
            if (nodes[i].cs == cs)
                return i;
        return -1;
    }

    Node *find(uint16_t cs, uint16_t ip)
    {
        int32_t i = index(cs, ip);
        return i < 0 ? nullptr : &nodes[i];
    }

    void reach(uint16_t cs, uint16_t ip, bool seed)
    {
        if (!code_address(cs, ip))
            return;
        if (seed && seeded.insert(key(cs, recomp_map_addr(cs, ip))).second)
            seeds.push_back({cs, ip});
        work.push_back({cs, ip});
    }

    /* Decodes everything the work list leads to. False (the work list
     * dropped) as soon as more than `limit` new instructions would be
     * decoded or, with `clean`, when one of them is undefined. */
    bool discover(size_t limit = SIZE_MAX, bool clean = false)
    {
        const size_t before = nodes.size();
        while (!work.empty()) {
            auto [cs, ip] = work.back();
            work.pop_back();
            if (index(cs, ip) >= 0)
                continue;
            if (nodes.size() - before >= limit) {
                work.clear();
                return false;
            }
            DecodedInsn d;
            recomp_decode(mem, cs, ip, &d);
            Node n = {};
            n.lin = recomp_map_addr(cs, ip);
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
            n.next = head[n.lin];
            head[n.lin] = (int32_t)nodes.size();
            nodes.push_back(n);
            if (n.bad) {
                if (clean) {
                    work.clear();
                    return false;
                }
                continue;
            }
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
        return true;
    }

    /* Forgets every node and seed added since the sizes given. */
    void roll_back(size_t node_count, size_t seed_count)
    {
        while (nodes.size() > node_count) {
            head[nodes.back().lin] = nodes.back().next;
            nodes.pop_back();
        }
        while (seeds.size() > seed_count) {
            seeded.erase(key(seeds.back().first, recomp_map_addr(seeds.back().first, seeds.back().second)));
            seeds.pop_back();
        }
    }

    /* Claims for function f what its start reaches by falling through and
     * by near jumps, stopping at other functions' starts and owned code. */
    void claim(int32_t start, int32_t f)
    {
        std::vector<int32_t> q{start};
        uint16_t fcs = nodes[start].cs;
        while (!q.empty()) {
            int32_t i = q.back();
            q.pop_back();
            Node &n = nodes[i];
            if (n.owner >= 0 || (i != start && n.seed))
                continue;
            n.owner = f;
            if (n.bad)
                continue;
            if (recomp_flow_continues(n.flow)) {
                int32_t m = index(fcs, (uint16_t)(n.ip + n.len));
                if (m >= 0)
                    q.push_back(m);
            }
            bool near = n.flow == FLOW_JMP || n.flow == FLOW_JCC || (n.flow == FLOW_JMPF && n.tcs == fcs);
            if (n.has_target && near) {
                int32_t m = index(n.tcs, n.tip);
                if (m >= 0)
                    q.push_back(m);
            }
        }
    }

    /* A learnt entry is considered when the run of code that starts there,
     * up to its first transfer that does not fall through, decodes cleanly
     * within `limit` instructions (zero fill decodes as an endless run of
     * ADD [BX+SI], AL and is not code). */
    bool valid_root(uint16_t cs, uint16_t ip, size_t limit)
    {
        for (size_t n = 0; n < limit; n++) {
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
        return false;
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

namespace {

/* Reset entry, interrupt vectors into the ROM, then the extra entries. */
bool reach_roots(Analysis &a, const uint8_t *mem, const std::vector<CodemapEntry> &extra, char *err, size_t err_size)
{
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
    return true;
}

/* The learnt entries that may be roots: each, on top of the code found so
 * far and of the entries taken before it, must start with a clean straight
 * run and lead to at most CODEMAP_LEARNT_ADD_MAX instructions not found
 * yet, none of them undefined, and all of them together to at most
 * CODEMAP_LEARNT_TOTAL_MAX. Everything else is passed over. */
std::vector<CodemapEntry> accepted_learnt(const uint8_t *mem, const std::vector<CodemapEntry> &extra,
                                          const std::vector<CodemapEntry> &learnt, uint32_t *refused)
{
    std::vector<CodemapEntry> taken;
    Analysis a;
    a.mem = mem;
    reach_roots(a, mem, extra, nullptr, 0);
    a.discover();
    const size_t found = a.nodes.size();
    for (const CodemapEntry &e : learnt) {
        const size_t room =
            std::min<size_t>(CODEMAP_LEARNT_ADD_MAX, CODEMAP_LEARNT_TOTAL_MAX - (a.nodes.size() - found));
        if (!a.valid_root(e.cs, e.ip, CODEMAP_LEARNT_ADD_MAX)) {
            ++*refused;
            continue;
        }
        size_t nodes = a.nodes.size(), seeds = a.seeds.size();
        a.reach(e.cs, e.ip, true);
        if (a.discover(room, true)) {
            taken.push_back(e);
        } else {
            a.roll_back(nodes, seeds);
            ++*refused;
        }
    }
    return taken;
}

} // namespace

bool codemap_analyze(const uint8_t *mem, const std::vector<CodemapEntry> &extra, CodemapResult *out, char *err,
                     size_t err_size, const std::vector<CodemapEntry> *learnt)
{
    out->learnt_used = 0;
    out->learnt_refused = 0;
    std::vector<CodemapEntry> roots;
    if (learnt) {
        for (const CodemapEntry &e : extra)
            if (!code_address(e.cs, e.ip)) {
                fail(err, err_size, "codemap: entry %04X:%04X is not in the program ROM", e.cs, e.ip);
                return false;
            }
        std::vector<CodemapEntry> in_rom;
        for (const CodemapEntry &e : *learnt)
            if (code_address(e.cs, e.ip))
                in_rom.push_back(e);
        roots = accepted_learnt(mem, extra, in_rom, &out->learnt_refused);
    }

    /* The map itself: all roots, learnt ones last, before the descent, so
     * that the functions come out the same however the roots were found. */
    Analysis a;
    a.mem = mem;
    if (!reach_roots(a, mem, extra, err, err_size))
        return false;
    for (const CodemapEntry &e : roots)
        a.reach(e.cs, e.ip, true);
    out->learnt_used = (uint32_t)roots.size();
    a.discover();
    for (auto [cs, ip] : a.seeds)
        if (Node *n = a.find(cs, ip))
            n->seed = 1;

    /* Functions: one per start, in discovery order; anything left unowned
     * (only reachable through code another function owns under another
     * segment) starts one too, lowest map address and segment first. */
    int32_t funcs = 0;
    for (auto [cs, ip] : a.seeds) {
        int32_t i = a.index(cs, ip);
        if (i >= 0 && a.nodes[i].owner < 0)
            a.claim(i, funcs++);
    }
    std::vector<int32_t> at_lin;
    auto nodes_at = [&](uint32_t lin) -> const std::vector<int32_t> & {
        at_lin.clear();
        for (int32_t i = a.head[lin]; i >= 0; i = a.nodes[i].next)
            at_lin.push_back(i);
        std::sort(at_lin.begin(), at_lin.end(), [&](int32_t x, int32_t y) { return a.nodes[x].cs < a.nodes[y].cs; });
        return at_lin;
    };
    for (uint32_t lin = 0; lin < RECOMP_MAP_SIZE; lin++)
        if (a.head[lin] >= 0)
            for (int32_t i : nodes_at(lin))
                if (a.nodes[i].owner < 0) {
                    a.nodes[i].seed = 1;
                    a.claim(i, funcs++);
                }

    /* Records of each function in address order (one segment per function,
     * so one record per map address). */
    std::vector<std::vector<int32_t>> members(funcs);
    std::vector<int32_t> start(funcs);
    for (uint32_t lin = 0; lin < RECOMP_MAP_SIZE; lin++)
        if (a.head[lin] >= 0)
            for (int32_t i : nodes_at(lin)) {
                Node &n = a.nodes[i];
                members[n.owner].push_back(i);
                if (n.seed) {
                    n.label = 1;
                    start[n.owner] = i;
                }
            }

    /* Labels: direct targets, return addresses, fall-through targets that
     * are not the next record. */
    for (int32_t f = 0; f < funcs; f++) {
        const std::vector<int32_t> &m = members[f];
        for (size_t i = 0; i < m.size(); i++) {
            const Node &n = a.nodes[m[i]];
            if (n.has_target)
                a.label_if_found(n.tcs, n.tip);
            uint16_t next = (uint16_t)(n.ip + n.len);
            if (n.returns)
                a.label_if_found(n.cs, next);
            if (!recomp_flow_continues(n.flow))
                continue;
            if (i + 1 < m.size() && a.nodes[m[i + 1]].lin == recomp_map_addr(n.cs, next))
                continue;
            a.label_if_found(n.cs, next);
        }
    }

    /* Tables, functions sorted by (name address, segment). */
    std::vector<int32_t> order(funcs);
    for (int32_t f = 0; f < funcs; f++)
        order[f] = f;
    std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        const Node &p = a.nodes[start[x]], &q = a.nodes[start[y]];
        return p.lin != q.lin ? p.lin < q.lin : p.cs < q.cs;
    });
    out->insns.clear();
    out->funcs.clear();
    out->labels = 0;
    out->rom_crc = codemap_rom_crc(mem);
    for (int32_t f : order) {
        CodeMapFunc fn;
        fn.lin = a.nodes[start[f]].lin;
        fn.cs = a.nodes[start[f]].cs;
        fn.cs_in_name = 0;
        fn.first = (uint32_t)out->insns.size();
        fn.count = (uint32_t)members[f].size();
        /* A function's lowest record can lie below its start (a loop that
         * jumps back before it); it is the entry switch's first case. */
        a.nodes[members[f].front()].label = 1;
        for (int32_t i : members[f]) {
            const Node &n = a.nodes[i];
            out->insns.push_back({n.lin, n.cs, n.ip, n.label});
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

    std::unordered_set<uint64_t> seen;
    for (uint32_t k = 0; k < map->insn_count; k++) {
        if (in[k].lin != recomp_map_addr(in[k].cs, in[k].ip) || in[k].lin >= RECOMP_MAP_SIZE)
            BREAKS(in[k], "recorded map address does not match its segment and offset");
        if (!seen.insert((uint64_t)in[k].lin << 16 | in[k].cs).second)
            BREAKS(in[k], "two instruction records share this map address and segment");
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
