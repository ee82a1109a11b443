/* machine.h - the arcade board as one record.
 *
 * What it is: `Machine` holds the whole board: the V30 state (first member,
 * so the runtime's `V30 *` and the board's `Machine *` are the same address),
 * the V30's 1 MB address space, the 8751 with its program and the sample
 * ROM, the board registers (inputs, DIP switches, interrupt controller,
 * scanline counters, scroll and video control), the video state with the
 * picture and the sound board with the audio ring. Exactly one exists for
 * the whole run; everything here runs on the emulation thread, unlocked.
 *
 * Life of the record, in call order:
 *   load_assets    (import/asset_loader.h) zero-fills it, allocates mem and
 *                  places the ROMs, decodes the graphics
 *   machine_init   wires the callbacks and resets the chips
 *   (the shell stores dip_switches and on_frame)
 *   machine_run_frame  runs one frame and returns (machine_run: for ever);
 *                  the board advances inside board_sync (board/sync.cpp)
 *
 * Usage:
 *   static Machine machine;                       one per process
 *   if (!load_assets(&machine, folder)) ... machine.load_error ...
 *   v30_init(); machine_init(&machine);
 *   machine.dip_switches = dip; machine.on_frame = frame_callback;
 *   machine_run(&machine);
 *
 * The memory map is drawn and numbered in common/memory_map.h.
 *
 * V30 port reads: bits 1-7 of the port choose a 16-bit register, bit 0 the
 * byte (an odd port reads the high byte in the low 8 bits):
 *   00/01  input01 (active low)
 *   02/03  input23 with bit 7 always 1
 *   04/05  dip_switches
 *   other  FFFF
 * V30 port writes (the full 16-bit port number must match):
 *   00     sound command latch (Z80 command interrupt)
 *   02     video_control: bit 3 blanks the picture, bit 4 runs the Z80
 *          (0 -> 1 resets it)
 *   04     copy sprite RAM (C0000-C03FF) into the video state
 *   06     raster line = (value AND 1FF) - 128
 *   40     interrupt controller: first init word when bit 4 is set
 *   42     interrupt controller: vector base, fourth init word, or mask
 *   80 82 84 86  scroll: A vertical, A horizontal, B vertical, B horizontal
 *   C0     second sound latch (Z80 NMI once per unread byte)
 * Interrupt requests: bit 0 vertical blank (vector base + 0), bit 2 raster
 * line (vector base + 2); the lowest pending unmasked request is taken first.
 * Unlisted ports read all ones and ignore writes; while diag_budget is above
 * 0 each such access writes one line to standard error.
 */
#ifndef QMCH_BOARD_MACHINE_H
#define QMCH_BOARD_MACHINE_H

#include <stdint.h>

#include "common/board_timing.h"
#include "common/memory_map.h"
#include "board/mcu8751.h"
#include "board/sound_board.h"
#include "board/video.h"
#include "runtime/qmch_v30.h"

/* Ports, interrupt requests and timing of the board. */
enum {
    BOARD_PORT_INPUT01 = 0x00,
    BOARD_PORT_SOUND_COMMAND = 0x00,
    BOARD_PORT_INPUT23 = 0x02,
    BOARD_PORT_VIDEO_CONTROL = 0x02,
    BOARD_PORT_DIP = 0x04,
    BOARD_PORT_SPRITE_COPY = 0x04,
    BOARD_PORT_RASTER = 0x06,
    BOARD_PORT_PIC_COMMAND = 0x40,
    BOARD_PORT_PIC_DATA = 0x42,
    BOARD_PORT_SCROLL = 0x80, /* four words: 80, 82, 84, 86 */
    BOARD_PORT_SOUND_COMMAND2 = 0xC0,
    BOARD_IRQ_VBLANK = 0x01,    /* request bit 0 */
    BOARD_IRQ_RASTER = 0x04,    /* request bit 2 */
    BOARD_DEFAULT_DIP = 0xFDFB, /* DIP word until the shell stores the settings' */
    BOARD_MCU_DIVIDER = 12,     /* V30 cycles per 8751 machine cycle */
    BOARD_GRANT = 128,          /* V30 budget between syncs */
    BOARD_GRANT_SHARED = 12     /* budget while CS is the shared window's segment */
};

enum {
    MACHINE_MCU_ROM_SIZE = 4096, /* 8751 program */
    MACHINE_SAMPLE_ROM_SIZE = 65536,
    MACHINE_LOAD_ERROR_SIZE = 256,
    MACHINE_ASSET_FILES = 6 /* asset files a machine is loaded from */
};

struct Machine {
    V30 cpu;                                     /* main CPU, first member; cpu.host points back here, cpu.mem == mem */
    Mcu8751 mcu;                                 /* the 8751 microcontroller */
    uint8_t *mem;                                /* the V30's 1 MB address space, allocated zero-filled by the loader */
    uint8_t mcu_rom[MACHINE_MCU_ROM_SIZE];       /* 8751 program (mcu.bin) */
    uint8_t sample_rom[MACHINE_SAMPLE_ROM_SIZE]; /* samples.bin: unsigned 8-bit, 0x80 silence, 0x00 end marker */
    uint16_t input01;                            /* ports 0x00 (low) and 0x01 (high): active-low player inputs */
    uint16_t input23;                            /* ports 0x02 (low) and 0x03 (high), before bit 7 is forced */
    uint16_t dip_switches;                       /* ports 0x04 (low) and 0x05 (high) */
    uint8_t pic_init_step;   /* 0 ready (port 0x42 writes the mask), 1 expects vector base, 2 expects ICW4 */
    uint8_t pic_need_icw4;   /* bit 0 of the last first init word */
    uint8_t pic_vector_base; /* vector number of request 0 (multiple of 8) */
    uint8_t pic_mask;        /* bit n set masks request n */
    uint8_t pic_request;     /* pending requests: bit 0 vertical blank, bit 2 raster line */
    int32_t scanline;        /* current line, 0..283 */
    int32_t line_cycles;     /* V30 cycles accumulated in the current line */
    int32_t raster_compare;  /* line at which request 2 is raised; -1 after init */
    uint16_t scroll[4];      /* last values written to ports 0x80, 0x82, 0x84, 0x86 */
    uint16_t video_control;  /* last value written to port 0x02 */
    uint8_t dac_level;       /* sample DAC input byte, written by the 8751 through its port 1 */
    uint32_t sample_addr;    /* sample ROM address register on the 8751's external bus */
    int64_t mcu_cycle_debt;  /* V30 cycles the 8751 still has to run */
    int64_t mcu_park_limit;  /* debt the idle 8751 may owe before it must run (derived, not saved; 0: none) */
    int32_t cycle_grant;     /* budget given to cpu.cycles at the last sync */
    uint64_t frames;         /* vertical blanks since machine_init: the frames run so far */
    VideoState video;        /* sprites, palettes, decoded graphics and the FrameBuffer */
    SoundBoard sound;        /* Z80, FM bridge, latches and the AudioRing */
    char load_error[MACHINE_LOAD_ERROR_SIZE]; /* reason of the asset loader's last failure */
    uint32_t asset_crc
        [MACHINE_ASSET_FILES]; /* CRC-32 of each asset file loaded (maincpu, mcu, samples, tiles A, tiles B, sprites) */
    int32_t diag_budget;       /* diagnostic lines still allowed; 0 after init */
    uint8_t hidden; /* 1 while a frame runs unseen: its lines are not drawn and on_frame is not called (not state) */
    void (*on_frame)(Machine *m); /* frame callback at every vertical blank; may be null */
};

/* Wires the V30's callbacks, resets the CPU, the 8751 and the sound board,
 * and sets the registers that do not start at zero (nothing pressed, default
 * DIP switches, no raster line, every interrupt request masked). */
void machine_init(Machine *m);

/* Runs the board on the calling thread; never returns. */
V30_NORETURN void machine_run(Machine *m);

/* Runs the board to the end of the current frame: up to the sync in which
 * the vertical blank began (after on_frame), then returns with the V30
 * stopped there (runtime/v30_host.h, v30_run_slice). The vertical-blank
 * interrupt is taken at the start of the next call. A machine between two
 * calls is wholly described by its record and memory, which is where a
 * state is saved and loaded. With `hidden` set the frame draws no line
 * into video.frame and does not call on_frame; everything else (frame
 * start with its palettes and sprite list, sound, interrupts) runs as in a
 * drawn frame, so the machine ends in the same state. */
void machine_run_frame(Machine *m);

/* The V30's callbacks (installed by machine_init). */
uint16_t board_io_in(V30 *c, uint16_t port, int word);
void board_io_out(V30 *c, uint16_t port, uint16_t value, int word);
void board_mem_hook(V30 *c, uint32_t lin, uint8_t value);
void board_sync(V30 *c);
int board_irq_ack(V30 *c);

/* The 8751's time: runs the V30 cycles it owes (see board/sync.cpp), and
 * drives one of its lines after that. A bare 8751 (host null, as in the
 * sound board's own tests) owes nothing and has its line driven at once. */
void board_mcu_run_owed(Machine *m);
void board_mcu_set_line(Mcu8751 *mcu, int line, int asserted);

/* Raises interrupt request `bit` (1 vertical blank, 4 raster line). */
void pic_raise(Machine *m, uint8_t bit);

/* The 8751's bus callbacks (installed by machine_init). */
uint8_t board_movx_read(Mcu8751 *mcu, uint16_t address);
void board_movx_write(Mcu8751 *mcu, uint16_t address, uint8_t value);
uint8_t board_port_read(Mcu8751 *mcu, int port);
void board_port_write(Mcu8751 *mcu, int port, uint8_t latch);

#endif
