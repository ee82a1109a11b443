#include "common/stop_signal.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>

#include "common/file_utf8.h"

static std::atomic<bool> graceful{false};
static std::atomic<bool> requested{false};

void stop_signal_set_graceful(bool on)
{
    graceful.store(on);
}

bool stop_signal_requested(void)
{
    return requested.load();
}

#ifdef _WIN32
#include <windows.h>

static const char *event_name(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "console closed";
    default: return "system shutdown";
    }
}

/* Runs on a thread of its own that the system starts for each event. */
static BOOL WINAPI on_console_event(DWORD type)
{
    static std::atomic<int> seen{0};
    bool again = seen.fetch_add(1) > 0;
    if (graceful.load() && !again) {
        fprintf(stderr, "stop: %s, the game ends\n", event_name(type));
        requested.store(true);
        /* The main loop ends the process; the system gives a closed
         * console about five seconds. */
        for (int waited = 0; waited < STOP_GRACE_MS; waited += 50)
            Sleep(50);
    } else {
        fprintf(stderr, "stop: %s, ended at once\n", event_name(type));
    }
    file_out_stop_all();
    fflush(stderr);
    ExitProcess(0xC000013Au); /* STATUS_CONTROL_C_EXIT, as the default handler ends it */
    return TRUE;
}

bool stop_signal_install(void)
{
    return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

/* The handler's one job: wake the watcher. */
static int wake[2] = {-1, -1};

static void on_signal(int sig)
{
    int saved = errno;
    unsigned char byte = (unsigned char)sig;
    ssize_t n = write(wake[1], &byte, 1);
    (void)n;
    errno = saved;
}

/* Ends every process this one started and has not waited for: a file
 * picker, or SDL's message box, which runs in a forked copy of this process
 * (whose signal handler would only write to a pipe nobody reads). */
static void end_children(void)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    pid_t self = getpid();
    struct dirent *e;
    while ((e = readdir(proc)) != NULL) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        char path[300], stat[512];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        /* "pid (name) state ppid ...": the name may hold anything, so the
         * fields are counted from its closing parenthesis. */
        const char *close_paren = strrchr(stat, ')');
        char state;
        int parent;
        if (close_paren && sscanf(close_paren + 1, " %c %d", &state, &parent) == 2 && parent == (int)self)
            kill((pid_t)atoi(e->d_name), SIGKILL);
    }
    closedir(proc);
}

[[noreturn]] static void end_now(int sig)
{
    file_out_stop_all();
    end_children();
    fflush(stderr);
    /* Ended by the signal itself, as without a handler. */
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
    kill(getpid(), sig);
    for (;;)
        pause();
}

/* Waits for a byte from the handler, or until `ms` have passed (-1:
 * forever); the signal's number, or 0 on time-out. */
static int wait_for_signal(int ms)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long spent = (long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= ms)
                return 0;
            left = (int)(ms - spent);
        }
        fd_set in;
        FD_ZERO(&in);
        FD_SET(wake[0], &in);
        struct timeval tv = {left / 1000, (left % 1000) * 1000};
        int ready = select(wake[0] + 1, &in, NULL, NULL, left < 0 ? NULL : &tv);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        unsigned char byte;
        if (read(wake[0], &byte, 1) == 1)
            return byte;
    }
}

static void *watch(void *unused)
{
    (void)unused;
    int sig = wait_for_signal(-1);
    const char *name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    if (graceful.load()) {
        fprintf(stderr, "stop: %s, the game ends\n", name);
        requested.store(true);
        int again = wait_for_signal(STOP_GRACE_MS);
        fprintf(stderr, "stop: %s, ended at once\n",
                again ? (again == SIGINT ? "SIGINT" : "SIGTERM") : "no end in time");
        end_now(again ? again : sig);
    }
    fprintf(stderr, "stop: %s, ended at once\n", name);
    end_now(sig);
}

bool stop_signal_install(void)
{
    if (pipe(wake) != 0)
        return false;
    for (int fd : wake)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(wake[1], F_SETFL, fcntl(wake[1], F_GETFL) | O_NONBLOCK);
    /* The watcher takes no signals itself: they go to the other threads,
     * whose interrupted calls carry on (SA_RESTART). */
    sigset_t all, before;
    sigemptyset(&all);
    sigaddset(&all, SIGTERM);
    sigaddset(&all, SIGINT);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_t thread;
    bool started = pthread_create(&thread, NULL, watch, NULL) == 0;
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    if (!started)
        return false;
    pthread_detach(thread);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    return true;
}
#endif
