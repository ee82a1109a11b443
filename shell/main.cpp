/* Program entry and the main thread's life: SDL start-up, settings, the
 * game data and code (first-run setup), the board, the audio device, the
 * window with its renderer and streaming texture, the emulation thread, and
 * the event-and-present loop until the player quits. */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include "board/machine.h"
#include "core/game.h"
#include "runtime/qmch_v30.h"
#include "shell/controls.h"
#include "shell/crash_report.h"
#include "shell/data_folder.h"
#include "shell/frame_exchange.h"
#include "shell/settings.h"
#include "shell/setup.h"
#include "shell/first_window.h"

/* The board, run by the emulation thread. */
static Machine machine;
static Settings settings;
/* Shared with the emulation thread (the frame callback). */
static FrameExchange &exchange = frame_exchange;

/* What only the main thread touches. */
struct MainThread {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    SDL_GameController *controller; /* the first controller added during the run */
    bool fullscreen;
    bool muted;
    bool quit;
};

enum { AUDIO_BUFFER_SAMPLES = 1024, AUDIO_PRIMING_SAMPLES = 2033 };

static SDL_AudioDeviceID open_audio(void)
{
    SDL_AudioSpec want = {};
    want.freq = BOARD_AUDIO_HZ;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = AUDIO_BUFFER_SAMPLES;
    want.callback = NULL; /* queue mode */
    SDL_AudioSpec have;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (device != 0) {
        /* Some silence up front, so that the first frames' samples never
         * find the device starved. */
        static const int16_t silence[AUDIO_PRIMING_SAMPLES] = {};
        SDL_QueueAudio(device, silence, sizeof silence);
        SDL_PauseAudioDevice(device, 0);
    }
    return device;
}

/* The window icon (tools/make_icon.py). */
extern const int window_icon_size;
extern const uint8_t window_icon_rgba[];

/* Sizes the hidden window by first_window_scale for the desktop it is on,
 * centres it there and gives it its icon. */
static void place_window(SDL_Window *window)
{
    WindowFrame frame = {};
    if (SDL_GetWindowBordersSize(window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0 ||
        frame.top == 0) /* not known before the window is shown (X11) */
        frame = {WINDOW_FRAME_GUESS_TOP, WINDOW_FRAME_GUESS_SIDE, WINDOW_FRAME_GUESS_SIDE, WINDOW_FRAME_GUESS_SIDE};
    int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect usable = {};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0)
        usable = {};
    int scale = first_window_scale(settings.window_scale, usable.w, usable.h, &frame);
    SDL_SetWindowSize(window, FRAME_WIDTH * scale, FRAME_HEIGHT * scale);
    int centred = SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
    SDL_SetWindowPosition(window, centred, centred);

    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom((void *)window_icon_rgba, window_icon_size,
                                                           window_icon_size, 32, window_icon_size * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
}

static void open_window(MainThread *m)
{
    int scale = settings.window_scale;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | (settings.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    m->window = SDL_CreateWindow("Quillmarch", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 FRAME_WIDTH * scale, FRAME_HEIGHT * scale, flags);
    if (m->window) {
        place_window(m->window);
        SDL_ShowWindow(m->window);
    }
    m->renderer = SDL_CreateRenderer(m->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!m->renderer && m->window) /* no accelerated driver (e.g. a virtual display) */
        m->renderer = SDL_CreateRenderer(m->window, -1, SDL_RENDERER_SOFTWARE);
    SDL_RenderSetLogicalSize(m->renderer, FRAME_WIDTH, FRAME_HEIGHT);
    m->texture = SDL_CreateTexture(m->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   FRAME_WIDTH, FRAME_HEIGHT);
    /* A new texture's pixels are undefined: start from the black picture. */
    SDL_UpdateTexture(m->texture, NULL, exchange.picture, FRAME_WIDTH * 4);
}

static void change_volume(MainThread *m, int32_t step)
{
    int32_t volume = controls_volume_add(exchange.volume.load(std::memory_order_relaxed), step);
    exchange.volume.store(volume, std::memory_order_relaxed);
    char title[96];
    controls_volume_title(title, sizeof title, volume);
    SDL_SetWindowTitle(m->window, title);
}

static void handle_event(MainThread *m, const SDL_Event *event)
{
    if (crash_report_handle_event(event))
        return;
    switch (event->type) {
    case SDL_QUIT:
        m->quit = true;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        if (!m->controller)
            m->controller = SDL_GameControllerOpen(event->cdevice.which);
        break;
    case SDL_KEYDOWN:
        switch (controls_key_action(event->key.keysym.sym, event->key.repeat)) {
        case CONTROLS_QUIT:
            m->quit = true;
            break;
        case CONTROLS_VOLUME_DOWN:
            change_volume(m, -CONTROLS_VOLUME_STEP);
            break;
        case CONTROLS_VOLUME_UP:
            change_volume(m, CONTROLS_VOLUME_STEP);
            break;
        case CONTROLS_TOGGLE_MUTE:
            if (exchange.audio_device != 0) {
                m->muted = !m->muted;
                SDL_PauseAudioDevice(exchange.audio_device, m->muted);
                if (m->muted)
                    SDL_ClearQueuedAudio(exchange.audio_device);
            }
            break;
        case CONTROLS_TOGGLE_FULLSCREEN:
            m->fullscreen = !m->fullscreen;
            SDL_SetWindowFullscreen(m->window, m->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            break;
        case CONTROLS_NONE:
            break;
        }
        break;
    default:
        break;
    }
}

static ControllerState read_controller(SDL_GameController *c)
{
    ControllerState s = {};
    if (!c)
        return s;
    s.left_x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    s.left_y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    s.a = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_A);
    s.b = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_B);
    s.x = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_X);
    s.back = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_BACK);
    s.start = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_START);
    s.dpad_up = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
    s.dpad_down = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    s.dpad_left = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    s.dpad_right = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    return s;
}

static void main_loop(MainThread *m)
{
    while (!m->quit) {
        Uint64 pass_start = SDL_GetPerformanceCounter();

        SDL_Event event;
        while (SDL_PollEvent(&event))
            handle_event(m, &event);

        const Uint8 *keys = SDL_GetKeyboardState(NULL);
        ControllerState pad = read_controller(m->controller);
        exchange.input0.store(controls_input_word0(keys, &pad), std::memory_order_relaxed);
        exchange.input1.store(controls_input_word1(keys, &pad), std::memory_order_relaxed);

        if (exchange.picture_new.load(std::memory_order_relaxed)) {
            SDL_LockMutex(exchange.mutex);
            SDL_UpdateTexture(m->texture, NULL, exchange.picture, FRAME_WIDTH * 4);
            exchange.picture_new.store(0, std::memory_order_relaxed);
            SDL_UnlockMutex(exchange.mutex);
        }

        SDL_RenderClear(m->renderer);
        SDL_RenderCopy(m->renderer, m->texture, NULL, NULL);
        SDL_RenderPresent(m->renderer);

        /* Vertical sync sets the pace; where the display has none (or the
         * renderer could not be created) a pass that took under a
         * millisecond yields instead of spinning a core. */
        if ((SDL_GetPerformanceCounter() - pass_start) * 1000 < SDL_GetPerformanceFrequency())
            SDL_Delay(1);
    }
}

/* Body of the emulation thread: runs the board for the rest of the
 * process. QMCH_TEST_CRASH (any value, even empty) takes the fatal-error
 * path at once instead, so that the crash report can be checked on a real
 * installation. */
static int emu_thread_main(void *unused)
{
    (void)unused;
    if (getenv("QMCH_TEST_CRASH"))
        v30_fatal(&machine.cpu, "Test crash requested (QMCH_TEST_CRASH).");
    machine_run(&machine);
}

/* Counter value when main began: the start-up time is measured from it. */
static uint64_t started_at;

/* One line on standard error at exit with the frame statistics: how many
 * frames ran, at what rate, how often pacing or sound fell short, and how
 * long the start took to its first frame (dialogues included). */
static void report_frames(void)
{
    uint64_t frames = exchange.frames.load(std::memory_order_relaxed);
    uint64_t first = exchange.first_frame_at.load(std::memory_order_relaxed);
    if (frames == 0 || exchange.counter_rate == 0)
        return;
    double seconds = (double)(SDL_GetPerformanceCounter() - first) / (double)exchange.counter_rate;
    uint64_t samples = exchange.samples_taken.load(std::memory_order_relaxed);
    uint64_t ticks = frame_ticks_per_frame(exchange.counter_rate);
    double skipped = ticks ? (double)exchange.grid_moved.load(std::memory_order_relaxed) / (double)ticks : 0.0;
    uint64_t wakes = exchange.wakes.load(std::memory_order_relaxed);
    double ms = 1000.0 / (double)exchange.counter_rate;
    double wake_mean = wakes ? (double)exchange.wake_late_total.load(std::memory_order_relaxed) * ms / (double)wakes : 0.0;
    double wake_max = (double)exchange.wake_late_max.load(std::memory_order_relaxed) * ms;
    fprintf(stderr, "frames: %llu in %.3f s (%.3f per second), late %llu, skipped %.1f; "
                    "on the slot %.3f ms after it on average, %.3f ms at most; "
                    "sound: %llu samples (%.0f per second), queue empty %llu times, dropped %llu; "
                    "first frame %.3f s after start\n",
            (unsigned long long)frames, seconds, seconds > 0 ? (double)frames / seconds : 0.0,
            (unsigned long long)exchange.late_frames.load(std::memory_order_relaxed),
            skipped, wake_mean, wake_max,
            (unsigned long long)samples, seconds > 0 ? (double)samples / seconds : 0.0,
            (unsigned long long)exchange.queue_empty.load(std::memory_order_relaxed),
            (unsigned long long)exchange.samples_dropped.load(std::memory_order_relaxed),
            (double)(first - started_at) / (double)exchange.counter_rate);
}

int main(int argc, char **argv)
{
    started_at = SDL_GetPerformanceCounter();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }

    /* The player's files live beside the program, or in the per-user
     * folder when the program is installed (shell/data_folder.h); without
     * a base path the current folder stands in. */
    char *base_path = SDL_GetBasePath();
    const char *base = base_path ? base_path : "";
    char *user_path = NULL;
    if (data_folder_installed(base) || !data_folder_writable(base))
        user_path = SDL_GetPrefPath("", DATA_FOLDER_APP);
    static char data_folder[1000]; /* leaves room for the file names after it */
    data_folder_choose(data_folder, sizeof data_folder, base, user_path);
    SDL_free(user_path);
    char demo_zip[1024];
    bool have_demo = data_folder_demo_zip(demo_zip, sizeof demo_zip, base);

    crash_report_set_folder(data_folder);
    crash_report_init();
    v30_fatal_hook = crash_report;
    char settings_path[1024];
    snprintf(settings_path, sizeof settings_path, "%sqmch.ini", data_folder);

    settings_defaults(&settings);
    if (!settings_load(&settings, settings_path))
        settings_save(&settings, settings_path);

    /* The game data and code: the first-run setup when needed, then the
     * recompiled program installed in the runtime. */
    if (!prepare_game(&machine, data_folder, have_demo ? demo_zip : NULL, argc, argv))
        return 1;

    game_start(&machine);
    machine.dip_switches = settings_dip_value(&settings);
    machine.on_frame = shell_frame;

    exchange.volume.store(settings.volume, std::memory_order_relaxed);
    exchange.counter_rate = SDL_GetPerformanceFrequency();
    exchange.mutex = SDL_CreateMutex();
    exchange.audio_device = open_audio();

    MainThread m = {};
    open_window(&m);
    SDL_CreateThread(emu_thread_main, "emu", NULL); /* never joined */
    m.fullscreen = settings.fullscreen != 0;
    main_loop(&m);

    settings.volume = exchange.volume.load(std::memory_order_relaxed);
    settings.fullscreen = m.fullscreen;
    settings_save(&settings, settings_path);
    report_frames();
    SDL_free(base_path);
    SDL_Quit();
    exit(0);
}
