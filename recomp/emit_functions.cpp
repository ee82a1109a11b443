#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recomp/decoder.h"
#include "recomp/emit.h"
#include "recomp/textbuf.h"
#include "recomp/translate.h"

void jump_text(const CodeIndex *ix, uint32_t func, uint16_t cur_cs, uint16_t t_cs, uint16_t t_ip, bool backward,
               char *out, int tick)
{
    CodeRef ref;
    bool found = find_code(ix, t_cs, t_ip, &ref);
    char charge[32] = "";
    if (tick > 0)
        snprintf(charge, sizeof charge, "V30_TICK(%d); ", tick);
    if (found && (uint32_t)ref.func == func) {
        if (!backward)
            snprintf(out, RECOMP_JUMP_MAX, "%sgoto L_%05x;", charge, (unsigned)ref.lin);
        else if (tick > 0)
            snprintf(out, RECOMP_JUMP_MAX,
                     "if (V30_TICK(%d) <= 0) { c->ip = 0x%04x; v30_sync_point(c); "
                     "if (c->ip != 0x%04x || c->sreg[1] != 0x%04x) return; } goto L_%05x;",
                     tick, t_ip, t_ip, t_cs, (unsigned)ref.lin);
        else
            snprintf(out, RECOMP_JUMP_MAX,
                     "if (c->cycles <= 0) { c->ip = 0x%04x; v30_sync_point(c); "
                     "if (c->ip != 0x%04x || c->sreg[1] != 0x%04x) return; } goto L_%05x;",
                     t_ip, t_ip, t_cs, (unsigned)ref.lin);
        return;
    }
    char seg[40] = "";
    if (t_cs != cur_cs)
        snprintf(seg, sizeof seg, "c->sreg[1] = 0x%04x; ", t_cs);
    snprintf(out, RECOMP_JUMP_MAX, "%s%sc->ip = 0x%04x; V30_TAIL(%s);", charge, seg, t_ip,
             found ? ref.name : "v30_dispatch");
}

static void emit_function(const CodeIndex *ix, const uint8_t *mem, uint32_t f, TextBuf *tb)
{
    const CodeMap *map = ix->map;
    const CodeMapFunc &fn = map->funcs[f];
    const char *name = ix->names[f];
    const CodeMapInsn *ins = map->insns + fn.first;

    textbuf_printf(tb, "void %s(V30 *c) {\n    switch (c->ip) {\n", name);
    for (uint32_t i = 0; i < fn.count; i++)
        if (i == 0 || ins[i].label)
            textbuf_printf(tb, "    case 0x%04x: goto L_%05x;\n", ins[i].ip, (unsigned)ins[i].lin);
    textbuf_printf(tb, "    default: v30_bad_entry(c, \"%s\"); return;\n    }", name);

    /* Decode the whole function, then find its straight runs: an instruction
     * ends one when the next record is labelled, is not where it falls
     * through to, or when control never falls through. */
    const uint32_t n = fn.count;
    std::vector<DecodedInsn> ds(n);
    std::vector<uint8_t> ends(n);
    for (uint32_t i = 0; i < n; i++)
        recomp_decode(mem, ins[i].cs, ins[i].ip, &ds[i]);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t next_lin = recomp_map_addr(ins[i].cs, (uint16_t)(ins[i].ip + ds[i].len));
        ends[i] = i + 1 == n || ins[i + 1].label || !recomp_flow_continues(ds[i].flow) || ins[i + 1].lin != next_lin;
    }

    /* Flag liveness, backwards over each run: every flag is live where a run
     * ends and before every barrier (recomp_flag_use). */
    std::vector<unsigned> live(n);
    unsigned l = V30_F_ALL;
    for (uint32_t i = n; i-- > 0;) {
        if (ends[i])
            l = V30_F_ALL;
        live[i] = l;
        FlagUse u = recomp_flag_use(&ds[i]);
        l = u.barrier ? V30_F_ALL : ((l & ~u.writes) | u.reads);
    }

    /* Cycle charges: a run of quiet instructions (nothing outside the
     * generated code can look at the count during them) is charged at its
     * first instruction, together with the instruction that ends it. */
    std::vector<std::string> body(n);
    std::vector<int> charge(n);
    char stmts[RECOMP_LIST_MAX];
    for (uint32_t i = 0; i < n; i++) {
        charge[i] = recomp_translate_body(ix, &ds[i], f, live[i], stmts);
        body[i] = stmts;
    }
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i;
        while (!ends[j] && recomp_flag_use(&ds[j]).quiet) {
            j++;
            charge[i] += charge[j];
            charge[j] = 0;
        }
        /* A direct jump that ends the group takes the whole charge on each
         * of its paths instead, folded into its budget test when it has one:
         * one charge per taken branch instead of two. */
        if (ds[j].flow == FLOW_JMP || ds[j].flow == FLOW_JCC) {
            int total = charge[i];
            charge[i] = 0;
            recomp_translate_body(ix, &ds[j], f, live[j], stmts, total);
            body[j] = stmts;
        }
        i = j + 1;
    }

    for (uint32_t i = 0; i < n; i++) {
        const CodeMapInsn &in = ins[i];
        const DecodedInsn &d = ds[i];
        if (i == 0 || in.label)
            textbuf_printf(tb, "\nL_%05x:", (unsigned)in.lin);
        char dis[RECOMP_DISASM_MAX];
        recomp_disasm(&d, dis);
        textbuf_printf(tb, "\n    /* %04X:%04X %s */", in.cs, in.ip, dis);
        if (recomp_counting)
            textbuf_printf(tb, "\n    v30_insn_counter++;");
        if (charge[i])
            textbuf_printf(tb, "\n    V30_TICK(%d);", charge[i]);
        if (!body[i].empty()) {
            textbuf_append(tb, charge[i] ? " { " : "\n    { ", charge[i] ? 3 : 7);
            textbuf_append(tb, body[i].data(), body[i].size());
            textbuf_append(tb, " }", 2);
        } else if (!charge[i] && (i == 0 || in.label)) {
            textbuf_append(tb, "\n    ;", 6); /* a label needs a statement */
        }
        if (!recomp_flow_continues(d.flow))
            continue;
        uint16_t next = (uint16_t)(in.ip + d.len);
        uint32_t next_lin = recomp_map_addr(in.cs, next);
        if (i + 1 < n && ins[i + 1].lin == next_lin)
            continue;
        CodeRef ref;
        bool found = find_code(ix, in.cs, next, &ref);
        if (found && (uint32_t)ref.func == f) {
            textbuf_printf(tb, "\n    goto L_%05x;", (unsigned)ref.lin);
        } else {
            char seg[40] = "";
            if (in.cs != fn.cs)
                snprintf(seg, sizeof seg, "c->sreg[1] = 0x%04x; ", in.cs);
            textbuf_printf(tb, "\n    %sc->ip = 0x%04x; V30_TAIL(%s);", seg, next, found ? ref.name : "v30_dispatch");
        }
    }
    textbuf_printf(tb, "\n}");
}

char *recomp_emit_functions(const uint8_t *mem, const CodeMap *map, const char *banner, const char *trailer,
                            uint32_t chunk_size, size_t *len)
{
    CodeIndex ix;
    if (!recomp_index_build(&ix, map))
        return nullptr;
    if (chunk_size == 0)
        chunk_size = 1;
    TextBuf tb = {};
    for (uint32_t f = 0; f < map->func_count && !tb.failed; f++) {
        uint32_t j = f % chunk_size;
        if (j == 0)
            textbuf_printf(&tb, "%s", banner);
        textbuf_printf(&tb, "\n\n");
        emit_function(&ix, mem, f, &tb);
        if (j == chunk_size - 1 || f + 1 == map->func_count)
            textbuf_printf(&tb, "\n");
    }

    textbuf_printf(&tb, "%s", trailer);
    textbuf_printf(&tb, "const v30_entry v30_entries[] = {\n");
    /* One row per entry instruction (a function's first record and every
     * labelled one), by map address and, where the same bytes are code under
     * several segments, by segment. */
    unsigned rows = 0;
    for (uint32_t a = 0; a < RECOMP_MAP_SIZE && !tb.failed; a++)
        for (int32_t k = ix.insn_at[a] - 1; k >= 0; k = ix.next_at[k] - 1) {
            const CodeMapInsn &in = map->insns[k];
            if (!in.label && map->funcs[ix.owner[k]].first != (uint32_t)k)
                continue;
            textbuf_printf(&tb, "    {0x%05x, 0x%04x, 0x%04x, %s},\n", (unsigned)a, in.cs, in.ip,
                           ix.names[ix.owner[k]]);
            rows++;
        }
    textbuf_printf(&tb, "};\nconst unsigned v30_entry_count = %u;\n", rows);
    recomp_index_free(&ix);
    if (tb.failed) {
        textbuf_free(&tb);
        return nullptr;
    }
    if (len)
        *len = tb.len;
    return tb.data;
}
