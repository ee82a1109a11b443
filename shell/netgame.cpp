/*
 * Runs a two-player network game from the shell. netgame_wanted parses the command line into the
 * host or join settings. netgame_open adds callbacks and folders to those settings, connects,
 * builds the game code and starts the machine. netgame_run then pumps the session until it ends or
 * the shell asks to stop. During play the session calls local_input to sample this player's
 * controls from the shared frame exchange, and frame_ran to present each new frame's picture and
 * sound.
 */
#include "shell/netgame.h"

#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/game.h"
#include "shell/frame_exchange.h"
#include "shell/input_taps.h"

Netgame netgame;

namespace {

void frame_ran(void *context, Machine *m, uint32_t frame, bool first_run, const int16_t *samples, uint32_t count)
{
    (void)context;
    (void)frame;
    if (!first_run)
        return; /* a frame run again after a rollback: seen and heard already */
    static int16_t scaled[AUDIO_RING_SIZE];
    // Longer sample runs are cut to AUDIO_RING_SIZE before being copied into the static buffer.
    uint32_t n = count < (uint32_t)AUDIO_RING_SIZE ? count : (uint32_t)AUDIO_RING_SIZE;
    memcpy(scaled, samples, n * sizeof *scaled);
    shell_frame_output(&m->video.frame, scaled, n);
    shell_frame_pace();
}

uint32_t local_input(void *context, uint32_t frame)
{
    (void)frame;
    Netgame *n = (Netgame *)context;
    FrameExchange *x = &frame_exchange;
    uint16_t word0 = x->input0.load(std::memory_order_relaxed);
    uint16_t word1 = x->input1.load(std::memory_order_relaxed);
    // input_taps_take receives both words by pointer, so it can change them before they are
    // packed.
    input_taps_take(x, &word0, &word1);
    // word0 fills the low half and word1 the high half, e.g. 0x0012 and 0x0003 give 0x00030012.
    uint32_t words = (uint32_t)word0 | (uint32_t)word1 << 16;
    return n->config.host ? words : net_as_player2(words);
}

bool digits(const char *text)
{
    // An empty argument is not a port, so "--host" followed by "" keeps the default port and uses
    // one argument.
    if (!*text)
        return false;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

} // namespace

// Returns how many arguments the option used (1 or 2), 0 if argv[i] is not a network option, or -1
// with a message written into problem.
int netgame_argument(int argc, char **argv, int i, NetGameConfig *config, char *problem, size_t capacity)
{
    if (strcmp(argv[i], "--host") == 0) {
        config->host = true;
        config->port = NET_DEFAULT_PORT;
        if (i + 1 < argc && digits(argv[i + 1])) {
            unsigned long port = strtoul(argv[i + 1], NULL, 10);
            // The length limit rejects padded numbers such as "000080", whose value is in range;
            // "070000" fails on value.
            if (port == 0 || port > 65535 || strlen(argv[i + 1]) > 5) {
                snprintf(problem, capacity, "qmch: --host expects a UDP port from 1 to 65535, got \"%s\"", argv[i + 1]);
                return -1;
            }
            config->port = (uint16_t)port;
            return 2;
        }
        return 1;
    }
    if (strcmp(argv[i], "--join") == 0) {
        if (i + 1 >= argc) {
            snprintf(problem, capacity, "qmch: --join needs the host to join after it (HOST or HOST:PORT)");
            return -1;
        }
        char why[NET_LINK_ERROR_SIZE];
        config->host = false;
        if (!net_link_parse_address(argv[i + 1], config->peer, sizeof config->peer, &config->port, why, sizeof why)) {
            snprintf(problem, capacity, "qmch: --join: %s", why);
            return -1;
        }
        return 2;
    }
    return 0;
}

// Errors from netgame_argument are dropped here, and a later option overwrites fields an earlier
// one set.
bool netgame_wanted(int argc, char **argv, Netgame *n)
{
    n->active = false;
    n->config = NetGameConfig{};
    for (int i = 1; i < argc; i++) {
        char problem[256];
        int used = netgame_argument(argc, argv, i, &n->config, problem, sizeof problem);
        if (used > 0) {
            n->active = true;
            // Together with the loop's increment, this skips the port or address the option
            // consumed.
            i += used - 1;
        }
    }
    return n->active;
}

bool netgame_open(Netgame *n, Machine *m, const char *asset_folder, const char *report_folder, uint16_t dip, char *why,
                  size_t capacity)
{
    NetGameConfig *c = &n->config;
    c->delay = -1;
    c->last = 0;
    c->wait_ms = 0; /* the host waits until a guest comes or the player closes the terminal */
    c->asset_folder = asset_folder;
    c->interpret = false;
    c->dip = dip;
    c->report_folder = report_folder;
    // local_input reads config.host back through this context.
    c->context = n;
    c->ran = frame_ran;
    c->confirmed = nullptr;
    c->local_input = local_input;
    if (!net_game_connect(&n->game, c, m, why, capacity))
        return false;
    GameCodeOptions code = {};
    code.asset_folder = asset_folder;
    code.learnt_extra = &n->game.learnt;
    char reason[GAME_ERROR_SIZE];
    if (!game_build_code(m, &code, reason, sizeof reason)) {
        // The connection already made is stopped and finished so a failed build leaves no open
        // session.
        net_game_stop(&n->game);
        net_game_finish(&n->game);
        snprintf(why, capacity, "The game code could not be built: %.400s", reason);
        return false;
    }
    game_start(m);
    m->dip_switches = dip;
    m->on_frame = nullptr; /* the network game hands each frame over itself */
    return net_game_begin(&n->game, why, capacity);
}

void netgame_run(Netgame *n, Comforts *k, Machine *m)
{
    k->network.store(true);
    while (!k->stop.load()) {
        comforts_network_requests(k, m);
        // The loop ends when net_game_pass fails or the shell sets stop.
        if (!net_game_pass(&n->game, 2))
            break;
    }
    // Only a session still playing is stopped; finishing happens either way.
    if (n->game.session.status == NET_PLAYING)
        net_game_stop(&n->game);
    net_game_finish(&n->game);
    char line[512];
    net_game_stats_line(&n->game, line, sizeof line);
    fprintf(stderr, "%s\nnetwork game over: %s\n", line, n->game.message);
    comforts_post(k, "Network game over: %.120s", n->game.message);
    // Returns only after the shell sets stop, polling every 10 ms, even once the game is over.
    while (!k->stop.load())
        SDL_Delay(10);
}
