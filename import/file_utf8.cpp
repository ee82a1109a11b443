#include "import/file_utf8.h"

#ifdef _WIN32
#include <windows.h>
#include <stdlib.h>

/* Converts UTF-8 text to a newly allocated UTF-16 string; NULL when the text
 * is not valid UTF-8 or memory runs out. The caller frees it. */
static wchar_t *widen(const char *text)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    if (n <= 0)
        return NULL;
    wchar_t *wide = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (!wide)
        return NULL;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n) != n) {
        free(wide);
        return NULL;
    }
    return wide;
}

FILE *fopen_utf8(const char *path, const char *mode)
{
    wchar_t *wpath = widen(path);
    wchar_t *wmode = widen(mode);
    FILE *f = (wpath && wmode) ? _wfopen(wpath, wmode) : NULL;
    free(wpath);
    free(wmode);
    return f;
}

bool mkdir_utf8(const char *path)
{
    wchar_t *wpath = widen(path);
    if (!wpath)
        return false;
    bool ok = CreateDirectoryW(wpath, NULL);
    if (!ok && GetLastError() == ERROR_ALREADY_EXISTS) {
        /* An existing folder counts as success; an existing file does not. */
        DWORD attributes = GetFileAttributesW(wpath);
        ok = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    free(wpath);
    return ok;
}

bool rename_utf8(const char *from, const char *to)
{
    wchar_t *wfrom = widen(from);
    wchar_t *wto = widen(to);
    bool ok = wfrom && wto && MoveFileExW(wfrom, wto, MOVEFILE_REPLACE_EXISTING);
    free(wfrom);
    free(wto);
    return ok;
}

#else
#include <errno.h>
#include <sys/stat.h>

FILE *fopen_utf8(const char *path, const char *mode)
{
    return fopen(path, mode);
}

bool mkdir_utf8(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return true;
    /* An existing folder counts as success; an existing file does not. */
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool rename_utf8(const char *from, const char *to)
{
    return rename(from, to) == 0;
}
#endif
