/* Program entry and the main thread's life: SDL start-up, settings, the
 * game data and code (first-run setup), the board, the audio device, the
 * window with its renderer and streaming texture, the emulation thread, and
 * the event-and-present loop until the player quits. */
#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board/machine.h"
#include "core/game.h"
#include "runtime/qmch_v30.h"
#include "shell/comforts.h"
#include "shell/controls.h"
#include "shell/crash_report.h"
#include "shell/display.h"
#include "shell/data_folder.h"
#include "shell/frame_exchange.h"
#include "shell/input_taps.h"
#include "shell/latency.h"
#include "shell/netgame.h"
#include "shell/overlay.h"
#include "shell/recorder.h"
#include "shell/restart.h"
#include "shell/run_options.h"
#include "shell/screenshot.h"
#include "shell/settings.h"
#include "shell/window_fit.h"
#include "common/file_utf8.h"
#include "common/stop_signal.h"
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
    bool window_dirty;  /* the window needs drawing again even without a new picture */
    const char *base;   /* the folder of the player's files (screenshots, assets), "" when unknown */
    bool restart;       /* a dropped zip was imported: start again with it */
    Overlay overlay;    /* messages and the key list over the picture */
    bool overlay_drawn; /* the texture holds overlay text to be taken away */
    int settle_looks;   /* window events left in which the first window may be centred again */
    /* The picture in the texture, waiting for its slot. */
    bool present_pending; /* the texture changed and has not been presented */
    bool picture_pending; /* ... and holds a new picture of the game */
    uint64_t due;         /* counter value of its slot (0: at once) */
    uint32_t due_serial;  /* the serial of the controls its frame read */
    bool mark_drawn;      /* the texture holds the recorder's mark */
    uint64_t due_frame;   /* its frame */
    /* Changes of the controls in this pass of the loop. */
    double control_event_ms;         /* the earliest control event's SDL timestamp, < 0: none */
    bool tapped;                     /* a control was pressed (a tap is latched even if released at once) */
    uint16_t last_word0, last_word1; /* the words stored in the last pass */
};

/* Input latency and the present-to-present intervals. */
static LatencyMeter meter;

/* SDL's tick clock (event timestamps, milliseconds) read off the
 * performance counter to a fraction of a millisecond: the counter value at
 * which a tick began. */
static uint64_t clock_counter0;
static uint64_t clock_ticks0;

static void clock_calibrate(void)
{
    uint64_t t = SDL_GetTicks64();
    uint64_t c = SDL_GetPerformanceCounter();
    /* Wait (at most about a millisecond) for the next tick to begin. */
    while (SDL_GetTicks64() == t && SDL_GetPerformanceCounter() - c < SDL_GetPerformanceFrequency() / 200) {}
    clock_counter0 = SDL_GetPerformanceCounter();
    clock_ticks0 = SDL_GetTicks64();
}

static double clock_ms(uint64_t counter)
{
    return (double)clock_ticks0 +
           ((double)counter - (double)clock_counter0) * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

/* Pictures presented, for the pace line at exit. */
static uint64_t presents;

/* The latest picture from the emulation thread, kept on the main thread so
 * that overlay text can be drawn on a copy of it whenever it changes. */
static uint32_t latest[FRAME_WIDTH * FRAME_HEIGHT];
static uint32_t shown[FRAME_WIDTH * FRAME_HEIGHT];

/* The window icon (tools/make_icon.py). */
extern const int window_icon_size;
extern const uint8_t window_icon_rgba[];

/* The usable area (less task bars and panels) of the display the window
 * is on; false when SDL cannot tell. */
static bool usable_area(SDL_Window *window, WindowArea *area)
{
    int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect usable = {};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return false;
    *area = {usable.x, usable.y, usable.w, usable.h};
    return true;
}

/* Sizes the hidden window by first_window_scale for the desktop it is on,
 * then centres it, with its frame, in that desktop's usable area (the
 * size first: SDL centres a window for the size it has at that moment) and
 * gives it its icon. */
static void place_window(SDL_Window *window)
{
    WindowFrame frame = {};
    if (SDL_GetWindowBordersSize(window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0 ||
        frame.top == 0) /* not known before the window is shown (X11) */
        frame = {WINDOW_FRAME_GUESS_TOP, WINDOW_FRAME_GUESS_SIDE, WINDOW_FRAME_GUESS_SIDE, WINDOW_FRAME_GUESS_SIDE};
    WindowArea usable = {};
    bool known = usable_area(window, &usable);
    int scale = first_window_scale(settings.window_scale, usable.w, usable.h, &frame);
    int w = FRAME_WIDTH * scale, h = FRAME_HEIGHT * scale;
    SDL_SetWindowSize(window, w, h);
    if (known) {
        int x = 0, y = 0;
        first_window_centre(&usable, w, h, &frame, &x, &y);
        SDL_SetWindowPosition(window, x, y);
    }

    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom((void *)window_icon_rgba, window_icon_size, window_icon_size,
                                                           32, window_icon_size * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
}

static void open_window(MainThread *m)
{
    int scale = settings.window_scale;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | (settings.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    m->window = SDL_CreateWindow("Quillmarch", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, FRAME_WIDTH * scale,
                                 FRAME_HEIGHT * scale, flags);
    /* The renderer first: SDL may make the window anew for it (for
     * OpenGL), at the place it was created at, so it is placed after. */
    m->renderer = SDL_CreateRenderer(m->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!m->renderer && m->window) /* no accelerated driver (e.g. a virtual display) */
        m->renderer = SDL_CreateRenderer(m->window, -1, SDL_RENDERER_SOFTWARE);
    if (m->window) {
        place_window(m->window);
        SDL_ShowWindow(m->window);
        m->settle_looks = settings.fullscreen ? 0 : 20;
    }
    m->texture = SDL_CreateTexture(m->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, FRAME_WIDTH,
                                   FRAME_HEIGHT);
    SDL_SetTextureScaleMode(m->texture, settings.filter == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    m->window_dirty = true;
    /* A new texture's pixels are undefined: start from the black picture. */
    SDL_UpdateTexture(m->texture, NULL, exchange.picture, FRAME_WIDTH * 4);
}

/* Right after the first window is shown the window manager puts its frame
 * around it (its real size is not known before, and some managers put the
 * frame, not the inside, where the window was asked to go): once the frame
 * is known, the window is centred again with it. Looked at for the first
 * few window events only, so a window the player moved stays where it is. */
static void settle_first_window(MainThread *m)
{
    if (m->settle_looks <= 0)
        return;
    m->settle_looks--;
    WindowFrame frame = {};
    if (SDL_GetWindowBordersSize(m->window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0 ||
        frame.top == 0)
        return; /* no frame told yet (or none at all: then the placement stands) */
    m->settle_looks = 0;
    WindowArea usable = {}, window = {};
    if (!usable_area(m->window, &usable) || (SDL_GetWindowFlags(m->window) & SDL_WINDOW_FULLSCREEN))
        return;
    SDL_GetWindowPosition(m->window, &window.x, &window.y);
    SDL_GetWindowSize(m->window, &window.w, &window.h);
    int x = 0, y = 0;
    first_window_centre(&usable, window.w, window.h, &frame, &x, &y);
    if (x != window.x || y != window.y)
        SDL_SetWindowPosition(m->window, x, y);
}

/* The title shows the volume once it has been changed, and the mute. */
static void show_sound_state(MainThread *m)
{
    char title[96];
    controls_volume_title(title, sizeof title, exchange.volume.load(std::memory_order_relaxed));
    if (m->muted) {
        size_t len = strlen(title);
        snprintf(title + len, sizeof title - len, "  -  muted");
    }
    SDL_SetWindowTitle(m->window, title);
}

static void change_volume(MainThread *m, int32_t step)
{
    int32_t volume = controls_volume_add(exchange.volume.load(std::memory_order_relaxed), step);
    exchange.volume.store(volume, std::memory_order_relaxed);
    show_sound_state(m);
}

/* Draws the latest picture into the window, scaled by the setting into the
 * window's drawable size as it is now. */
static void present(MainThread *m)
{
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m->renderer, &w, &h);
    DisplayRect r = display_picture_rect(w, h, settings.scale);
    SDL_Rect dest = {r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(m->renderer, 0, 0, 0, 255);
    SDL_RenderClear(m->renderer);
    SDL_RenderCopy(m->renderer, m->texture, NULL, &dest);
    SDL_RenderPresent(m->renderer);
    presents++;
    if (m->picture_pending) {
        bool paced = !comforts.paused.load(std::memory_order_relaxed) &&
                     !comforts.fast.load(std::memory_order_relaxed) &&
                     !comforts.rewinding.load(std::memory_order_relaxed);
        latency_presented(&meter, clock_ms(SDL_GetPerformanceCounter()), m->due_serial, m->due_frame, paced);
    }
    m->present_pending = false;
    m->picture_pending = false;
}

/* F12: the newest finished picture, as the board drew it. */
static void take_screenshot(MainThread *m)
{
    static uint32_t picture[FRAME_WIDTH * FRAME_HEIGHT];
    SDL_LockMutex(exchange.mutex);
    memcpy(picture, exchange.picture, sizeof picture);
    uint64_t frame = exchange.picture_frame;
    SDL_UnlockMutex(exchange.mutex);
    char folder[1100], saved[1100], error[1400];
    snprintf(folder, sizeof folder, "%sscreenshots", m->base);
    /* With whole-multiple scaling a second file shows the picture at the
     * window's scale, pixel for pixel as the player sees it. */
    int scale = 1;
    if (settings.scale == DISPLAY_SCALE_INTEGER) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(m->renderer, &w, &h);
        scale = display_picture_rect(w, h, settings.scale).w / FRAME_WIDTH;
    }
    if (screenshot_save(folder, picture, FRAME_WIDTH, FRAME_HEIGHT, scale, saved, sizeof saved, error, sizeof error)) {
        fprintf(stderr, "screenshot: %s (frame %llu)\n", saved, (unsigned long long)frame);
        const char *name = strrchr(saved, PATH_SEPARATOR);
        char text[OVERLAY_MESSAGE_SIZE];
        snprintf(text, sizeof text, "Screenshot saved: %.400s", name ? name + 1 : saved);
        overlay_message(&m->overlay, text, SDL_GetTicks64());
    } else {
        fprintf(stderr, "screenshot failed: %s\n", error);
        overlay_message(&m->overlay, error, SDL_GetTicks64());
    }
    m->window_dirty = true;
}

/* A file dropped on the window: imported as "--setup" would, then the game
 * starts again with it; a refusal is shown and the game goes on. */
static void import_dropped(MainThread *m, const char *path)
{
    char folder[1100], message[2048];
    setup_asset_folder(folder, sizeof folder, m->base);
    /* The import and its box hold up the loop: a stop request meanwhile
     * ends the program at once. */
    stop_signal_set_graceful(false);
    bool imported = setup_import_dropped(folder, path, message, sizeof message);
    if (!imported)
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmarch", message, m->window);
    stop_signal_set_graceful(true);
    if (imported) {
        if (restart_available()) {
            m->restart = true;
            m->quit = true;
        } else {
            overlay_message(&m->overlay, "The new game data is in place: start the game again to play it.",
                            SDL_GetTicks64());
            m->window_dirty = true;
        }
    }
}

/* A key or button event that is one of the game's controls (`bits`, 0 when
 * it is none): a press is latched as a tap, and the event's time kept for
 * the latency of the change it makes. */
static void note_control_event(MainThread *m, Uint32 timestamp, uint32_t bits, bool press)
{
    if (bits == 0)
        return;
    if (press) {
        input_taps_add(&exchange, bits);
        m->tapped = true;
    }
    if (m->control_event_ms < 0 || (double)timestamp < m->control_event_ms)
        m->control_event_ms = (double)timestamp;
}

static void handle_event(MainThread *m, const SDL_Event *event)
{
    if (crash_report_handle_event(event))
        return;
    /* The key list stays until any key is pressed; that key does nothing else. */
    if (event->type == SDL_KEYDOWN && m->overlay.help_shown) {
        overlay_hide_help(&m->overlay);
        m->window_dirty = true;
        return;
    }
    switch (event->type) {
    case SDL_QUIT: m->quit = true; break;
    case SDL_DROPFILE:
        import_dropped(m, event->drop.file);
        SDL_free(event->drop.file);
        break;
    case SDL_DROPTEXT: /* text dragged from elsewhere: nothing to import */ SDL_free(event->drop.file); break;
    case SDL_CONTROLLERDEVICEADDED:
        if (!m->controller)
            m->controller = SDL_GameControllerOpen(event->cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (m->controller &&
            event->cbutton.which == SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(m->controller))) {
            uint32_t bits = input_taps_button(event->cbutton.button, &settings.controls);
            note_control_event(m, event->cbutton.timestamp, bits, event->type == SDL_CONTROLLERBUTTONDOWN);
        }
        break;
    case SDL_CONTROLLERAXISMOTION: note_control_event(m, event->caxis.timestamp, 1, false); break;
    case SDL_KEYUP:
        note_control_event(m, event->key.timestamp, input_taps_key(event->key.keysym.scancode, &settings.controls),
                           false);
        break;
    case SDL_KEYDOWN: {
        ControlsAction action = controls_key_action(event->key.keysym.sym, event->key.repeat, &settings.controls);
        if (comforts_key(&comforts, action))
            break;
        if (!event->key.repeat)
            note_control_event(m, event->key.timestamp, input_taps_key(event->key.keysym.scancode, &settings.controls),
                               true);
        switch (action) {
        case CONTROLS_QUIT: m->quit = true; break;
        case CONTROLS_VOLUME_DOWN: change_volume(m, -CONTROLS_VOLUME_STEP); break;
        case CONTROLS_VOLUME_UP: change_volume(m, CONTROLS_VOLUME_STEP); break;
        case CONTROLS_TOGGLE_MUTE:
            /* The frame callback pauses and empties the device, and
             * refills it before playing again. */
            if (exchange.audio_device != 0) {
                m->muted = !m->muted;
                exchange.muted.store(m->muted, std::memory_order_relaxed);
                show_sound_state(m);
            }
            break;
        case CONTROLS_TOGGLE_FULLSCREEN:
            m->fullscreen = !m->fullscreen;
            if (m->fullscreen)
                window_fit_remember(m->window);
            SDL_SetWindowFullscreen(m->window, m->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            window_fit(m->window);
            m->window_dirty = true;
            break;
        case CONTROLS_SCREENSHOT: take_screenshot(m); break;
        case CONTROLS_RECORD: recorder_toggle(&recorder); break;
        case CONTROLS_HELP: {
            char text[OVERLAY_HELP_SIZE];
            controls_help_text(&settings.controls, text, sizeof text);
            overlay_show_help(&m->overlay, text);
            m->window_dirty = true;
            break;
        }
        default: break; /* none, or the comforts' own (taken above) */
        }
        break;
    }
    case SDL_WINDOWEVENT:
        settle_first_window(m);
        window_fit(m->window);
        m->window_dirty = true; /* shown, exposed, resized, moved: draw again */
        break;
    default: break;
    }
}

static ControllerState read_controller(SDL_GameController *c)
{
    ControllerState s = {};
    if (!c)
        return s;
    s.left_x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    s.left_y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; b++)
        if (SDL_GameControllerGetButton(c, (SDL_GameControllerButton)b))
            s.buttons |= 1u << b;
    return s;
}

/* Puts the newest picture into the texture, with the overlay's text (the
 * comforts' messages among it) drawn on a copy while there is any, and once
 * more when it has gone or changed. True when the texture changed. */
static bool upload_picture(MainThread *m)
{
    uint64_t now = SDL_GetTicks64();
    char text[(int)COMFORTS_MESSAGE_SIZE > (int)RECORDER_MESSAGE_SIZE ? (int)COMFORTS_MESSAGE_SIZE
                                                                      : (int)RECORDER_MESSAGE_SIZE];
    bool message_new = comforts_take_message(&comforts, text, sizeof text);
    if (message_new)
        overlay_message(&m->overlay, text, now);
    if (recorder_take_message(&recorder, text, sizeof text)) {
        overlay_message(&m->overlay, text, now);
        message_new = true;
    }
    bool fresh = exchange.picture_new.load(std::memory_order_relaxed) != 0;
    bool overlay = overlay_visible(&m->overlay, now);
    const char *mark = recorder_mark(&recorder);
    if (fresh) {
        SDL_LockMutex(exchange.mutex);
        memcpy(latest, exchange.picture, sizeof latest);
        exchange.picture_new.store(0, std::memory_order_relaxed);
        m->due = exchange.picture_due;
        m->due_serial = exchange.picture_serial;
        m->due_frame = exchange.picture_frame;
        SDL_UnlockMutex(exchange.mutex);
        m->picture_pending = true;
    } else if (!message_new && !m->window_dirty && overlay == m->overlay_drawn && (mark != NULL) == m->mark_drawn) {
        return false;
    }
    if (overlay || mark) {
        memcpy(shown, latest, sizeof shown);
        overlay_draw(&m->overlay, shown, FRAME_WIDTH, FRAME_HEIGHT, now);
        if (mark) /* top right, in red: a recording runs or is being replayed */
            overlay_text(shown, FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH - 4 - OVERLAY_CELL_WIDTH * (int)strlen(mark), 4,
                         mark, 0xFFFF3030u);
        SDL_UpdateTexture(m->texture, NULL, shown, FRAME_WIDTH * 4);
    } else {
        SDL_UpdateTexture(m->texture, NULL, latest, FRAME_WIDTH * 4);
    }
    m->overlay_drawn = overlay;
    m->mark_drawn = mark != NULL;
    m->present_pending = true;
    return true;
}

/* Stores the input words of this pass; a change of the controls gets the
 * next serial number, and its time goes to the latency meter. */
static void store_inputs(MainThread *m)
{
    const Uint8 *keys = SDL_GetKeyboardState(NULL);
    ControllerState pad = read_controller(m->controller);
    uint16_t word0 = controls_input_word0(keys, &pad, &settings.controls);
    uint16_t word1 = controls_input_word1(keys, &pad, &settings.controls);
    exchange.input0.store(word0, std::memory_order_relaxed);
    exchange.input1.store(word1, std::memory_order_relaxed);
    bool changed = word0 != m->last_word0 || word1 != m->last_word1 || m->tapped;
    m->last_word0 = word0;
    m->last_word1 = word1;
    if (changed) {
        uint32_t serial = exchange.input_serial.load(std::memory_order_relaxed) + 1;
        exchange.input_serial.store(serial, std::memory_order_release);
        double event_ms = m->control_event_ms >= 0 ? m->control_event_ms : clock_ms(SDL_GetPerformanceCounter());
        latency_input(&meter, event_ms, serial);
    }
    m->control_event_ms = -1;
    m->tapped = false;
    comforts_held(&comforts, controls_front_held(keys, CONTROL_FAST_FORWARD, &settings.controls),
                  controls_front_held(keys, CONTROL_REWIND, &settings.controls));
}

static void main_loop(MainThread *m)
{
    const uint64_t rate = SDL_GetPerformanceFrequency();
    const uint64_t soon = rate / 500; /* 2 ms: a picture due this soon is waited for here */
    m->control_event_ms = -1;
    m->last_word0 = m->last_word1 = 0xFFFF;
    while (!m->quit) {
        Uint64 pass_start = SDL_GetPerformanceCounter();

        SDL_Event event;
        while (SDL_PollEvent(&event))
            handle_event(m, &event);
        if (stop_signal_requested())
            m->quit = true; /* SIGTERM or Ctrl+C: ends as Escape does */
        store_inputs(m);
        upload_picture(m);

        /* A new picture waits for its slot, so that pictures reach the
         * screen at even intervals; the passes go on meanwhile, so the
         * controls are read (and their events stamped) every millisecond. */
        bool draw = m->present_pending || m->window_dirty;
        if (draw && m->picture_pending && m->due > SDL_GetPerformanceCounter() + soon)
            draw = false;
        if (draw && display_should_present(m->picture_pending, m->window_dirty || m->present_pending)) {
            if (m->picture_pending && m->due > 0)
                frame_wait_until(m->due, rate);
            present(m);
            m->window_dirty = false;
            continue;
        }

        /* Vertical sync sets the pace when presenting; where the display
         * has none, or nothing was drawn, a pass that took under a
         * millisecond yields instead of spinning a core. */
        if ((SDL_GetPerformanceCounter() - pass_start) * 1000 < rate)
            SDL_Delay(1);
    }
}

/* sync = display: the frames come at the display's refresh rate and their
 * sound is resampled to the board's rate; a display that does not tell its
 * rate keeps the board's pace. */
static void choose_pace(MainThread *m)
{
    if (settings.sync != 1)
        return;
    SDL_DisplayMode mode = {};
    int display = SDL_GetWindowDisplayIndex(m->window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) {
        fprintf(stderr,
                "sync = display: the display does not tell its refresh rate; the board's %.4f Hz sets "
                "the pace\n",
                BOARD_FRAME_HZ);
        return;
    }
    /* SDL rounds the rate to whole hertz; 59 and 29 stand for 59.94 and 29.97. */
    double hz = mode.refresh_rate % 30 == 29 ? (mode.refresh_rate + 1) / 1.001 : (double)mode.refresh_rate;
    exchange.frame_hz = hz;
    exchange.audio_base_ratio = FRAME_RATE_HZ / hz;
    fprintf(stderr, "sync = display: %.3f frames per second, the sound resampled by %.4f\n", hz,
            exchange.audio_base_ratio);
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
    /* The frames feed the sound device: on a busy machine a frame held up
     * behind other programs leaves the queue dry. Where the system allows
     * it, the emulation goes before ordinary programs (and still after the
     * sound device's own thread). */
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    if (netgame.active)
        netgame_run(&netgame, &comforts, &machine);
    else
        comforts_run(&comforts, &machine);
    return 0;
}

/* Controllers SDL does not know by itself are described in SDL's own
 * format in gamecontrollerdb.txt beside the program, when the player put
 * one there. The community's file is well under a megabyte; only an
 * ordinary file up to CONTROLLER_DB_MAX is read (SDL would take minutes
 * over hundreds of megabytes, and wait forever on a pipe). */
enum { CONTROLLER_DB_MAX = 4 * 1024 * 1024 };
static void load_controller_database(const char *base)
{
    char path[1100], why[256];
    snprintf(path, sizeof path, "%sgamecontrollerdb.txt", base);
    char *text;
    size_t size;
    bool absent;
    if (!file_read_limited_utf8(path, CONTROLLER_DB_MAX, &text, &size, &absent, why, sizeof why)) {
        if (!absent)
            fprintf(stderr, "gamecontrollerdb.txt: %s ignored: %s\n", path, why);
        return;
    }
    int added = SDL_GameControllerAddMappingsFromRW(SDL_RWFromConstMem(text, (int)size), 1);
    if (added < 0)
        fprintf(stderr, "gamecontrollerdb.txt: %s\n", SDL_GetError());
    free(text);
}

/* A network game builds the game code only after the handshake, from the
 * learnt entries of both sides (shell/netgame.h). */
static bool build_after_handshake(void *ctx, Machine *m, char *reason, size_t capacity)
{
    (void)ctx;
    (void)m;
    (void)reason;
    (void)capacity;
    return true;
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
    uint64_t ticks = frame_ticks_at_rate(exchange.counter_rate, exchange.frame_hz);
    double skipped = ticks ? (double)exchange.grid_moved.load(std::memory_order_relaxed) / (double)ticks : 0.0;
    uint64_t wakes = exchange.wakes.load(std::memory_order_relaxed);
    double ms = 1000.0 / (double)exchange.counter_rate;
    double wake_mean =
        wakes ? (double)exchange.wake_late_total.load(std::memory_order_relaxed) * ms / (double)wakes : 0.0;
    double wake_max = (double)exchange.wake_late_max.load(std::memory_order_relaxed) * ms;
    uint64_t delays = exchange.delays.load(std::memory_order_relaxed);
    double delay_ms =
        delays ? (double)exchange.delay_total_us.load(std::memory_order_relaxed) / 1000.0 / (double)delays : 0.0;
    char latency_text[400];
    latency_pace_text(&meter, latency_text, sizeof latency_text);
    uint64_t fill_frames = exchange.audio_fill_frames.load(std::memory_order_relaxed);
    double queue_ms = fill_frames ? (double)exchange.audio_fill_total.load(std::memory_order_relaxed) /
                                        (double)fill_frames * 1000.0 / FRAME_AUDIO_RATE
                                  : 0.0;
    fprintf(stderr,
            "frames: %llu in %.3f s (%.3f per second), late %llu, skipped %.1f; "
            "on the slot %.3f ms after it on average, %.3f ms at most; "
            "sound: %llu samples (%.0f per second), ratio %.5f to %.5f, queue ran dry %llu times, "
            "frames dropped %llu (%llu samples), queue %.1f ms on average; "
            "first frame %.3f s after start, having waited %.3f s for the sound device; "
            "presented %llu pictures (%.1f per second); fast-forwarded %llu frames apart from these; "
            "frame delay %.1f ms on average, %llu pictures late for their slot; %s\n",
            (unsigned long long)frames, seconds, seconds > 0 ? (double)frames / seconds : 0.0,
            (unsigned long long)exchange.late_frames.load(std::memory_order_relaxed), skipped, wake_mean, wake_max,
            (unsigned long long)samples, seconds > 0 ? (double)samples / seconds : 0.0,
            exchange.audio_ratio_min.load(std::memory_order_relaxed),
            exchange.audio_ratio_max.load(std::memory_order_relaxed),
            (unsigned long long)exchange.audio_dry.load(std::memory_order_relaxed),
            (unsigned long long)exchange.audio_frames_dropped.load(std::memory_order_relaxed),
            (unsigned long long)exchange.audio_samples_dropped.load(std::memory_order_relaxed), queue_ms,
            (double)(first - started_at) / (double)exchange.counter_rate,
            (double)exchange.audio_warm_up_ticks.load(std::memory_order_relaxed) / (double)exchange.counter_rate,
            (unsigned long long)presents, seconds > 0 ? (double)presents / seconds : 0.0,
            (unsigned long long)comforts.fast_frames.load(std::memory_order_relaxed), delay_ms,
            (unsigned long long)exchange.pictures_late.load(std::memory_order_relaxed), latency_text);
    if (meter.report) {
        char report[300];
        latency_report_text(&meter, report, sizeof report);
        fprintf(stderr, "%s\n", report);
    }
}

int main(int argc, char **argv)
{
    /* SIGTERM and Ctrl+C end the program at any moment, leaving nothing
     * half-written; SDL's own handlers would only queue a quit event that a
     * message box or the setup never reads. */
    stop_signal_install();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    RunOptions run;
    char problem[512];
    if (!run_options_take(&argc, argv, &run, problem, sizeof problem)) {
        fprintf(stderr, "%s\n%s", problem, setup_usage_text);
        return 2;
    }
    meter.report = run.latency_report;
    int refused = setup_arguments_exit_code(argc, argv);
    if (refused >= 0)
        return refused;
    started_at = SDL_GetPerformanceCounter();
    const char *drivers = display_drivers_to_try(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"),
                                                 getenv("XDG_RUNTIME_DIR"), getenv("SDL_VIDEODRIVER"));
    if (drivers)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    /* SDL falls back on drivers that show nothing when there is no
     * screen; unless asked for by name, the game would run unseen. */
    if (display_missing(SDL_GetCurrentVideoDriver(), getenv("SDL_VIDEODRIVER"))) {
        fprintf(stderr,
                "no display: the game needs a screen to show its window on (SDL found only its "
                "\"%s\" video driver)\n",
                SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "no");
        SDL_Quit();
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
    load_controller_database(base);
    SetupPlaces places = {data_folder, base, settings.rom, have_demo ? demo_zip : NULL};
    if (!netgame_wanted(argc, argv, &netgame)) {
        if (!prepare_game(&machine, &places, argc, argv))
            return 1;
        game_start(&machine);
        machine.dip_switches = settings_dip_value(&settings);
        machine.on_frame = shell_frame;
    } else {
        static char asset_folder[SETUP_PATH_SIZE];
        setup_asset_folder(asset_folder, sizeof asset_folder, data_folder);
        SetupHooks hooks = setup_desktop_hooks;
        hooks.build = build_after_handshake;
        if (!setup_prepare(&machine, &places, argc, argv, &hooks))
            return 1;
        char why[NET_GAME_ERROR_SIZE];
        if (!netgame_open(&netgame, &machine, asset_folder, data_folder, settings_dip_value(&settings), why,
                          sizeof why)) {
            fprintf(stderr, "network game: %s\n", why);
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmarch", why, NULL);
            SDL_Quit();
            return 1;
        }
    }
    comforts_init(&comforts, data_folder);
    comforts.run_ahead.store(settings.run_ahead, std::memory_order_relaxed);
    recorder_init(&recorder, data_folder, run.record);
    if (run.play) {
        char why[RECORDING_ERROR_SIZE + GAME_ERROR_SIZE];
        if (!recorder_prepare_play(&recorder, &machine, run.play, why, sizeof why)) {
            fprintf(stderr, "replay refused: %s\n", why);
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmarch", why, NULL);
            SDL_Quit();
            return 1;
        }
    }

    exchange.volume.store(settings.volume, std::memory_order_relaxed);
    exchange.counter_rate = SDL_GetPerformanceFrequency();
    exchange.frame_delay_ms = settings.frame_delay;
    clock_calibrate();
    exchange.mutex = SDL_CreateMutex();
    exchange.audio_device = frame_open_audio();

    MainThread m = {};
    m.base = data_folder;
    open_window(&m);
    choose_pace(&m);
    SDL_Thread *emu = SDL_CreateThread(emu_thread_main, "emu", NULL);
    if (!emu) {
        fprintf(stderr, "SDL_CreateThread: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    m.fullscreen = settings.fullscreen != 0;
    stop_signal_set_graceful(true);
    main_loop(&m);
    /* The emulation thread queues sound and reads the runtime's learnt
     * entries: it ends its frame before either goes away. */
    comforts_stop(&comforts);
    SDL_WaitThread(emu, NULL);
    recorder_finish(&recorder, &machine);

    settings.volume = exchange.volume.load(std::memory_order_relaxed);
    settings.fullscreen = m.fullscreen;
    settings_save(&settings, settings_path);
    game_keep_learnt();
    report_frames();
    SDL_Quit();
    if (m.restart && !restart_program(argv))
        fprintf(stderr, "restart failed: %s; start the game again to play the imported set\n", strerror(errno));
    SDL_free(base_path);
    exit(0);
}
