/* Written by tools/refresh-catalogue.sh from the demo set build; do not edit. */
#include "import/rom_catalogue.h"

const RomCatalogueEntry rom_catalogue[ROM_CATALOGUE_ROWS] = {
    {"main_even0.rom", 131072, 0x075a46a2}, {"main_odd0.rom", 131072, 0x8ce8cf09},
    {"main_even1.rom", 131072, 0x8c683718}, {"main_odd1.rom", 131072, 0x8ef3816e},
    {"mcu_prog.rom", 4096, 0x916a29ff},     {"sprite_p0.rom", 131072, 0x7d6c0c37},
    {"sprite_p1.rom", 131072, 0x68a16499},  {"sprite_p2.rom", 131072, 0x9113934c},
    {"sprite_p3.rom", 131072, 0xb1bc3510},  {"tilea_p0.rom", 65536, 0xd9c1186b},
    {"tilea_p1.rom", 65536, 0xde0cae6e},    {"tilea_p2.rom", 65536, 0x98db2576},
    {"tilea_p3.rom", 65536, 0x3d74194d},    {"tileb_p0.rom", 65536, 0x765716d2},
    {"tileb_p1.rom", 65536, 0x35a249bd},    {"tileb_p2.rom", 65536, 0x1a1ae224},
    {"tileb_p3.rom", 65536, 0x4254c7a4},    {"sample_data.rom", 65536, 0x93553261},
};
