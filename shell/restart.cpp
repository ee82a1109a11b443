#include "shell/restart.h"

#include <errno.h>

#ifndef _WIN32
#include <unistd.h>
#endif

bool restart_available(void)
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

bool restart_program(char **argv)
{
#ifdef _WIN32
    (void)argv;
    errno = ENOSYS;
    return false;
#else
    char *fresh[2] = {argv[0], nullptr};
    /* The program's own file, wherever argv[0] points (a relative path, or
     * a name found on PATH). */
    execv("/proc/self/exe", fresh);
    execvp(argv[0], fresh);
    return false;
#endif
}
