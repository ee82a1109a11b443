/* V30 instruction decoder of the recompiler.
 *
 * Reads one NEC V30 instruction (8086 set, the 80186 additions the V30 has,
 * and the NEC group behind 0x0F) from the 1 MB address space and describes
 * it as a mnemonic, up to three uniform operands, a length, a control-flow
 * class and a direct target. The translator works from this record only.
 * It is separate from the interpreter's decoder on purpose: the recompiler
 * needs operands as data, the interpreter needs to execute.
 *
 * Functions, in call order:
 *   recomp_decode  fill a DecodedInsn from the bytes at cs:ip
 *   ea_expr        C expression of a memory operand's 16-bit offset
 *   operand_read   C expression of an operand's value
 *   operand_write  C statement storing an expression into an operand
 *   mem_read_text ... pop_text  memory and stack accesses written out in C
 *   recomp_flag_use what an instruction does with the flags (for liveness)
 *   recomp_disasm  one-line disassembly, for the comments of generated code
 *
 * Usage:
 *   DecodedInsn d;
 *   recomp_decode(mem, 0x1000, 0x0234, &d);
 *   char a[RECOMP_EXPR_MAX]; operand_read(&d.ops[0], 2, a);
 *
 * Accuracy: every byte is read at cs x 16 + (ip + k) mod 64 KB, wrapping at
 * 1 MB, as the CPU fetches. Any number of prefixes is accepted: the last
 * segment override and the first repeat prefix count, LOCK is ignored.
 * Undefined encodings (including register forms of LEA, LES, LDS, BOUND
 * and the indirect far CALL/JMP) decode as BAD.
 */
#pragma once
#include <cstdint>

enum { OPK_NONE = 0, OPK_REG8, OPK_REG16, OPK_SREG, OPK_IMM, OPK_MEM, OPK_NEAR, OPK_FAR };

enum {
    FLOW_NONE = 0,
    FLOW_JMP,
    FLOW_JCC,
    FLOW_CALL,
    FLOW_RET,
    FLOW_JMPF,
    FLOW_CALLF,
    FLOW_RETF,
    FLOW_IRET,
    FLOW_JMP_IND,
    FLOW_CALL_IND,
    FLOW_JMPF_IND,
    FLOW_CALLF_IND,
    FLOW_HLT,
    FLOW_BAD
};

/* Text limits of the operand builders, terminator included. */
enum { RECOMP_EXPR_MAX = 320, RECOMP_STMT_MAX = 1024 };

struct Operand {
    int kind;      /* OPK_* */
    int value;     /* register number, immediate, or branch target offset */
    int size;      /* OPK_MEM: 1 byte, 2 word, 4 far pointer / bound pair, 0 LEA; else 0 */
    int rm;        /* OPK_MEM: ModRM r/m 0..7, or -1 for a direct address; else -1 */
    uint16_t disp; /* OPK_MEM: displacement (sign-extended) or the direct address */
    int seg;       /* OPK_MEM: segment override register, or -1 for the default */
};

struct DecodedInsn {
    uint16_t cs;          /* code segment (from the code map) */
    uint16_t ip;          /* offset of the first byte (first prefix) */
    uint16_t len;         /* length in bytes, prefixes included */
    const char *mnemonic; /* upper-case mnemonic, "BAD" for undefined encodings */
    Operand ops[3];       /* operands, destination first */
    int op_count;         /* operands in use, 0..3 */
    int flow;             /* FLOW_* */
    int has_target;       /* 1: target_cs:target_ip is a direct target */
    uint16_t target_cs;   /* segment of the direct target */
    uint16_t target_ip;   /* offset of the direct target */
    int rep;              /* repeat prefix: -1 none, 0 F3, 1 F2, 2 0x65, 3 0x64 */
    int seg;              /* override for implicit memory (XLAT, ADD4S...): -1 or register */
};

void recomp_decode(const uint8_t *mem, uint16_t cs, uint16_t ip, DecodedInsn *d);

/* False for the flow classes after which control never reaches the next
 * instruction (JMP, JMPF, RET, RETF, IRET and the indirect jumps). */
bool recomp_flow_continues(int flow);

/* True when the translation comes back through a return check at the next
 * instruction: calls, INT, INTO, BOUND, DIV, IDIV, AAM, HLT, POPF, STI. */
bool recomp_returns_after(const DecodedInsn *d);

/* Segment register a memory operand uses: its override, else SS for the
 * BP-based forms, else DS. */
int operand_segment(const Operand *op);

/* What an instruction does with the six arithmetic flags, as V30_F_* bits
 * of the runtime header:
 *   reads   the flags its result or its decision depends on;
 *   writes  the flags it always sets (a flag it may leave alone is not here);
 *   barrier every flag counts as live before it: it leaves the function or
 *           may (jumps, calls, returns, interrupts, sync points), calls a
 *           helper or the runtime, or reaches a port;
 *   quiet   nothing outside the generated code runs during it, so nothing
 *           can look at the cycle count: no call of any kind, no memory
 *           write (which may reach mem_hook), no port.
 * Looked up by mnemonic in the table beside the decoder's mnemonics; an
 * unknown mnemonic is a barrier and not quiet. */
struct FlagUse {
    unsigned reads, writes;
    bool barrier, quiet;
};
FlagUse recomp_flag_use(const DecodedInsn *d);

/* "ADD AX, word [BP+0x4]": mnemonic and operands, for a comment line (never
 * contains the end of a C comment). At most RECOMP_DISASM_MAX bytes. */
enum { RECOMP_DISASM_MAX = 96 };
void recomp_disasm(const DecodedInsn *d, char *out);

void ea_expr(const Operand *op, char *out);                                   /* RECOMP_EXPR_MAX */
void operand_read(const Operand *op, int size, char *out);                    /* RECOMP_EXPR_MAX */
void operand_write(const Operand *op, const char *expr, int size, char *out); /* RECOMP_STMT_MAX */

/* Memory access as plain C (the runtime header's V30_RD8 ... V30_POP16
 * written out): size 1 or 2, segment register `seg`, offset `off` (a
 * uint16_t expression without side effects, read more than once). Reads
 * and the pop are expressions; writes and the push are statements. */
void mem_read_text(int size, int seg, const char *off, char *out);                     /* RECOMP_EXPR_MAX */
void mem_write_text(int size, int seg, const char *off, const char *value, char *out); /* RECOMP_STMT_MAX */
void push_text(const char *value, char *out);                                          /* RECOMP_STMT_MAX */
void pop_text(char *out);                                                              /* RECOMP_EXPR_MAX */
