/* memory_map.h - the V30's address space on this board, in one place.
 *
 * Every part that depends on where things sit in the 1 MB address space takes
 * its numbers from here: the runtime header's write routine (ROM and reset
 * area dropped, the hooked word), the dispatch slots and the code map (ROM
 * end, reset area), the asset loader (ROM placement), the board (ports,
 * video, 8751 window, Z80 memory). Plain C preprocessor definitions, because
 * the runtime header that includes this file is also compiled by libtcc; the
 * build pastes this text into the runtime header's embedded copy.
 *
 *   linear        what                               V30 writes
 *   00000-7FFFF   program ROM (maincpu.bin 0-7FFFF)  dropped
 *   80000-AFFFF   RAM
 *   B0000-B0FFF   RAM shared with the 8751           B0FFE/B0FFF also call mem_hook
 *                 (8751 external C000-CFFF)
 *   B1000-BFFFF   RAM
 *   C0000-C03FF   sprite RAM (copied on port 0x04)
 *   C0400-C7FFF   RAM
 *   C8000-C8BFF   sprite palette: red +0, green +400, blue +800, 2 bytes a colour
 *   CC000-CCBFF   tile palette, same layout
 *   D0000-D3FFF   layer A tile map, 64 x 64 cells of 4 bytes
 *   D8000-DBFFF   layer B tile map
 *   E0000-EFFFF   the Z80's 64 KB
 *   F0000-FFFEF   RAM
 *   FFFF0-FFFFF   reset area: ROM 7FFF0-7FFFF        dropped
 */
#ifndef QMCH_COMMON_MEMORY_MAP_H
#define QMCH_COMMON_MEMORY_MAP_H

#define BOARD_MEM_SIZE       0x100000u /* the V30's address space */
#define BOARD_ROM_END        0x80000u  /* program ROM is 00000 up to here */
#define BOARD_RESET_AREA     0xFFFF0u  /* reset area up to the end of memory */
#define BOARD_RESET_SIZE     0x10u     /* bytes in the reset area */
#define BOARD_RESET_ROM      (BOARD_ROM_END - BOARD_RESET_SIZE) /* ROM bytes the reset area copies */
#define BOARD_SHARED_RAM     0xB0000u  /* 4 KB window shared with the 8751 */
#define BOARD_SHARED_SIZE    0x1000u
#define BOARD_HOOK_WORD      0xB0FFEu  /* a store to this word (either byte) calls mem_hook */
#define BOARD_SHARED_SEGMENT 0xB000u   /* CS while code runs in the shared window */
#define BOARD_SPRITE_RAM     0xC0000u
#define BOARD_SPRITE_PALETTE 0xC8000u
#define BOARD_TILE_PALETTE   0xCC000u
#define BOARD_PALETTE_PLANE  0x400u    /* red, green and blue planes of a palette */
#define BOARD_LAYER_A_MAP    0xD0000u
#define BOARD_LAYER_B_MAP    0xD8000u
#define BOARD_Z80_MEM        0xE0000u

#endif
