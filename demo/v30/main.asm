; Quillmarch demo set: the V30 program.
;
; A flat image of the 512 KB program ROM, assembled with nasm -f bin. The
; sections below place the pieces at their ROM offsets; the code in section
; code0 runs with CS = 0000, the code in code1 with CS = 1000, and the reset
; entry at image offset 7FFF0 is reached as FFFF:0000.

bits 16
cpu 186

%include "layout.inc"
%include "nec.inc"
%include "board.inc"

;
; CODE_SHIFT (0 unless the build says otherwise) moves all the code that many
; bytes further into its segments: the same program at other addresses.
%ifndef CODE_SHIFT
%define CODE_SHIFT 0
%endif

section ivt     start=0x00000 vstart=0          ; interrupt vectors, CS 0000
section code0   start=0x00400+CODE_SHIFT vstart=0x0400+CODE_SHIFT ; start-up, CS 0000
section code1   start=0x10000+CODE_SHIFT vstart=CODE_SHIFT        ; game, CS 1000
section jumps   start=0x1F000+CODE_SHIFT vstart=0xF000+CODE_SHIFT ; jump-table targets, CS 1000
section soundrom start=0x20000 vstart=0         ; Z80 program, segment 2000
section tables  start=0x30000 vstart=0          ; palettes and maps, segment 3000
section reset   start=0x7FFF0 vstart=0          ; FFFF:0000

; ---------------------------------------------------------------- vectors
; Every vector leads somewhere sensible: the two board requests to their
; handlers, a divide error to a handler that clears the result, everything
; else to a bare IRET.
section ivt
ivt_table:
%assign v 0
%rep 256
  %if v == PIC_VECTOR_BASE
        dw vblank_isr, SEG_GAME
  %elif v == PIC_VECTOR_BASE + 2
        dw raster_isr, SEG_GAME
  %elif v == 0
        dw divide_error_isr, SEG_GAME
  %else
        dw spurious_isr, SEG_GAME
  %endif
  %assign v v + 1
%endrep

; ---------------------------------------------------------------- variables
%include "vars.inc"

; ---------------------------------------------------------------- code
%include "start.asm"
%include "isr.asm"
%include "game.asm"
%include "text.asm"

; ---------------------------------------------------------------- data
section soundrom
sound_program:
        incbin "sound.bin"
sound_program_end:
SOUND_WORDS equ (sound_program_end - sound_program + 1) / 2

section tables
tile_palette_data:
        incbin "tile_palette.bin"
sprite_palette_data:
        incbin "sprite_palette.bin"
backdrop_map_data:
        incbin "backdrop_map.bin"

; ---------------------------------------------------------------- reset
section reset
        jmp 0x0000:start
        times 16 - ($ - $$) db 0xFF
