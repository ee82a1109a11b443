/* machine.cpp - the board's wiring: start-up, the V30's ports and memory
 * hook, and the interrupt controller in front of the V30's interrupt line.
 * The clock (board_sync) is in board/sync.cpp, the 8751's bus in
 * board/mcu_bus.cpp. */
#include <stdarg.h>

#include "common/refusal.h"
#include <stdio.h>
#include <string.h>

#include "board/machine.h"
#include "runtime/v30_host.h"

static inline Machine *machine_of(V30 *c)
{
    return (Machine *)c->host;
}

/* ---- interrupt controller ------------------------------------------------
 * An 8259 reduced to what the game uses: the init sequence (first word with
 * bit 4 set, vector base, optional fourth word), the mask, and requests that
 * stay pending until acknowledged. No in-service state: end-of-interrupt
 * commands are ignored. */

static inline void pic_update(Machine *m)
{
    m->cpu.irq_pending = (m->pic_request & (uint8_t)~m->pic_mask) != 0;
}

void pic_raise(Machine *m, uint8_t bit)
{
    m->pic_request |= bit;
    pic_update(m);
}

int board_irq_ack(V30 *c)
{
    Machine *m = machine_of(c);
    unsigned pending = m->pic_request & (uint8_t)~m->pic_mask;
    if (pending == 0) {
        c->irq_pending = 0;
        return -1;
    }
    int n = __builtin_ctz(pending); /* request 0 wins over request 2 */
    m->pic_request &= (uint8_t) ~(1u << n);
    pic_update(m);
    return m->pic_vector_base + n;
}

static void pic_command(Machine *m, uint16_t value)
{
    if (!(value & 0x10))
        return; /* end of interrupt and the like */
    m->pic_init_step = 1;
    m->pic_need_icw4 = value & 1;
    m->pic_mask = 0;
}

static void pic_data(Machine *m, uint16_t value)
{
    switch (m->pic_init_step) {
    case 1:
        m->pic_vector_base = value & 0xF8;
        m->pic_init_step = m->pic_need_icw4 ? 2 : 0;
        break;
    case 2:
        m->pic_init_step = 0; /* fourth init word: nothing in it matters here */
        break;
    default:
        m->pic_mask = (uint8_t)value;
        pic_update(m);
        break;
    }
}

/* ---- start-up ------------------------------------------------------------ */

void machine_init(Machine *m)
{
    V30 *c = &m->cpu;
    c->host = m;
    c->mem = m->mem;
    c->io_in = board_io_in;
    c->io_out = board_io_out;
    c->mem_hook = board_mem_hook;
    c->sync = board_sync;
    c->irq_ack = board_irq_ack;
    v30_reset(c);
    m->cycle_grant = BOARD_GRANT;
    c->cycles = BOARD_GRANT;

    Mcu8751 *mcu = &m->mcu;
    mcu->program = m->mcu_rom;
    mcu->program_mask = MACHINE_MCU_ROM_SIZE - 1;
    mcu->host = m;
    mcu->movx_read = board_movx_read;
    mcu->movx_write = board_movx_write;
    mcu->port_read = board_port_read;
    mcu->port_write = board_port_write;
    mcu_reset(mcu);
    m->mcu_park_limit = 0;

    sound_init(&m->sound, m->mem + BOARD_Z80_MEM, mcu, &m->dac_level);

    m->input01 = 0xFFFF;
    m->input23 = 0xFFFF;
    m->dip_switches = BOARD_DEFAULT_DIP;
    m->raster_compare = -1;
    m->pic_mask = 0xFF;
}

void machine_run(Machine *m)
{
    for (;;)
        machine_run_frame(m);
}

void machine_run_frame(Machine *m)
{
    v30_run_slice(&m->cpu);
}

/* ---- ports and the memory hook -------------------------------------------- */

uint16_t board_io_in(V30 *c, uint16_t port, int word)
{
    Machine *m = machine_of(c);
    uint16_t v;
    switch (port & 0xFE) {
    case BOARD_PORT_INPUT01: v = m->input01; break;
    case BOARD_PORT_INPUT23: v = m->input23 | 0x0080; break;
    case BOARD_PORT_DIP: v = m->dip_switches; break;
    default:
        v = 0xFFFF;
        if (m->diag_budget > 0) {
            m->diag_budget--;
            fprintf(stderr, "  V30 IN %02X\n", port);
        }
        break;
    }
    if (port & 1)
        v >>= 8;
    return word ? v : (uint16_t)(v & 0xFF);
}

void board_io_out(V30 *c, uint16_t port, uint16_t value, int)
{
    Machine *m = machine_of(c);
    switch (port) {
    case BOARD_PORT_SOUND_COMMAND: sound_command(&m->sound, (uint8_t)value); break;
    case BOARD_PORT_VIDEO_CONTROL:
        m->video_control = value;
        sound_set_run(&m->sound, (value >> 4) & 1);
        break;
    case BOARD_PORT_SPRITE_COPY:
        memcpy(m->video.sprite_buffer, m->mem + BOARD_SPRITE_RAM, VIDEO_SPRITE_RAM_SIZE);
        break;
    case BOARD_PORT_RASTER: m->raster_compare = (value & 0x1FF) - 128; break;
    case BOARD_PORT_PIC_COMMAND: pic_command(m, value); break;
    case BOARD_PORT_PIC_DATA: pic_data(m, value); break;
    case BOARD_PORT_SCROLL:
    case BOARD_PORT_SCROLL + 2:
    case BOARD_PORT_SCROLL + 4:
    case BOARD_PORT_SCROLL + 6: m->scroll[(port - BOARD_PORT_SCROLL) / 2] = value; break;
    case BOARD_PORT_SOUND_COMMAND2: sound_command2(&m->sound, (uint8_t)value); break;
    default:
        if (m->diag_budget > 0) {
            m->diag_budget--;
            fprintf(stderr, "  V30 OUT %02X <- %04X @%04X:%04X\n", port, value, c->sreg[V30_CS], c->ip);
        }
        break;
    }
}

void board_mem_hook(V30 *c, uint32_t, uint8_t)
{
    /* A store to the shared window's last word tells the 8751 a command is
     * there; its read of that word releases the line again. */
    board_mcu_set_line(&machine_of(c)->mcu, 0, 1);
}

/* ---- saved state from outside -------------------------------------------- */


bool machine_check_state(const Machine *m, char *why, size_t capacity)
{
    const V30 *c = &m->cpu;
    /* Between frames the V30 has just left the sync that ended the frame,
     * which gave it its whole budget: the shorter one while it runs in the
     * shared window. */
    int32_t grant = c->sreg[V30_CS] == BOARD_SHARED_SEGMENT ? BOARD_GRANT_SHARED : BOARD_GRANT;
    if (m->cycle_grant != grant || c->cycles != grant)
        return refuse(why, capacity, "the V30's cycle budget (%d of %d) is not the one a frame ends with",
                      (int)c->cycles, (int)m->cycle_grant);
    if (m->pic_vector_base & 7)
        return refuse(why, capacity, "the interrupt controller's vector base (0x%02X) is not a multiple of 8",
                      m->pic_vector_base);
    if (m->pic_request & ~(BOARD_IRQ_VBLANK | BOARD_IRQ_RASTER))
        return refuse(why, capacity, "the interrupt controller holds requests (0x%02X) no source raises",
                      m->pic_request);
    if (m->raster_compare < -128 || m->raster_compare > 0x1FF - 128)
        return refuse(why, capacity, "the raster line (%d) is not one port 0x06 can set", (int)m->raster_compare);
    if (m->diag_budget < 0 || m->diag_budget > 1000)
        return refuse(why, capacity, "the diagnostic line budget (%d) is out of range", (int)m->diag_budget);
    /* The 8751 is owed time only while it idles, and no more than it can
     * idle through before a timer overflows; it runs ahead by at most its
     * longest step (an instruction of 4 machine cycles and an interrupt
     * entry of 2). */
    const int64_t ahead = (int64_t)BOARD_MCU_DIVIDER * 6;
    const int64_t owed =
        m->mcu_cycle_debt > 0 && m->mcu.program ? (int64_t)2 * BOARD_MCU_DIVIDER * mcu_idle_turns(&m->mcu) : 0;
    if (m->mcu_cycle_debt < -ahead || m->mcu_cycle_debt > owed)
        return refuse(why, capacity, "the 8751's cycle debt (%lld V30 cycles) is more than it can owe",
                      (long long)m->mcu_cycle_debt);
    if (m->sound.z80_run != ((m->video_control >> 4) & 1))
        return refuse(why, capacity, "the Z80's run line is not the one port 0x02 last set");
    char detail[240];
    if (!sound_check_state(&m->sound, detail, sizeof detail) || !video_check_state(&m->video, detail, sizeof detail))
        return refuse(why, capacity, "%s", detail);
    return true;
}
