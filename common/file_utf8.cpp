#include "common/file_utf8.h"

#include <errno.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

/* Converts UTF-8 text to a newly allocated UTF-16 string; NULL when the text
 * is not valid UTF-8 or memory runs out. The caller frees it. */
static wchar_t *widen(const char *text)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    if (n <= 0) {
        errno = EINVAL;
        return NULL;
    }
    wchar_t *wide = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (!wide) {
        errno = ENOMEM;
        return NULL;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n) != n) {
        free(wide);
        errno = EINVAL;
        return NULL;
    }
    return wide;
}

/* The Win32 error of the last call as an errno value, for strerror. */
static void set_errno_from_win32(void)
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: errno = EINVAL; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    default: errno = EIO; break;
    }
}

bool args_utf8(int *argc, char ***argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return false;
    /* One block: the pointers, then the texts. */
    size_t bytes = (size_t)(count + 1) * sizeof(char *);
    for (int i = 0; i < count; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
        if (n <= 0) {
            LocalFree(wide);
            return false;
        }
        bytes += (size_t)n;
    }
    char **out = (char **)malloc(bytes);
    if (!out) {
        LocalFree(wide);
        return false;
    }
    char *text = (char *)(out + count + 1);
    char *end = (char *)out + bytes;
    for (int i = 0; i < count; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, (int)(end - text), NULL, NULL);
        out[i] = text;
        text += n;
    }
    out[count] = NULL;
    LocalFree(wide);
    *argc = count;
    *argv = out;
    return true;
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
    bool ok = CreateDirectoryW(wpath, NULL) != 0;
    if (!ok) {
        DWORD err = GetLastError();
        DWORD attributes = GetFileAttributesW(wpath);
        ok = err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
             (attributes & FILE_ATTRIBUTE_DIRECTORY);
        SetLastError(err);
        if (!ok)
            set_errno_from_win32();
    }
    free(wpath);
    return ok;
}

bool rename_utf8(const char *from, const char *to)
{
    wchar_t *wfrom = widen(from);
    wchar_t *wto = widen(to);
    bool ok = wfrom && wto && MoveFileExW(wfrom, wto, MOVEFILE_REPLACE_EXISTING);
    if (!ok && wfrom && wto)
        set_errno_from_win32();
    free(wfrom);
    free(wto);
    return ok;
}

bool remove_utf8(const char *path)
{
    wchar_t *wpath = widen(path);
    bool ok = wpath && _wremove(wpath) == 0;
    free(wpath);
    return ok;
}

bool rmdir_utf8(const char *path)
{
    wchar_t *wpath = widen(path);
    bool ok = wpath && _wrmdir(wpath) == 0;
    free(wpath);
    return ok;
}

static FileKind kind_of(unsigned short mode)
{
    if ((mode & _S_IFMT) == _S_IFREG)
        return FILE_KIND_REGULAR;
    if ((mode & _S_IFMT) == _S_IFDIR)
        return FILE_KIND_FOLDER;
    if ((mode & _S_IFMT) == _S_IFIFO)
        return FILE_KIND_PIPE;
    if ((mode & _S_IFMT) == _S_IFCHR)
        return FILE_KIND_DEVICE;
    return FILE_KIND_OTHER;
}

/* Windows names a file by its volume's serial number and its file index. */
static bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    wchar_t *wpath = widen(path);
    if (!wpath)
        return false;
    HANDLE h = CreateFileW(wpath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    free(wpath);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool file_same_utf8(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_identity(a, &ia) && file_identity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

FileKind file_kind_utf8(const char *path)
{
    wchar_t *wpath = widen(path);
    if (!wpath)
        return FILE_KIND_NONE;
    struct _stat64 st;
    FileKind kind = _wstat64(wpath, &st) == 0 ? kind_of(st.st_mode) : FILE_KIND_NONE;
    free(wpath);
    return kind;
}

bool dangling_link_utf8(const char *path, char *target, size_t capacity)
{
    /* Links on Windows need rights few players have; a broken one shows up
     * as the ordinary failure of whatever is done with it. */
    (void)path;
    if (capacity)
        target[0] = '\0';
    return false;
}

FILE *fopen_regular_utf8(const char *path, FileKind *kind, uint64_t *size)
{
    *size = 0;
    *kind = file_kind_utf8(path);
    if (*kind != FILE_KIND_REGULAR)
        return NULL;
    FILE *f = fopen_utf8(path, "rb");
    if (!f)
        return NULL;
    /* Device names such as "CON" pass as files to _wstat64; the handle knows. */
    struct _stat64 st;
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    if (GetFileType(h) != FILE_TYPE_DISK || _fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        *kind = GetFileType(h) == FILE_TYPE_PIPE ? FILE_KIND_PIPE : FILE_KIND_DEVICE;
        fclose(f);
        return NULL;
    }
    *size = (uint64_t)st.st_size;
    return f;
}

bool file_seek(FILE *f, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    return _fseeki64(f, (__int64)offset, SEEK_SET) == 0;
}

bool file_sync(FILE *f)
{
    return fflush(f) == 0 && _commit(_fileno(f)) == 0;
}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

bool args_utf8(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    return true;
}

FILE *fopen_utf8(const char *path, const char *mode)
{
    return fopen(path, mode);
}

bool mkdir_utf8(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return true;
    /* An existing folder counts as success; an existing file does not. */
    int err = errno;
    struct stat st;
    if (err == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    errno = err;
    return false;
}

bool rename_utf8(const char *from, const char *to)
{
    return rename(from, to) == 0;
}

bool remove_utf8(const char *path)
{
    return unlink(path) == 0;
}

bool rmdir_utf8(const char *path)
{
    return rmdir(path) == 0;
}

static FileKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return FILE_KIND_REGULAR;
    if (S_ISDIR(mode))
        return FILE_KIND_FOLDER;
    if (S_ISFIFO(mode))
        return FILE_KIND_PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FILE_KIND_DEVICE;
    return FILE_KIND_OTHER;
}

FileKind file_kind_utf8(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? kind_of(st.st_mode) : FILE_KIND_NONE;
}

bool file_same_utf8(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool dangling_link_utf8(const char *path, char *target, size_t capacity)
{
    if (capacity)
        target[0] = '\0';
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode) || stat(path, &st) == 0)
        return false;
    if (capacity) {
        ssize_t n = readlink(path, target, capacity - 1);
        target[n > 0 ? n : 0] = '\0';
    }
    return true;
}

FILE *fopen_regular_utf8(const char *path, FileKind *kind, uint64_t *size)
{
    *size = 0;
    *kind = file_kind_utf8(path);
    if (*kind != FILE_KIND_REGULAR)
        return NULL;
    /* The path may change between the look and the open: open without
     * blocking (a pipe put there meanwhile would otherwise wait for a
     * writer) and look again at what was opened. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        *kind = fstat(fd, &st) == 0 ? kind_of(st.st_mode) : FILE_KIND_NONE;
        close(fd);
        errno = err;
        return NULL;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return NULL;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
        return NULL;
    }
    *size = (uint64_t)st.st_size;
    return f;
}

bool file_seek(FILE *f, uint64_t offset)
{
    static_assert(sizeof(off_t) == 8, "64-bit file positions");
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

bool file_sync(FILE *f)
{
    return fflush(f) == 0 && fsync(fileno(f)) == 0;
}
#endif

bool path_join(char *out, size_t capacity, const char *folder, const char *name)
{
    if (capacity == 0)
        return false;
    size_t used = 0;
    bool fits = true;
    auto put = [&](char c) {
        if (used + 1 < capacity)
            out[used++] = c;
        else
            fits = false;
    };
    for (const char *p = folder; *p; p++)
        put(*p);
    if (used > 0 && out[used - 1] != '/' && out[used - 1] != '\\')
        put(PATH_SEPARATOR);
    for (const char *p = name; *p; p++)
        put(*p == '/' ? PATH_SEPARATOR : *p);
    out[used] = '\0';
    return fits;
}

bool file_replace_utf8(const char *path, const void *data, size_t size)
{
    char tmp[1100];
    int n = snprintf(tmp, sizeof tmp, "%s.tmp", path);
    if (n < 0 || (size_t)n >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return false;
    }
    FILE *f = fopen_utf8(tmp, "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    int err = errno;
    ok = fclose(f) == 0 && ok;
    if (ok && rename_utf8(tmp, path))
        return true;
    if (!ok && err)
        errno = err;
    err = errno;
    remove_utf8(tmp);
    errno = err;
    return false;
}
