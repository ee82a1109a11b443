/* board_timing.h - the board's clocks, its frame and its sound rate.
 *
 * Every layer that counts time or pixels takes its numbers from here: the
 * board's scanline clock, the sound board, the renderer, the front ends'
 * pacing, window and sound device, the WAV writer of the headless runner.
 *
 *   V30      8 MHz; 512 cycles a scanline, 284 lines a frame (0..283), the
 *            vertical blank from line 256: 145408 cycles a frame, 55.0176 Hz
 *   Z80      3579545 Hz, and the YM2151 with it; one output sample per 64
 *            Z80 clocks: 55930.4 samples a second, 55930 to a sound device
 *   picture  384 x 256 pixels, the visible lines 0..255
 *
 * Plain C definitions, so that C and C++ of every layer can include it.
 */
#ifndef QMCH_COMMON_BOARD_TIMING_H
#define QMCH_COMMON_BOARD_TIMING_H

enum {
    BOARD_SCREEN_WIDTH = 384,                                   /* visible pixels per line */
    BOARD_SCREEN_HEIGHT = 256,                                  /* visible lines */
    BOARD_LINE_CYCLES = 512,                                    /* V30 cycles per scanline */
    BOARD_FRAME_LINES = 284,                                    /* lines per frame, 0..283 */
    BOARD_VBLANK_LINE = 256,                                    /* first line of the vertical blank */
    BOARD_FRAME_CYCLES = BOARD_LINE_CYCLES * BOARD_FRAME_LINES, /* 145408 */
    BOARD_Z80_CLOCKS_PER_SAMPLE = 64                            /* Z80 clocks per sound board output sample */
};

#define BOARD_V30_HZ 8000000 /* V30 clock */
#define BOARD_Z80_HZ 3579545 /* Z80 and YM2151 clock */
/* Frames a second: 8000000 / 145408 = 55.0176. */
#define BOARD_FRAME_HZ ((double)BOARD_V30_HZ / BOARD_FRAME_CYCLES)
/* Output samples a second as a sound device or a WAV file takes them (the
 * board makes 3579545 / 64 = 55930.4). */
#define BOARD_AUDIO_HZ 55930

#endif
