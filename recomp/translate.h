/* Instruction translation: the C text of one decoded V30 instruction.
 *
 * The text is a cycle charge followed by a block of statements against the
 * V30 record:
 *   V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[5] + 0x4); uint32_t v30_x = ... }
 * Memory, stack and ALU work is written out in plain C, as the runtime
 * header's macros (V30_RD16, V30_PUSH16, V30_ADD16 ...) define it: libtcc
 * compiles it without expanding a macro, which is most of what a compile
 * of macro calls costs. Rarer work calls the header's macros and helpers.
 * The text is chosen by mnemonic (every instruction of one mnemonic is
 * translated alike), control transfers by their flow class. Direct jumps go
 * through jump_text (recomp/emit.h); calls name the C function that owns the
 * target, or the dispatcher when the target is not in the code map.
 *
 * Flags: `live` names the flags (V30_F_* of the runtime header) that are
 * read after the instruction before anything sets them again (the function
 * emitter's liveness pass). The ALU instructions compute only those: none
 * gives plain C, and a CMP or TEST with nothing live leaves no statement;
 * otherwise one statement per live flag. V30_F_ALL, the default, is the
 * instruction's whole behaviour.
 *
 * Functions:
 *   recomp_translate_body  the statements alone, and the cycle charge
 *   recomp_translate       append "V30_TICK(n); { statements }"
 *
 * Cycle model: a fixed estimate per instruction (2 without and 9 with a
 * memory operand plus a cost per kind); a conditional branch charges 10 more
 * when taken; repeated string instructions are charged once. No V30 timing
 * table is modelled, and the estimate is not the interpreter's
 * (runtime/v30_interp.cpp): a MOV of AL to a direct address is 9 here and 2
 * there, a Jcc 2 more here on both paths, a DIV 5 more, a shift by n n fewer
 * (this model charges no count). The same code therefore takes another
 * number of cycles recompiled than interpreted, and a program whose course
 * depends on timing (a long start-up loop, a raster wait that seeds a
 * random number) can go another way in each.
 */
#pragma once
#include <cstdint>

#include "recomp/codemap.h"
#include "recomp/decoder.h"
#include "recomp/textbuf.h"
#include "runtime/qmch_v30.h"

/* Longest statement list of one instruction, terminator included. */
enum { RECOMP_LIST_MAX = 2048 };

/* Writes the statements (joined by blanks, possibly none) into `stmts`
 * (RECOMP_LIST_MAX bytes) and returns the instruction's cycle charge.
 * For a direct JMP or Jcc, `carried` of 0 or more is a charge that the
 * emitter moved onto the jump: the text then charges it on each path
 * itself (a taken Jcc 10 more) and the return is 0. */
int recomp_translate_body(const CodeIndex *ix, const DecodedInsn *d, uint32_t func, unsigned live, char *stmts,
                          int carried = -1);

void recomp_translate(const CodeIndex *ix, const DecodedInsn *d, uint32_t func, TextBuf *out,
                      unsigned live = V30_F_ALL);
