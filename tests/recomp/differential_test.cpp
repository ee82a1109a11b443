// Recompiled against interpreted: each small V30 program runs from reset to
// its end once through recompiled code (map from the code map tool, compiled
// with libtcc) and once on the interpreter alone (empty entry table). Both
// runs must leave the same registers, flags, RAM and port traffic.
//
// A program ends by jumping to 9000:0000, where `OUT 0xFF, AL` stands in
// RAM; the port handler leaves the run from there. Port 0x10 raises the
// interrupt line; the sync hook raises it while the CPU waits in HLT; the
// acknowledge gives vector 0x20. A failing program stays behind for study
// as <build>/nasm_fixture/diff_<name>.asm, with its listing map beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../tools/nasm_fixture.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/qmch_v30.h"
#include "tests/common/v30_rig.h"

namespace {

// Port reads answer port * 31 + 7 (+ 0x1100 for a word); stores to the
// hooked word are logged with the port writes, in order.
struct EndState {
    V30 cpu;
    std::vector<uint8_t> ram;     // linear 0x80000..0xFFFFF
    std::vector<PortCall> writes; // port writes and hooked stores
};

// Runs the image from reset in a fresh rig until the program reaches its end port, then copies out
// the final CPU, the RAM half of memory and the logged writes. The same function serves both runs,
// so whether the code runs recompiled or interpreted depends only on the entry table installed
// before the call.
EndState run(const NasmImage &img)
{
    // A new rig each call, so nothing from the recompiled run carries into the interpreted one.
    V30Rig rig;
    rig.load_image(img.mem);
    // Written after load_image, so these two bytes replace whatever the image holds at linear
    // 0x90000, which is 9000:0000, where every program jumps at its end.
    rig.mem[0x90000] = 0xE6; // OUT 0xFF, AL
    rig.mem[0x90001] = 0xFF;
    // For example, `in al, 0x40` sees 0x40 * 31 + 7 = 0x07C7, and `in ax, dx` with DX = 0x1234
    // sees (0x1234 * 31 + 7 + 0x1100) & 0xFFFF = 0x4553.
    rig.in_value = [](uint16_t port, int word) { return (uint16_t)(port * 31u + 7u + (word ? 0x1100u : 0u)); };
    // Pairs with the OUT 0xFF, AL placed above: that write is what ends the run.
    rig.end_port = 0xFF;
    rig.irq_port = 0x10;
    rig.irq_while_halted = true;
    rig.ack_vector = 0x20;
    rig.ack_once = false;
    // The cap behind the STUCK result tested below; the programs here are short, so reaching it
    // means the end jump was never taken.
    rig.max_syncs = 1000000;
    rig.start(128);
    // A stuck run still returns its state, so the comparison that follows can still show where the
    // two runs diverged.
    if (rig.run() == V30Rig::STUCK)
        ADD_FAILURE() << "the program never reached its end";
    EndState s;
    s.cpu = rig.c;
    // Index 0 of ram is linear 0x80000, so RAM offsets used later add 0x80000 to get a linear
    // address.
    s.ram.assign(rig.mem.begin() + 0x80000, rig.mem.end());
    s.writes = rig.outputs;
    return s;
}

// Compares each register, segment register, IP, flags and the halted bit with its own EXPECT, so
// every mismatch is reported; for RAM and the write log only the first difference is reported, to
// keep failures short.
void expect_same(const EndState &rec, const EndState &ref, const std::string &what)
{
    // Names in the order of the V30 register indices 0 to 7, so regs[i] labels cpu.r[i].
    static const char *const regs[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
    static const char *const sregs[] = {"ES", "CS", "SS", "DS"};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(rec.cpu.r[i], ref.cpu.r[i]) << what << ": " << regs[i] << " (recompiled, interpreted)";
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(rec.cpu.sreg[i], ref.cpu.sreg[i]) << what << ": " << sregs[i] << " (recompiled, interpreted)";
    EXPECT_EQ(rec.cpu.ip, ref.cpu.ip) << what << ": IP";
    EXPECT_EQ(v30_get_flags(&rec.cpu), v30_get_flags(&ref.cpu)) << what << ": flags";
    EXPECT_EQ(rec.cpu.halted, ref.cpu.halted) << what << ": halted";
    // Both RAM copies come from rigs of the same size, so ref.ram can be indexed wherever rec.ram
    // can.
    for (size_t a = 0; a < rec.ram.size(); a++)
        if (rec.ram[a] != ref.ram[a]) {
            // The index is turned back into a linear address by adding 0x80000 back.
            ADD_FAILURE() << what << ": first RAM difference at linear 0x" << std::hex << 0x80000 + a
                          << ": recompiled 0x" << (int)rec.ram[a] << ", interpreted 0x" << (int)ref.ram[a];
            break;
        }
    // The count is checked separately, because the loop below only walks the common prefix and
    // cannot see extra or missing writes at the end.
    EXPECT_EQ(rec.writes.size(), ref.writes.size()) << what << ": port writes";
    // Stops at the shorter log, so a count mismatch still reports the first differing pair, if
    // any, within the writes both runs made.
    for (size_t k = 0; k < rec.writes.size() && k < ref.writes.size(); k++)
        if (!(rec.writes[k] == ref.writes[k])) {
            ADD_FAILURE() << what << ": port write " << k << " differs: port 0x" << std::hex << rec.writes[k].port
                          << " value 0x" << rec.writes[k].value << " against port 0x" << ref.writes[k].port
                          << " value 0x" << ref.writes[k].value;
            break;
        }
}

// Common frame of every program: vectors, stack and data segments in RAM,
// the end jump, and the reset entry.
const char kFrame[] = R"(
%define FL pushf
section ivt
    dw div_error, 0x0000       ; 0: divide error
    dw 0, 0
    dw 0, 0
    dw int3_handler, 0x0000    ; 3
    dw into_handler, 0x0000    ; 4
    dw bound_handler, 0x0000   ; 5
    times 0x20*4-($-$$) db 0
    dw irq_handler, 0x0000     ; 0x20: the board's request
    dw svc_handler, 0x1000     ; 0x21: a service in the other segment
    dw skip_handler, 0x0000    ; 0x22: resumes two bytes further on
section code0
start:
    cli
    mov ax, 0x8000
    mov ss, ax
    mov sp, 0x1000
    mov ax, 0x8100
    mov ds, ax
    mov ax, 0x8200
    mov es, ax
    call body                  ; body leaves its results on the stack and ends the run itself
div_error:
    mov cx, 0xDEAD
    iret
int3_handler:
    add word [0x0400], 3
    iret
into_handler:
    add word [0x0400], 4
    iret
bound_handler:
    add word [0x0400], 5
    iret
irq_handler:
    inc word [0x0402]
    iret
skip_handler:
    push bp
    mov bp, sp
    add word [bp+2], 2
    pop bp
    iret
section code1
svc_handler:
    add ax, 0x21
    iret
section reset
    jmp 0x0000:start
)";

// One test case: a name, used for the test name and the kept listing, plus a body that is appended
// to kFrame, and entry labels to feed the code map besides reset.
struct Program {
    const char *name;
    const char *body;                      // the `body` routine and whatever it needs
    std::vector<std::string> extra_labels; // code reached only through tables
};

// Each body defines `body` in code0, since the frame's `call body` needs it, and ends with the far
// jump to 9000:0000. Only flow names extra labels: case0 and case2 of its jump table, with case1
// left out of the list.
const Program kPrograms[] = {
    {"alu",
     R"(
section code0
body:
    mov ax, 0x1234
    mov bx, 0x00F0
    mov cx, 0x0003
    mov dx, 0x8001
    mov si, 0x0010
    mov di, 0x0020
    mov bp, 0x0030
    add ax, bx
    FL
    stc
    adc ax, 0x7FFF
    FL
    stc
    sbb dx, ax
    FL
    cmp ax, 0xFFFF
    adc cx, bx
    sbb bl, 3
    sub bl, 0x91
    FL
    or cx, dx
    and dl, 0x5A
    xor si, ax
    FL
    cmp ax, dx
    FL
    test bh, 0x80
    FL
    mov word [0x0100], 0x5555
    add [0x0100], ax
    adc byte [0x0101], 0xF0
    inc byte [bx+si]
    dec word [bx+di+0x10]
    neg word [bp+2]
    not byte [si-2]
    sub [di-2], dx
    es mov [0x0010], ax
    lock add word [0x0102], 0x8000
    FL
    inc ax
    dec cx
    neg dl
    not bx
    FL
    mov ax, 300
    mov bx, 7
    mul bx
    FL
    mov ax, -300
    imul bx
    FL
    mov al, 0x80
    mov cl, 3
    imul cl
    mul byte [0x0100]
    FL
    mov ax, 1000
    mov cl, 7
    div cl
    mov dx, 0
    mov ax, 50000
    mov bx, 300
    div bx
    mov ax, -1000
    cwd
    mov bx, 7
    idiv bx
    mov al, -100
    cbw
    mov cl, 9
    idiv cl
    imul ax, bx, -3
    imul dx, [0x0100], 1000
    FL
    mov ax, 0x8421
    shl ax, 1
    FL
    rcr ax, 1
    FL
    mov cl, 5
    rol ax, cl
    FL
    sar ax, 3
    ror dl, 4
    rcl bx, 1
    shr byte [0x0100], 1
    rcl word [bx], cl
    db 0xC1, 0xF3, 0x02        ; SHL BX, 2 in its /6 encoding
    mov cl, 33
    shl dx, cl
    FL
    mov al, 0x19
    add al, 0x28
    daa
    sub al, 0x39
    das
    FL
    mov ax, 0x0109
    add al, 5
    aaa
    sub al, 8
    aas
    FL
    mov al, 77
    aam
    aad
    db 0xD4, 16                ; AAM 16
    db 0xD5, 16                ; AAD 16
    FL
    clc
    stc
    cmc
    std
    cld
    mov ah, 0xD5
    sahf
    lahf
    FL
    xchg ax, bx
    xchg [0x0102], cx
    xchg al, ah
    lea si, [bp+di+0x33]
    mov word [0x0104], 0x1111
    mov word [0x0106], 0x8300
    les di, [0x0104]
    push ds
    lds si, [0x0104]
    mov [si], si
    pop ds
    mov bx, 0x0200
    mov byte [0x0205], 0x77
    mov al, 5
    xlat
    cs xlat
    mov ax, es
    mov [0x0108], es
    mov es, [0x0108]
    push 0x1234
    push -2
    push word [0x0100]
    pop word [0x010A]
    push cs
    pop ax
    push es
    pop es
    pusha
    mov ax, 1
    mov sp, sp
    popa
    pushf
    popf
    enter 8, 0
    mov word [bp-2], 0xBEEF
    enter 4, 1
    leave
    leave
    mov word [0x0110], -5
    mov word [0x0112], 100
    mov ax, 7
    bound ax, [0x0110]
    in al, 0x40
    mov dx, 0x1234
    in ax, dx
    out 0x41, al
    out dx, ax
    nop
    wait
    db 0xD9, 0x06, 0x00, 0x01  ; ESC with a memory operand: no effect
    jmp 0x9000:0x0000
)",
     {}},
    {"strings",
     R"(
section code0
body:
    push es
    push ds
    pop es
    mov di, 0x0300
    mov cx, 16
    mov ax, 0x4142
    cld
    rep stosw
    pop es
    mov si, 0x0300
    mov di, 0x0000
    mov cx, 32
    rep movsb
    mov si, 0x0300
    mov di, 0x0000
    mov cx, 16
    push ds
    push es
    pop ds
    repe cmpsw
    FL
    pop ds
    mov byte [0x0305], 0x99
    mov si, 0x0300
    mov di, 0x0000
    mov cx, 32
    repe cmpsb
    FL
    mov di, 0x0000
    mov al, 0x43
    mov cx, 20
    repne scasb
    FL
    mov si, 0x0300
    lodsb
    lodsw
    std
    mov si, 0x031E
    mov di, 0x005E
    mov cx, 8
    rep movsw
    cld
    mov si, 0x0002
    es movsb
    cs lodsw
    mov cx, 0
    rep movsw
    mov dx, 0x0050
    mov di, 0x0080
    insb
    mov cx, 3
    rep insw
    mov si, 0x0300
    outsb
    mov cx, 2
    rep es outsw
    mov si, 0x0300
    mov di, 0x0000
    mov cx, 8
    db 0x65, 0xA6              ; REPC CMPSB
    FL
    mov si, 0x0300
    mov di, 0x0000
    mov cx, 8
    db 0x64, 0xA7              ; REPNC CMPSW
    FL
    mov al, 0x41
    mov di, 0x0040
    mov cx, 5
    db 0xF2, 0x65, 0xAA        ; F2 first, then 65: REPNZ STOSB
    stosw
    jmp 0x9000:0x0000
)",
     {}},
    {"flow",
     R"(
%macro JT 1
    j%1 %%t
    push word 0
    jmp %%d
%%t:
    push word 1
%%d:
%endmacro
%macro ALLJ 0
    JT o
    JT no
    JT c
    JT nc
    JT z
    JT nz
    JT be
    JT a
    JT s
    JT ns
    JT pe
    JT po
    JT l
    JT ge
    JT le
    JT g
%endmacro
section code0
body:
    mov ax, 5
    cmp ax, 7
    ALLJ
    mov ax, 0x7FFF
    cmp ax, -1
    ALLJ
    mov ax, 3
    cmp ax, 3
    ALLJ
    mov al, 0x80
    sub al, 1
    ALLJ
    mov cx, 10
    xor ax, ax
.sum:
    add ax, cx
    loop .sum
    mov cx, 5
    mov bx, 3
.z:
    dec bx
    cmp bx, 0
    loopnz .z
    mov [0x0200], cx
    mov cx, 4
.nz:
    cmp bx, 0
    loopz .nz
    mov [0x0202], cx
    xor cx, cx
    jcxz .skip
    mov word [0x0204], 1
.skip:
    mov cx, 3000
    xor dx, dx
.long:
    add dx, cx
    adc ax, 0
    loop .long
    call near_sub
    push 0x1111
    call ret_imm
    call 0x1000:far_sub
    push 0x2222
    call 0x1000:far_ret_imm
    mov bx, near_sub
    call bx
    call [cs:near_ptr]
    call far [cs:far_ptr]
    mov si, far_ptr
    call far [cs:si]
    jmp far [cs:away_ptr]
back_home:
    mov cx, 5
    call factorial
    mov [0x0206], ax
    call skipper
    jmp short .bad
    mov word [0x0208], 0x7777
    jmp .table
.bad:
    mov word [0x0208], 0xBAD0
.table:
    mov bx, 0
cases_loop:
    push bx
    shl bx, 1
    jmp [cs:jump_table+bx]
join:
    pop bx
    inc bx
    cmp bx, 3
    jb cases_loop
    call 0x0040:(same_code - 0x0400)
    jmp 0x1000:over_there
come_back:
    mov word [0x020C], 0xC0DE
    jmp 0x9000:0x0000
near_sub:
    add word [0x020A], 1
    ret
ret_imm:
    push bp
    mov bp, sp
    mov ax, [bp+4]
    pop bp
    ret 2
factorial:
    cmp cx, 1
    ja .rec
    mov ax, 1
    ret
.rec:
    push cx
    dec cx
    call factorial
    pop cx
    mul cx
    ret
skipper:
    pop bx
    add bx, 2
    push bx
    ret
case0:
    add word [0x0210], 1
    jmp join
case1:
    add word [0x0210], 0x10
    jmp join
case2:
    add word [0x0210], 0x100
    jmp join
same_code:
    add word [0x0212], 1
    retf
near_ptr:
    dw near_sub
far_ptr:
    dw far_sub, 0x1000
away_ptr:
    dw far_away, 0x1000
jump_table:
    dw case0, case1, case2
section code1
far_sub:
    call far_near
    add word [0x0214], 1
    retf
far_near:
    add word [0x0216], 1
    ret
far_ret_imm:
    push bp
    mov bp, sp
    mov dx, [bp+6]
    pop bp
    retf 2
far_away:
    add word [0x0218], 1
    jmp 0x0000:back_home
over_there:
    call far_near
    jmp 0x0000:come_back
)",
     {"case0", "case2"}},
    {"interrupts",
     R"(
section code0
body:
    mov ax, 1
    int 0x21
    int3
    mov al, 0x7F
    add al, 1
    into
    mov al, 1
    add al, 1
    into
    mov ax, 10
    mov bl, 0
    div bl
    mov ax, 0x1234
    db 0xD4, 0x00              ; AAM 0: divide error
    mov word [0x0110], 0
    mov word [0x0112], 10
    mov ax, 11
    bound ax, [0x0110]
    int 0x22
    jmp short .skipped
    mov word [0x0404], 0x600D
.skipped:
    sti
    hlt
    hlt
    cli
    out 0x10, al
    nop
    sti
    cli
    out 0x10, al
    pushf
    pop ax
    or ax, 0x0200
    push ax
    popf
    mov word [0x0406], 1
    cli
    jmp 0x9000:0x0000
)",
     {}},
    {"flags",
     R"(
; Flags that cross what the recompiler's liveness pass looks past or stops
; at: instructions that write only some flags, calls, returns, jumps,
; labels, and helpers; and word accesses at every edge of the memory map.
section code0
body:
    mov ax, 0x7FFF
    mov bx, 0x00FF
    add ax, 1                  ; OF SF AF PF set, CF clear
    stc
    FL
    add bl, 1                  ; CF ZF AF set
    clc
    FL
    sub ax, 0x8000
    cmc
    FL
    add bl, 0xFF
    inc bx                     ; CF survives INC
    FL
    sub bl, 2
    dec bl                     ; CF survives DEC
    FL
    add ax, 0xFFFF
    adc bx, 0                  ; reads CF, writes all
    FL
    sub al, 0x81
    sbb ah, 0
    FL
    add ax, 0x4321
    db 0xC1, 0xE0, 0x00        ; SHL AX, 0: flags unchanged
    FL
    mov cl, 0
    sub bx, 0x1234
    shl bx, cl                 ; by CL = 0: flags unchanged
    FL
    mov cl, 32
    add ax, 0x8000
    rol ax, cl                 ; by CL = 32, masked to 0 on this CPU
    FL
    cmp ax, bx                 ; dead: the next compare overwrites all
    cmp bx, ax
    FL
    test ax, 0x8000            ; dead too
    add ax, 0x7000
    jc .carry                  ; reads CF across a partial writer
    inc ax
.carry:
    inc cx
    lahf
    mov [0x0300], ah
    add al, 0xF0
    call reads_flags           ; the callee reads the caller's flags
    FL
    call sets_flags            ; the caller reads the callee's flags
    FL
    call sets_cf
    inc bx
    FL
    sub ax, 0x1111
    jmp .over                  ; flags live across a jump and a label
.over:
    FL
    mov cx, 3
.turn:
    add dx, 0x5555             ; flags live around a loop's label
    FL
    loop .turn
    FL
    xor si, si
    sub si, 1
    mov dx, 0x10
    out dx, al                 ; port: interrupt, whose handler pushes the flags
    sti
    cli
    FL
    mov word [0x0302], 0x8001
    shr word [0x0302], 1       ; helper on memory
    FL
    ; word accesses at the edges of the map, through ES
    mov ax, 0x8FFF             ; offset FFFF: high byte at offset 0
    mov es, ax
    mov word [es:0xFFFF], 0xA1B2
    mov ax, [es:0xFFFF]
    mov [0x0304], ax
    mov ax, 0x7FFF             ; 7FFFF is ROM, 80000 RAM
    mov es, ax
    mov word [es:0x000F], 0xC3D4
    mov ax, [es:0x000F]
    mov [0x0306], ax
    mov ax, 0xFFFE             ; FFFEF RAM, FFFF0 the reset area
    mov es, ax
    mov word [es:0x000F], 0xE5F6
    mov ax, [es:0x000F]
    mov [0x0308], ax
    mov ax, 0xFFFF             ; linear FFFFF: high byte from 00000
    mov es, ax
    mov word [es:0x000F], 0x1234
    mov ax, [es:0x000F]
    mov [0x030A], ax
    mov ax, 0xB000             ; the hooked word and its neighbours
    mov es, ax
    mov word [es:0x0FFD], 0x5566
    mov word [es:0x0FFE], 0x7788
    mov word [es:0x0FFF], 0x99AA
    mov byte [es:0x0FFE], 0xBB
    mov ax, [es:0x0FFD]
    mov [0x030C], ax
    mov ax, [es:0x0FFF]
    mov [0x030E], ax
    push ss                    ; a push onto the hooked word
    mov bx, sp
    mov ax, 0xB000
    mov ss, ax
    mov sp, 0x1000
    push word 0x1357
    pop dx
    mov [0x0310], dx
    pop ss
    mov sp, bx
    push word 0x2468
    pop dx
    jmp 0x9000:0x0000
reads_flags:
    pushf
    pop word [0x0320]
    adc word [0x0322], 0
    ret
sets_flags:
    mov dx, 0x8000
    add dx, dx
    ret
sets_cf:
    stc
    ret
)",
     {}},
    {"nec",
     R"(
section code0
body:
    mov al, 0x5A
    mov cl, 3
    mov bx, 0x0100
    db 0x0F, 0x10, 0xC0        ; TEST1 AL, CL
    FL
    db 0x0F, 0x19, 0xC3, 0x0F  ; TEST1 BX, 15
    FL
    db 0x0F, 0x18, 0x07, 0x02  ; TEST1 byte [BX], 2
    FL
    db 0x0F, 0x14, 0xC0        ; SET1 AL, CL
    db 0x0F, 0x1D, 0xC3, 0x09  ; SET1 BX, 9
    db 0x0F, 0x12, 0xC2        ; CLR1 DL, CL
    mov word [0x0200], 0xFFFF
    db 0x0F, 0x1B, 0x06, 0x00, 0x02, 0x04 ; CLR1 word [0x0200], 4
    db 0x0F, 0x16, 0xC4        ; NOT1 AH, CL
    db 0x0F, 0x1E, 0x06, 0x01, 0x02, 0x07 ; NOT1 byte [0x0201], 7
    db 0x0F, 0x17, 0xC2        ; NOT1 DX, CL
    mov word [0x0120], 0x5678
    mov word [0x0122], 0x1234
    mov word [es:0x0130], 0x9999
    mov word [es:0x0132], 0x0099
    mov si, 0x0120
    mov di, 0x0130
    mov cl, 8
    db 0x0F, 0x20              ; ADD4S
    FL
    mov cl, 6
    db 0x0F, 0x22              ; SUB4S
    FL
    mov cl, 4
    db 0x0F, 0x26              ; CMP4S
    FL
    mov cl, 4
    db 0x26, 0x0F, 0x20        ; ES: ADD4S
    mov al, 0x3C
    mov bl, 0xA5
    db 0x0F, 0x28, 0xC3        ; ROL4 BL
    db 0x0F, 0x2A, 0x06, 0x20, 0x01 ; ROR4 [0x0120]
    mov di, 0x0140
    mov ax, 0x0ABC
    mov bl, 3
    mov cl, 9
    db 0x0F, 0x31, 0xCB        ; INS BL, CL
    mov ax, 0x1F
    db 0x0F, 0x39, 0xC3, 0x05  ; INS BL, 5
    mov si, 0x0140
    mov bl, 2
    mov cl, 10
    db 0x0F, 0x33, 0xCB        ; EXT BL, CL
    mov [0x0150], ax
    db 0x0F, 0x3B, 0xC3, 0x07  ; EXT BL, 7
    mov [0x0152], ax
    jmp 0x9000:0x0000
)",
     {}},
};

// gtest calls this to print a parameter, so failure messages name the program instead of dumping
// the struct's bytes.
void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

// No fixture state; each instance only carries a Program through GetParam().
class Differential : public ::testing::TestWithParam<Program> {};

// Builds one recompiled program per case: assemble, map the code, generate C text, compile it into
// the runtime, then run once with the compiled entries and once with none.
TEST_P(Differential, RecompiledMatchesInterpreted)
{
    const Program &p = GetParam();
    NasmImage img;
    // The frame comes first, and the name gets the diff_ prefix under which a failing source is
    // kept.
    ASSERT_TRUE(nasm_assemble(std::string("diff_") + p.name, std::string(kFrame) + p.body, &img));
    std::vector<CodemapEntry> extra;
    // The labels sit in code0, whose segment is 0000, so a label's linear address equals its
    // offset and fits the 16-bit field.
    for (const std::string &l : p.extra_labels)
        extra.push_back({0x0000, (uint16_t)img.at(l)});
    CodemapResult map;
    char err[512];
    // Analysis starts from the image's reset and the extra entries; its result owns the entries
    // that map() exposes below.
    ASSERT_TRUE(codemap_analyze(img.mem.data(), extra, &map, err, sizeof err)) << err;
    CodeMap cm = map.map();
    // A null result means no C text could be produced.
    char *text = recomp_generate_program(img.mem.data(), &cm, nullptr);
    ASSERT_NE(text, nullptr);
    char cerr[4096];
    // A result of 1 means the C text compiled; otherwise cerr carries the compiler's messages.
    ASSERT_EQ(recomp_compile_program(text, nullptr, cerr, sizeof cerr), 1) << cerr;
    // The text is no longer needed once compiled; it is released with free.
    free(text);

    v30_init();
    // A zeroed CPU with only CS:IP set, used as a key for the entry lookup.
    V30 probe = {};
    probe.sreg[V30_CS] = 0x0000;
    probe.ip = (uint16_t)img.at("body");
    // Without a function at 0000:body both runs would be interpreted and agree trivially, so this
    // makes sure the comparison actually covers recompiled code.
    ASSERT_NE(v30_lookup(&probe), nullptr) << "the program body is recompiled";
    EndState rec = run(img);

    // Empties the entry table, so the second run, after a fresh init, goes through the interpreter
    // alone.
    v30_set_entries(nullptr, 0);
    v30_init();
    EndState ref = run(img);

    // Only the reference run is checked for having reached 9000, because expect_same holds the
    // recompiled run to the same CS.
    EXPECT_EQ(ref.cpu.sreg[V30_CS], 0x9000) << "the program ran to its end";
    expect_same(rec, ref, p.name);
}

// The name generator gives tests such as Programs/Differential.RecompiledMatchesInterpreted/alu;
// each program name is a plain identifier, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &i) { return std::string(i.param.name); });

// One routine reached under three segment values: 1000:lookup and
// 0FFF:lookup+0x10 by direct far calls (both compiled, each for its own
// CS), 0FFE:lookup+0x20 through a far pointer in RAM (no function for that
// segment: interpreted). The routine reads a table through CS, pushes CS and
// calls a near helper, so each segment gives other results; both paths must
// give the same ones.
const char kSegments[] = R"(
section code0
body:
    mov bx, 2
    call 0x1000:lookup
    mov [0x0200], ax
    mov [0x0202], cx
    mov [0x0204], dx
    call 0x0FFF:lookup+0x10
    mov [0x0206], ax
    mov [0x0208], cx
    mov [0x020A], dx
    mov word [0x0210], lookup+0x20
    mov word [0x0212], 0x0FFE
    call far [0x0210]
    mov [0x020C], ax
    mov [0x020E], cx
    mov [0x0214], dx
    jmp 0x9000:0x0000
section code1
lookup:
    xor ax, ax
    mov al, [cs:bx+table]
    push cs
    pop cx
    call helper
    retf
helper:
    mov dx, cs
    add dx, [cs:word_at]
    ret
word_at:
    dw 0x0100
    times 0x18 db 0x90
table:
    db 0x11, 0x22, 0x33, 0x44
)";

// Checks that the generator emits a separate function for each segment the routine is called
// under, that the third segment gets none, and that the recompiled and interpreted runs agree,
// including the values the routine computes from CS.
TEST(DifferentialSegments, RoutineReachedUnderTwoSegmentsKeepsEachCs)
{
    NasmImage img;
    ASSERT_TRUE(nasm_assemble("diff_segments", std::string(kFrame) + kSegments, &img));
    CodemapResult map;
    char err[512];
    // No extra labels: every entry here is found from direct calls, except the far pointer in RAM.
    ASSERT_TRUE(codemap_analyze(img.mem.data(), {}, &map, err, sizeof err)) << err;
    CodeMap cm = map.map();
    char *text = recomp_generate_program(img.mem.data(), &cm, nullptr);
    ASSERT_NE(text, nullptr);
    // Copied before free, because the text is both searched and compiled below.
    const std::string program = text;
    free(text);
    // lookup is in code1, so lin is 0x10000 plus its offset under CS 1000.
    const uint32_t lin = img.at("lookup");
    char name[2][32];
    // The expected signature is the routine's linear address in five lowercase hex digits, then
    // the segment in four, so the same address gives two distinct names for 1000 and 0fff.
    snprintf(name[0], sizeof name[0], "void f_%05x_1000(V30 *c)", (unsigned)lin);
    snprintf(name[1], sizeof name[1], "void f_%05x_0fff(V30 *c)", (unsigned)lin);
    for (const char *n : name)
        EXPECT_NE(program.find(n), std::string::npos) << "no " << n << " in the program";
    char cerr[4096];
    ASSERT_EQ(recomp_compile_program(program.c_str(), nullptr, cerr, sizeof cerr), 1) << cerr;

    v30_init();
    V30 probe = {};
    // Each pair addresses the same linear byte: 1000:(lin - 0x10000), 0FFF:(lin - 0xFFF0) since
    // 0x0FFF * 16 = 0xFFF0, and 0FFE:(lin - 0xFFE0).
    const uint16_t under[][2] = {
        {0x1000, (uint16_t)(lin - 0x10000)}, {0x0FFF, (uint16_t)(lin - 0xFFF0)}, {0x0FFE, (uint16_t)(lin - 0xFFE0)}};
    v30_fn fn[3];
    for (int i = 0; i < 3; i++) {
        probe.sreg[V30_CS] = under[i][0];
        probe.ip = under[i][1];
        fn[i] = v30_lookup(&probe);
    }
    // Distinct functions are needed because the routine's CS-relative reads and its push of CS
    // must each see their own segment.
    EXPECT_TRUE(fn[0] && fn[1] && fn[0] != fn[1]) << "one function for each of 1000 and 0FFF";
    EXPECT_EQ(fn[2], nullptr) << "nothing compiled for 0FFE";
    EndState rec = run(img);

    v30_set_entries(nullptr, 0);
    v30_init();
    EndState ref = run(img);
    EXPECT_EQ(ref.cpu.sreg[V30_CS], 0x9000) << "the program ran to its end";
    expect_same(rec, ref, "segments");

    // What the program must see under each CS: the byte BX = 2 into the
    // table as that segment addresses it, CS itself, CS + the word at
    // word_at under that segment.
    auto rom8 = [&](uint32_t a) { return (uint16_t)img.mem[a]; };
    auto rom16 = [&](uint32_t a) { return (uint16_t)(img.mem[a] | img.mem[a + 1] << 8); };
    const uint32_t table = img.at("table"), word_at = img.at("word_at");
    // DS is 0x8100, linear 0x81000, which is index 0x1000 into ram; off is the DS offset where the
    // program stored a result.
    auto ram16 = [&](uint32_t off) { return (uint16_t)(ref.ram[0x1000 + off] | ref.ram[0x1000 + off + 1] << 8); };
    for (int i = 0; i < 3; i++) {
        // Under CS 1000 the table byte is table[2] = 0x33. Under 0FFF, table + 2 - 0x10 is word_at
        // + 0xC, inside the 0x18 NOP bytes, so AL is 0x90. Under 0FFE the read lands 4 bytes
        // before word_at, in the routine's own code.
        const uint32_t shift = 0x10u * (uint32_t)i; // the routine's offsets grow by 0x10 per segment step down
        // The stores for each call sit 6 bytes apart: AX at 0x0200, 0x0206 and 0x020C, with CX 2
        // bytes further on.
        EXPECT_EQ(ram16(0x0200 + 6 * i), rom8(table + 2 - shift)) << "AL under " << std::hex << under[i][0];
        EXPECT_EQ(ram16(0x0202 + 6 * i), under[i][0]) << "CS pushed under " << std::hex << under[i][0];
        // The third DX goes to 0x0214 because 0x0210..0x0213 hold the far pointer. Under 1000 the
        // expected DX is 0x1000 + 0x0100 = 0x1100; under the other segments word_at - shift reads
        // other bytes of the image.
        EXPECT_EQ(ram16(i < 2 ? 0x0204 + 6 * i : 0x0214), (uint16_t)(under[i][0] + rom16(word_at - shift)))
            << "DX under " << std::hex << under[i][0];
    }
}

} // namespace
