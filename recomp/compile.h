/* Run-time compilation of the generated program with libtcc.
 *
 * Compiles the C text of recomp_generate_program in memory, without the C
 * library or any include file, makes the 38 runtime functions that
 * generated code calls known by name, relocates the code into memory that
 * the compiler state keeps for the rest of the run, and hands the program's
 * entry table to the runtime (v30_set_entries). Compiler messages are
 * collected, one per line, into the caller's buffer.
 *
 * Functions:
 *   recomp_compile_program  compile and install; 1 on success, 0 on failure
 *   recomp_tcc_error        the message callback given to libtcc
 *   recomp_insn_counter     instructions run by a counting program
 *
 * Usage:
 *   char err[4096] = "";
 *   if (!recomp_compile_program(src, nullptr, err, sizeof err))
 *       show("Could not build the game code.\n\n%s", err);
 *
 * One compile at a time: the message sink is process-wide. A successful
 * compile's state is never released (the code lives in it).
 */
#pragma once
#include <cstddef>

/* include_paths: list ended by nullptr, or nullptr. err/err_size may be null/0. */
int recomp_compile_program(const char *text, const char *const *include_paths, char *err, size_t err_size);

void recomp_tcc_error(void *opaque, const char *msg);

/* The installed program's count of instructions run (a program generated
 * with recomp_set_counting on), or nullptr. */
const unsigned long long *recomp_insn_counter(void);
