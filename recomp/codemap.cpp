/*
 * Names the functions of a code map and builds a lookup from segment:offset to the instruction and
 * function found there. recomp_index_build must run before find_code. It fills one name per
 * function and the owning function of each instruction. For each linear address it also keeps a
 * chain of instruction records sorted by increasing cs, stored as index plus one so that zero
 * means empty.
 */
#include "recomp/codemap.h"

#include <cstdio>
#include <cstdlib>

uint32_t recomp_map_addr(uint16_t s, uint16_t o)
{
    uint32_t a = ((uint32_t)s * 16u + o) & 0xFFFFFu;
    // Linear addresses from 0xC0000 up move down by 0x80000: 0xFFFF0 becomes 0x7FFF0; lower
    // addresses are unchanged.
    return a >= 0xC0000u ? a - 0x80000u : a;
}

void recomp_func_name(const CodeMap *map, uint32_t f, char *out)
{
    const CodeMapFunc &fn = map->funcs[f];
    if (fn.cs_in_name)
        snprintf(out, RECOMP_NAME_MAX, "f_%05x_%04x", (unsigned)fn.lin, (unsigned)fn.cs);
    else
        snprintf(out, RECOMP_NAME_MAX, "f_%05x", (unsigned)fn.lin);
}

void recomp_index_free(CodeIndex *ix)
{
    free(ix->names);
    free(ix->owner);
    free(ix->insn_at);
    free(ix->next_at);
    ix->names = nullptr;
    ix->owner = nullptr;
    ix->insn_at = nullptr;
    ix->next_at = nullptr;
}

bool recomp_index_build(CodeIndex *ix, const CodeMap *map)
{
    ix->map = map;
    /* +1 keeps every request non-zero so an empty map still allocates. */
    ix->names = (char(*)[RECOMP_NAME_MAX])malloc((size_t)map->func_count * RECOMP_NAME_MAX + 1);
    ix->owner = (uint32_t *)malloc((size_t)map->insn_count * sizeof(uint32_t) + 1);
    ix->insn_at = (int32_t *)calloc(RECOMP_MAP_SIZE, sizeof(int32_t));
    ix->next_at = (int32_t *)calloc((size_t)map->insn_count + 1, sizeof(int32_t));
    if (!ix->names || !ix->owner || !ix->insn_at || !ix->next_at) {
        recomp_index_free(ix);
        return false;
    }
    for (uint32_t f = 0; f < map->func_count; f++) {
        recomp_func_name(map, f, ix->names[f]);
        const CodeMapFunc &fn = map->funcs[f];
        for (uint32_t k = fn.first; k < fn.first + fn.count; k++) {
            ix->owner[k] = f;
            /* Records of one lin (the same bytes under several segments)
             * form a chain in increasing cs. */
            int32_t *link = &ix->insn_at[map->insns[k].lin & (RECOMP_MAP_SIZE - 1)];
            while (*link && map->insns[*link - 1].cs < map->insns[k].cs)
                link = &ix->next_at[*link - 1];
            ix->next_at[k] = *link;
            *link = (int32_t)k + 1;
        }
    }
    return true;
}

bool find_code(const CodeIndex *ix, uint16_t s, uint16_t o, CodeRef *ref)
{
    ref->lin = recomp_map_addr(s, o);
    ref->insn = -1;
    ref->func = -1;
    ref->name = nullptr;
    if (ref->lin >= RECOMP_MAP_SIZE)
        return false;
    // A stored 0 gives k = -1 and ends the search; the chain is scanned for an exact cs, not just
    // the first record at that address.
    int32_t k = ix->insn_at[ref->lin] - 1;
    while (k >= 0 && ix->map->insns[k].cs != s)
        k = ix->next_at[k] - 1;
    if (k < 0)
        return false;
    ref->insn = k;
    ref->func = (int32_t)ix->owner[k];
    ref->name = ix->names[ref->func];
    return true;
}
