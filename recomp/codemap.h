/* Code map: which V30 instructions of the program ROM the recompiler
 * translates, and how they are grouped into C functions.
 *
 * The built-in map is constant data (recomp/data/, written by tools/codemap
 * from the demo set's program ROM) and records the CRC-32 of the ROM it was
 * made from; for any other ROM the game derives a map of the same form at
 * start-up (recomp/codemap_analysis.h, recomp/code_source.h). A map records where each instruction starts and which ones can
 * be entered from elsewhere; the decoder reads the bytes themselves from the
 * loaded ROM. A `CodeIndex` built from the map answers "which instruction and
 * which function is at segment:offset" for the emitters.
 *
 * Segments. CS is visible to the program (calls push it, CS-relative data
 * and jump tables read through it), so an instruction is always translated
 * under the segment it is reached with. The same bytes reached under two
 * segments (1000:02B7 and 0FFF:02C7) are two records with the same map
 * address, in two functions, each named "f_%05x_%04x" when their names
 * would collide; a lookup under a segment the map has no record for finds
 * nothing, and such code runs on the interpreter.
 *
 * Functions, in call order:
 *   recomp_map_addr    map address of segment:offset (0x00000..0x7FFFF = ROM)
 *   recomp_index_build build the lookup tables (false when memory runs out)
 *   find_code          instruction and owning function at segment:offset
 *   recomp_index_free  release the lookup tables
 *
 * Usage:
 *   CodeIndex ix;
 *   if (!recomp_index_build(&ix, &recomp_code_map)) return nullptr;
 *   CodeRef ref; if (find_code(&ix, 0x1000, 0x0234, &ref)) use(ref.name);
 *   recomp_index_free(&ix);
 *
 * Rules every map keeps (codemap_verify checks them on every analysis):
 *   1. each record's lin is the map address of its cs:ip;
 *   2. no two records share a (lin, cs); records that share a lin (the
 *      same bytes under other segments) lie in different functions;
 *   3. functions are sorted by (lin, cs) and their runs cover the
 *      instruction table once, in order;
 *   4. inside a function, lin strictly increases and cs is the function's;
 *   5. a function's first record is labelled;
 *   6. every local goto target is labelled (branch targets, fall-through
 *      targets that are not the next record); call targets and return
 *      addresses are labelled so that they are entries of the program;
 *   7. functions sharing a lin carry their cs in their names.
 * The emitters trust these rules; a map that breaks them gives C that does
 * not compile or jumps to the wrong place.
 */
#pragma once
#include <cstdint>

#include "common/memory_map.h"

struct CodeMapInsn {
    uint32_t lin;  /* map address of cs:ip, 0x00000..0x7FFFF */
    uint16_t cs;   /* code segment the instruction is translated under */
    uint16_t ip;   /* offset of its first byte (first prefix, if any) */
    uint8_t label; /* 1: can be entered from elsewhere (label, case, entry row) */
};

struct CodeMapFunc {
    uint32_t lin;       /* address that names the function */
    uint16_t cs;        /* code segment of all its instructions */
    uint8_t cs_in_name; /* 1: named "f_%05x_%04x" of (lin, cs); 0: "f_%05x" of lin */
    uint32_t first;     /* index of its first instruction record */
    uint32_t count;     /* number of its instruction records, at least 1 */
};

struct CodeMap {
    const CodeMapInsn *insns; /* instruction table */
    uint32_t insn_count;      /* records in insns */
    const CodeMapFunc *funcs; /* function table */
    uint32_t func_count;      /* records in funcs */
    uint32_t rom_crc;         /* CRC-32 of the 512 KB program ROM it was made from (0: not recorded) */
};

/* Size of the map-address space: the 512 KB program ROM. */
enum { RECOMP_MAP_SIZE = BOARD_ROM_END, RECOMP_NAME_MAX = 24 };

struct CodeIndex {
    const CodeMap *map;             /* the map the tables describe */
    char (*names)[RECOMP_NAME_MAX]; /* C name of each function */
    uint32_t *owner;                /* function index of each instruction record */
    int32_t *insn_at;               /* per map address: 1 + index of its record of lowest cs, or 0 */
    int32_t *next_at;               /* per record: 1 + index of the record of next higher cs at its lin, or 0 */
};

struct CodeRef {
    uint32_t lin;     /* map address of the looked-up segment:offset (also when not found) */
    int32_t insn;     /* instruction record index */
    int32_t func;     /* owning function index */
    const char *name; /* owning function's C name (points into the index) */
};

/* The built-in map of the demo set's program ROM (recomp/data/). */
extern const CodeMap recomp_code_map;

/* (s x 16 + o) mod 1 MB, folded so that 0xC0000..0xFFFFF share 0x40000..0x7FFFF. */
uint32_t recomp_map_addr(uint16_t s, uint16_t o);

/* C name of function f of the map into out (RECOMP_NAME_MAX bytes). */
void recomp_func_name(const CodeMap *map, uint32_t f, char *out);

/* Allocates and fills the tables; false (nothing left allocated) when out of memory. */
bool recomp_index_build(CodeIndex *ix, const CodeMap *map);
void recomp_index_free(CodeIndex *ix);

/* True when an instruction recorded under segment s starts at s:o (a
 * record of the same bytes under another segment does not count).
 * ref->lin is filled in either way. */
bool find_code(const CodeIndex *ix, uint16_t s, uint16_t o, CodeRef *ref);
