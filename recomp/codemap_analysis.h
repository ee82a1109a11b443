/* Code map analysis: finds the code of a V30 program ROM and builds the
 * tables that drive the recompiler. tools/codemap writes its result as the
 * built-in map (recomp/data/codemap_data.cpp); the game runs the same
 * analysis at start-up for a program ROM the built-in map does not describe
 * (recomp/code_source.h).
 *
 * Recursive descent from the reset entry FFFF:0000, from every interrupt
 * vector that points into the program ROM and from extra entries given by
 * the caller (code reached only through jump tables), and from learnt
 * entries: addresses where an earlier run met code the map did not have.
 * Learnt entries come from a file (or a peer) and are not trusted: each is
 * taken only when the straight run from it decodes cleanly and everything
 * it leads to that the other roots did not already find is at most
 * CODEMAP_LEARNT_ADD_MAX instructions with no undefined one among them
 * (CODEMAP_LEARNT_TOTAL_MAX for all entries together), so an entry that
 * points into data (text, tables, zero fill) adds little or nothing and a
 * file of such entries costs a bounded time. An instruction is known
 * by its segment and map address: code reached under two segments
 * (1000:02B7 and 0FFF:02C7) is decoded and translated once for each, so
 * that CS stays what the program set. Each instruction is
 * decoded with the recompiler's own decoder; direct jumps, branches, calls
 * and far transfers are followed. Every call target, far-jump target into
 * another segment, vector and entry starts a function; a function owns what
 * it reaches by falling through and by near jumps, up to the start of
 * another function or code that an earlier function already owns (shared
 * code then stays with its first owner and is entered from the others by a
 * tail call through a labelled entry). Labels go on function starts, on
 * every direct target, on every return address (after calls, interrupts
 * and everything else that comes back through a return check) and on
 * fall-through targets that are not the next record.
 *
 * Functions, in call order:
 *   codemap_load_image  read a 512 KB program ROM or a 1 MB address space
 *   codemap_analyze     find the code and build the tables
 *   codemap_rom_crc     CRC-32 of the 512 KB program ROM in an address space
 *   codemap_verify      check every rule of recomp/codemap.h against a ROM
 *   codemap_source      the C++ source of the tables
 *
 * Usage:
 *   std::vector<uint8_t> mem; CodemapResult map; char err[512];
 *   if (!codemap_load_image(path, &mem, err, sizeof err) ||
 *       !codemap_analyze(mem.data(), {}, &map, err, sizeof err)) fail(err);
 *   write(codemap_source(map, "demo set"));
 *
 * Limits: code reached only through computed jumps or calls, or only from
 * RAM, is not found unless named as an extra entry; bytes that are data
 * but look like code behind a call that never returns are decoded as code
 * (harmless: never entered at run time). The vector table (linear 0x000 to
 * 0x3FF) is never taken for code.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recomp/codemap.h"

struct CodemapEntry {
    uint16_t cs; /* segment of an extra entry point */
    uint16_t ip; /* offset of an extra entry point */
};

struct CodemapResult {
    std::vector<CodeMapInsn> insns; /* instruction table, function by function */
    std::vector<CodeMapFunc> funcs; /* function table sorted by (lin, cs) */
    uint32_t labels;                /* records with label = 1 */
    uint32_t learnt_used;           /* learnt entries taken as roots */
    uint32_t learnt_refused;        /* learnt entries in the ROM passed over (no code, or too much) */
    uint32_t rom_crc;               /* codemap_rom_crc of the analysed image */
    CodeMap map() const
    {
        return {insns.data(), (uint32_t)insns.size(), funcs.data(), (uint32_t)funcs.size(), rom_crc};
    }
};

/* 1 MB address space from a 512 KB ROM (its last 16 bytes mirrored at the
 * top, where the CPU starts) or a 1 MB image taken as it is. */
bool codemap_load_image(const char *path, std::vector<uint8_t> *mem, char *err, size_t err_size);

/* Most instructions one learnt entry may add to the map (and the longest
 * straight run accepted at one), and all learnt entries together. The demo
 * program's jump-table targets add a few dozen each; text decodes as code
 * too (capital letters are INC, DEC, PUSH and POP) and adds about as much,
 * but no more than these bounds allow, so a file of such entries costs a
 * start a bounded time (the whole of the game's code is about 21,000
 * instructions). */
enum { CODEMAP_LEARNT_ADD_MAX = 2048, CODEMAP_LEARNT_TOTAL_MAX = 32768 };

/* `extra` entries must lie in the program ROM (false otherwise); `learnt`
 * entries (may be null) are roots only where they lie in the ROM and pass
 * the test above, each on top of the code found from the other roots and
 * the learnt entries taken before it; the others are passed over. */
bool codemap_analyze(const uint8_t *mem, const std::vector<CodemapEntry> &extra, CodemapResult *out, char *err,
                     size_t err_size, const std::vector<CodemapEntry> *learnt = nullptr);

/* CRC-32 of linear 0x00000..0x7FFFF of a 1 MB address space: the value a
 * map's rom_crc records. */
uint32_t codemap_rom_crc(const uint8_t *mem);

/* False with a message naming the first address that breaks a rule. */
bool codemap_verify(const CodeMap *map, const uint8_t *mem, char *err, size_t err_size);

/* The source text of recomp/data/codemap_data.cpp; `what` names the ROM in its first comment. */
std::string codemap_source(const CodemapResult &map, const char *what);
