#include "recomp/compile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <libtcc.h>

#include "runtime/qmch_v30.h"

#ifdef _WIN32
/* On Windows, libtcc resolves nothing from the host process by itself, and
 * -nostdlib leaves out its own support library. Code it generates for the
 * Win64 target may still call these: the memory functions for structure
 * copies and clears, the stack probe for frames of 4 KiB and more, and the
 * conversions between unsigned 64-bit integers and doubles. The host's
 * versions take their place. */
extern "C" void qmch_tcc_chkstk(void);

/* The stack probe in libtcc's Win64 prologue: "mov $size,%eax; call __chkstk"
 * takes the place of "push %rbp; mov %rsp,%rbp; sub $size,%rsp", so the probe
 * builds that frame itself, touching every 4 KiB page on the way down (the
 * system commits stack memory one guard page at a time). */
asm(R"(
    .text
    .globl qmch_tcc_chkstk
qmch_tcc_chkstk:
    xchg (%rsp), %rbp        # caller's rbp into the return address slot
    push %rbp                # the return address on top again
    lea 8(%rsp), %rbp        # the new frame pointer: where the old rbp is kept
    push %rcx
    mov %rbp, %rcx
    movslq %eax, %rax
1:  sub $4096, %rcx          # touch one page further down ...
    test %rax, (%rcx)
    sub $4096, %rax
    cmp $4096, %rax
    jge 1b                   # ... while a whole page is left
    sub %rax, %rcx
    test %rax, (%rcx)
    mov %rsp, %rax           # rcx = the new stack pointer, rbp - size
    mov %rcx, %rsp
    mov (%rax), %rcx
    jmp *8(%rax)             # back to the caller, the frame in place
)");

#endif

namespace {

/* Where compiler messages go during the one compile that runs. */
char *sink_buf;
size_t sink_size;

void sink_line(const char *msg)
{
    if (!sink_buf || sink_size == 0)
        return;
    size_t used = strnlen(sink_buf, sink_size - 1);
    snprintf(sink_buf + used, sink_size - used, "%s\n", msg);
}

struct RuntimeSymbol {
    const char *name;
    const void *addr;
};

#define SYM(f)               \
    {                        \
#f, (const void *)&f \
    }
const RuntimeSymbol runtime_symbols[] = {
    SYM(v30_shift8),  SYM(v30_shift16),   SYM(v30_mul8),          SYM(v30_imul8),      SYM(v30_mul16),
    SYM(v30_imul16),  SYM(v30_imul3),     SYM(v30_div8),          SYM(v30_idiv8),      SYM(v30_div16),
    SYM(v30_idiv16),  SYM(v30_daa),       SYM(v30_das),           SYM(v30_aaa),        SYM(v30_aas),
    SYM(v30_aam),     SYM(v30_aad),       SYM(v30_ins),           SYM(v30_ext),        SYM(v30_add4s),
    SYM(v30_sub4s),   SYM(v30_cmp4s),     SYM(v30_rol4),          SYM(v30_ror4),       SYM(v30_movs),
    SYM(v30_cmps),    SYM(v30_stos),      SYM(v30_lods),          SYM(v30_scas),       SYM(v30_ins_io),
    SYM(v30_outs_io), SYM(v30_enter),     SYM(v30_dispatch),      SYM(v30_sync_point), SYM(v30_int),
    SYM(v30_halt),    SYM(v30_bad_entry), SYM(v30_unimplemented),
};
#undef SYM
static_assert(sizeof runtime_symbols / sizeof runtime_symbols[0] == 38, "generated code may call 38 functions");

#ifdef _WIN32
uint64_t double_to_u64(double d)
{
    return (uint64_t)d;
}
double u64_to_double(uint64_t u)
{
    return (double)u;
}

const RuntimeSymbol target_symbols[] = {
    {"memcpy", (const void *)&memcpy},
    {"memmove", (const void *)&memmove},
    {"memset", (const void *)&memset},
    {"__chkstk", (const void *)&qmch_tcc_chkstk},
    {"__fixunsdfdi", (const void *)&double_to_u64},
    {"__floatundidf", (const void *)&u64_to_double},
};
#endif

int relocate(TCCState *s)
{
#ifdef TCC_RELOCATE_AUTO
    return tcc_relocate(s, TCC_RELOCATE_AUTO);
#else
    return tcc_relocate(s);
#endif
}

} // namespace

namespace {
const unsigned long long *g_insn_counter; // the installed program's counter, when it has one
} // namespace

const unsigned long long *recomp_insn_counter(void)
{
    return g_insn_counter;
}

void recomp_tcc_error(void *opaque, const char *msg)
{
    (void)opaque;
    sink_line(msg);
}

int recomp_compile_program(const char *text, const char *const *include_paths, char *err, size_t err_size)
{
    sink_buf = err;
    sink_size = err ? err_size : 0;
    if (sink_buf && sink_size)
        sink_buf[0] = 0;

    TCCState *s = tcc_new();
    if (!s)
        return 0;
    tcc_set_error_func(s, nullptr, recomp_tcc_error);
    tcc_set_options(s, "-nostdlib -nostdinc");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    if (include_paths)
        for (const char *const *p = include_paths; *p; p++)
            tcc_add_include_path(s, *p);
    for (const RuntimeSymbol &sym : runtime_symbols)
        tcc_add_symbol(s, sym.name, sym.addr);
#ifdef _WIN32
    for (const RuntimeSymbol &sym : target_symbols)
        tcc_add_symbol(s, sym.name, sym.addr);
#endif

    if (tcc_compile_string(s, text) >= 0 && relocate(s) >= 0) {
        void *entries = tcc_get_symbol(s, "v30_entries");
        void *count = tcc_get_symbol(s, "v30_entry_count");
        if (entries && count) {
            g_insn_counter = (const unsigned long long *)tcc_get_symbol(s, "v30_insn_counter");
            v30_set_entries((const v30_entry *)entries, *(const unsigned *)count);
            return 1;
        }
        sink_line("compiled code has no entry table");
    }
    tcc_delete(s);
    return 0;
}
