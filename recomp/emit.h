/* Function and program emitters: the whole C program of the recompiled ROM.
 *
 * Each function of the code map becomes one C function `void f_xxxxx(V30 *c)`
 * that switches on c->ip to the label of its entry instruction, runs its
 * instructions as straight C with gotos between labels, tests the cycle
 * budget on backward jumps, calls other functions for calls (then checks
 * that CS:IP came back to the return address) and tail-calls them for jumps.
 * The program is: a prelude standing in for the C library's integer headers,
 * the runtime header text, one prototype per function, the functions in
 * chunks of 120 each opened by a banner, and the entry table (v30_entries,
 * v30_entry_count) with one row per labelled instruction, ordered by map
 * address and segment (the same bytes compiled under two segments give two
 * rows at one address, each naming its own function).
 *
 * Inside a function every instruction stands under a comment with its CS:IP
 * (as a crash report prints it) and its disassembly, "0000:0417 ADD AX, CX",
 * followed by its statements, here { c->r[0] = (uint16_t)(c->r[0] + c->r[1]); }
 * (recomp/translate.h tells what they are made of).
 * Each straight run (up to a label, a jump or the end) gets a backward flag
 * liveness pass (recomp_flag_use), so that the translator computes only the
 * flags read later; every flag counts as live where the run ends and before
 * anything that calls out or moves control. Instructions during which
 * nothing outside the generated code runs share one cycle charge with the
 * instruction that ends their group; a direct jump at the end of a group
 * charges the group on each of its paths.
 *
 * Functions, in call order:
 *   recomp_generate_program  the complete zero-terminated C program (caller frees)
 *   recomp_emit_functions    functions and entry table only (used by the above)
 *   jump_text                C text of a direct jump (used by the translator)
 *   recomp_set_counting      count executed instructions (the runner's --stats)
 *
 * Usage:
 *   size_t n;
 *   char *src = recomp_generate_program(machine.mem, &recomp_code_map, &n);
 *   if (!src) fail("out of memory");
 *   ok = recomp_compile_program(src, nullptr, err, sizeof err); free(src);
 *
 * The emitters trust the code map and the ROM bytes: undefined instructions
 * become calls of v30_unimplemented, a broken map becomes compile errors.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "recomp/codemap.h"

enum { RECOMP_JUMP_MAX = 512, RECOMP_CHUNK_FUNCS = 120 };

/* The texts that frame the program. */
extern const char recomp_prelude_text[]; /* stands in for the C library's headers */
extern const char recomp_banner_text[];  /* thirteen lines; opens every chunk, less its include line */
extern const char recomp_entry_table_comment[];

/* Direct jump from an instruction of function `func` (code segment cur_cs)
 * to t_cs:t_ip: a goto inside the function (with a budget test when
 * backward), else a tail call of the owning function or the dispatcher.
 * A `tick` above 0 charges that many cycles first (in the budget test
 * itself when there is one: "if (V30_TICK(n) <= 0)"). */
void jump_text(const CodeIndex *ix, uint32_t func, uint16_t cur_cs, uint16_t t_cs, uint16_t t_ip, bool backward,
               char *out, int tick = 0);

/* When on, every generated instruction first counts itself in the
 * program's `v30_insn_counter` (recomp_insn_counter after the compile). For
 * measurements only: the default program has no counter. */
void recomp_set_counting(bool on);
extern bool recomp_counting;

/* Functions and entry table; nullptr when memory runs out. */
char *recomp_emit_functions(const uint8_t *mem, const CodeMap *map, const char *banner, const char *trailer,
                            uint32_t chunk_size, size_t *len);

/* The whole program; nullptr when memory runs out. `len` may be null. */
char *recomp_generate_program(const uint8_t *mem, const CodeMap *map, size_t *len);
