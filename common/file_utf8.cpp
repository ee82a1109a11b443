/*
 * Gives the rest of the program UTF-8 path operations on both platforms: on Windows each path is
 * widened to UTF-16 and Win32 errors are mapped to errno, while on POSIX paths pass through as
 * bytes. On top of these sits a replace-by-temporary writer: file_out_open sends devices and pipes
 * straight through and sends everything else to path.tmp, file_out_finish closes it and renames it
 * over the target, and file_out_abandon deletes it. A lock-guarded list records every open
 * temporary so that file_out_stop_all can delete them and refuse later writes. A bounded reader
 * loads a whole regular file, refusing one over a size limit or one that grows while it is read.
 */
#include "common/file_utf8.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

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
    // Length -1 marks the input as NUL-terminated, so the count includes the terminator;
    // MB_ERR_INVALID_CHARS makes a bad UTF-8 sequence return 0, which is reported as EINVAL.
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
    // The second call must fill exactly the n characters counted; any other result frees the
    // buffer and reports EINVAL.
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
    // Every path through the switch sets errno, and unlisted codes become EIO, so strerror always
    // has something to describe.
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
    // The process's own command line is split again rather than using the narrow argv the runtime
    // built; on any failure *argc and *argv are left untouched.
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return false;
    /* One block: the pointers, then the texts. */
    size_t bytes = (size_t)(count + 1) * sizeof(char *);
    // First pass: add each argument's UTF-8 size, terminator included, to the count+1 pointer
    // slots, so one malloc holds everything and a single free releases it.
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
    // The texts start right after the pointer array, whose extra last slot holds the closing NULL.
    char *text = (char *)(out + count + 1);
    char *end = (char *)out + bytes;
    for (int i = 0; i < count; i++) {
        // The room still left is passed as the output size; n includes the NUL, so the next text
        // starts just after it.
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
    // If either string fails to widen, no open is tried and errno keeps the value widen set;
    // free(NULL) does nothing, so both frees run unconditionally.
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
    // A failure with ERROR_ALREADY_EXISTS still counts as success when the entry there is a
    // folder, as in the POSIX branch.
    bool ok = CreateDirectoryW(wpath, NULL) != 0;
    if (!ok) {
        DWORD err = GetLastError();
        DWORD attributes = GetFileAttributesW(wpath);
        ok = err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
             (attributes & FILE_ATTRIBUTE_DIRECTORY);
        // GetFileAttributesW can overwrite the last error; restoring err makes errno describe the
        // CreateDirectoryW failure.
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
    // MOVEFILE_REPLACE_EXISTING lets an existing target be replaced, as POSIX rename does; errno
    // is mapped only when both names widened, because widen already set it otherwise.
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
    // _wremove sets errno itself, so no Win32 mapping is needed here or in rmdir_utf8.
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
    // Only the file-type bits of the mode are compared; anything not listed here becomes
    // FILE_KIND_OTHER.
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

FileKind file_kind_utf8(const char *path)
{
    wchar_t *wpath = widen(path);
    if (!wpath)
        return FILE_KIND_NONE;
    struct _stat64 st;
    // Any stat failure, a missing path included, gives FILE_KIND_NONE; callers look at errno to
    // tell the cases apart.
    FileKind kind = _wstat64(wpath, &st) == 0 ? kind_of(st.st_mode) : FILE_KIND_NONE;
    free(wpath);
    return kind;
}

bool dangling_link_utf8(const char *path, char *target, size_t capacity)
{
    /* Links on Windows need rights few players have; a broken one shows up
     * as the ordinary failure of whatever is done with it. */
    (void)path;
    // The buffer is emptied whenever it has room, so a caller can print it even after a false
    // result.
    if (capacity)
        target[0] = '\0';
    return false;
}

FILE *fopen_regular_utf8(const char *path, FileKind *kind, uint64_t *size)
{
    *size = 0;
    *kind = file_kind_utf8(path);
    // Only a path that stats as a regular file is opened; otherwise *kind says what was found and
    // *size stays 0.
    if (*kind != FILE_KIND_REGULAR)
        return NULL;
    FILE *f = fopen_utf8(path, "rb");
    if (!f)
        return NULL;
    /* Device names such as "CON" pass as files to _wstat64; the handle knows. */
    struct _stat64 st;
    // The handle's type tells disk files from pipes and console devices; anything that is not a
    // disk file is closed and reported as a pipe or a device.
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
    // Offsets above INT64_MAX cannot be given as the signed position _fseeki64 takes, so they fail
    // with EINVAL rather than turning negative.
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    return _fseeki64(f, (__int64)offset, SEEK_SET) == 0;
}

bool file_sync(FILE *f)
{
    // fflush hands the stdio buffer to the system, then _commit asks for the file to be written to
    // disk; the && skips _commit after a failed flush.
    return fflush(f) == 0 && _commit(_fileno(f)) == 0;
}

/* What stands at a path, for the rule of the files we write. */
static FileKind out_kind(const char *path, bool *block, bool *link)
{
    *block = false;
    *link = false; /* links need rights few players have; not followed specially */
    // This branch reports no block devices and no links, so file_out_open judges the path by its
    // stat kind alone.
    return file_kind_utf8(path);
}

static bool out_resolve_link(const char *path, char *resolved, size_t capacity)
{
    // With no resolving, the path is its own target; the result is false only when the path does
    // not fit in resolved.
    return snprintf(resolved, capacity, "%s", path) < (int)capacity;
}

static FILE *out_open_in_place(const char *path, bool text, bool append)
{
    (void)append;
    // On this branch a stream path is opened with truncation, in text or binary mode.
    return fopen_utf8(path, text ? "w" : "wb");
}

/* Creates the temporary file afresh: whatever had its name goes first. */
static FILE *out_open_fresh(const char *tmp, bool text)
{
    wchar_t *wtmp = widen(tmp);
    if (!wtmp)
        return NULL;
    // A failure to remove is ignored, because the "w" open truncates whatever is still there.
    _wremove(wtmp);
    FILE *f = _wfopen(wtmp, text ? L"w" : L"wb");
    free(wtmp);
    return f;
}

// Guards out_list and out_stopped across threads; SRWLOCK_INIT makes it usable without any setup
// call.
static SRWLOCK out_lock = SRWLOCK_INIT;
static void out_list_lock(void)
{
    AcquireSRWLockExclusive(&out_lock);
}
static void out_list_unlock(void)
{
    ReleaseSRWLockExclusive(&out_lock);
}

/* The volume and index of an existing file; false when it cannot be opened. */
static bool file_identity(const wchar_t *path, BY_HANDLE_FILE_INFORMATION *info)
{
    // Access 0 with every share mode opens the entry for its metadata alone, even while others
    // hold it; FILE_FLAG_BACKUP_SEMANTICS lets folders open too.
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool file_same_utf8(const char *a, const char *b)
{
    wchar_t *wa = widen(a);
    wchar_t *wb = widen(b);
    bool same = false;
    if (wa && wb) {
        BY_HANDLE_FILE_INFORMATION ia, ib;
        bool ea = file_identity(wa, &ia), eb = file_identity(wb, &ib);
        if (ea && eb) {
            // When both exist, the volume serial together with the 64-bit file index identifies
            // one file, whatever names lead to it.
            same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
                   ia.nFileIndexLow == ib.nFileIndexLow;
        } else if (!ea && !eb) {
            // When neither exists, the full paths are compared ignoring case; one present and one
            // missing is never the same, and a full path of 4096 or more characters counts as
            // different.
            wchar_t fa[4096], fb[4096];
            DWORD na = GetFullPathNameW(wa, 4096, fa, NULL), nb = GetFullPathNameW(wb, 4096, fb, NULL);
            same = na > 0 && na < 4096 && nb > 0 && nb < 4096 && _wcsicmp(fa, fb) == 0;
        }
    }
    free(wa);
    free(wb);
    return same;
}
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <pthread.h>

#include <string>

// On POSIX argv is left as the runtime passed it, and the call always succeeds.
bool args_utf8(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    return true;
}

FILE *fopen_utf8(const char *path, const char *mode)
{
    // Paths are used as bytes, with no conversion.
    return fopen(path, mode);
}

bool mkdir_utf8(const char *path)
{
    // The process umask reduces the 0777 permissions.
    if (mkdir(path, 0777) == 0)
        return true;
    /* An existing folder counts as success; an existing file does not. */
    int err = errno;
    struct stat st;
    // stat can overwrite errno, so the saved value is restored, and callers see EEXIST when a
    // non-folder is in the way.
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
    // unlink removes only non-folders; folders go through rmdir_utf8.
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
    // Block devices count as devices here; out_kind checks for them on its own, so file_out_open
    // can refuse them.
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FILE_KIND_DEVICE;
    return FILE_KIND_OTHER;
}

FileKind file_kind_utf8(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? kind_of(st.st_mode) : FILE_KIND_NONE;
}

bool dangling_link_utf8(const char *path, char *target, size_t capacity)
{
    if (capacity)
        target[0] = '\0';
    struct stat st;
    // A dangling link is one that lstat sees as a link but stat cannot follow; every other case
    // returns false with the target emptied.
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode) || stat(path, &st) == 0)
        return false;
    if (capacity) {
        // readlink adds no terminator, so at most capacity-1 bytes are read and a NUL placed after
        // them; a failed readlink (-1) leaves an empty string.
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
    // The open descriptor is checked again; if it is not a regular file, *kind is worked out from
    // it and errno restored, so the caller learns what took the file's place.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        *kind = fstat(fd, &st) == 0 ? kind_of(st.st_mode) : FILE_KIND_NONE;
        close(fd);
        errno = err;
        return NULL;
    }
    // Once the descriptor is known to be a regular file, blocking mode is turned back on before
    // stdio takes it; if that fails, the descriptor is closed.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return NULL;
    }
    // On success the FILE owns fd; on failure fd is closed here and errno kept.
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
    // fseeko takes an off_t, so a 32-bit off_t stops the build rather than cutting offsets short.
    static_assert(sizeof(off_t) == 8, "64-bit file positions");
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
}

bool file_sync(FILE *f)
{
    // fsync pushes the system's copy of the file to storage after fflush has emptied the stdio
    // buffer.
    return fflush(f) == 0 && fsync(fileno(f)) == 0;
}

static FileKind out_kind(const char *path, bool *block, bool *link)
{
    // lstat looks at the link itself and stat at what it leads to; the two calls share st, and
    // each result is read right after its call.
    struct stat st;
    *link = lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    *block = stat(path, &st) == 0 && S_ISBLK(st.st_mode);
    return file_kind_utf8(path);
}

/* The file a link finally names, as an absolute path. */
static bool out_resolve_link(const char *path, char *resolved, size_t capacity)
{
    // With a NULL buffer, realpath allocates the absolute path with every link followed; it is
    // freed once copied.
    char *full = realpath(path, NULL);
    if (!full)
        return false;
    bool ok = snprintf(resolved, capacity, "%s", full) < (int)capacity;
    free(full);
    if (!ok)
        errno = ENAMETOOLONG;
    return ok;
}

/* A device or pipe (or, through /proc, a file another program gave us as
 * a stream) opened as it is. A pipe with no reader waits for one, as the
 * shell's own redirection does. */
static FILE *out_open_in_place(const char *path, bool text, bool append)
{
    // O_APPEND is used only for a link into /proc or /dev; devices and pipes are opened write-only
    // with no truncation.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0));
    if (fd < 0)
        return NULL;
    struct stat st;
    // Only character devices, pipes and, when appending, a regular file behind such a link are
    // written in place; anything else is closed with EINVAL.
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || (append && S_ISREG(st.st_mode)))) {
        close(fd);
        errno = EINVAL;
        return NULL;
    }
    FILE *f = fdopen(fd, text ? "w" : "wb");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

/* Creates the temporary file afresh: a stale one, or a link or pipe put in
 * its place, is removed first and never written through. */
static FILE *out_open_fresh(const char *tmp, bool text)
{
    struct stat st;
    // lstat does not follow links, so anything at the temporary name other than a folder, a link
    // included, is unlinked.
    if (lstat(tmp, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(tmp);
    // O_EXCL with O_NOFOLLOW fails if something appears at the name between the unlink and the
    // open, so no existing file or link is ever written through.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return NULL;
    FILE *f = fdopen(fd, text ? "w" : "wb");
    if (!f) {
        int err = errno;
        close(fd);
        // A temporary that stdio could not wrap is unlinked, so no empty file stays behind.
        unlink(tmp);
        errno = err;
    }
    return f;
}

static pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;
static void out_list_lock(void)
{
    pthread_mutex_lock(&out_lock);
}
static void out_list_unlock(void)
{
    pthread_mutex_unlock(&out_lock);
}

bool file_same_utf8(const char *a, const char *b)
{
    struct stat sa, sb;
    // If either path exists, both must exist and share device and inode; a pair with one missing
    // is never the same file.
    bool ea = stat(a, &sa) == 0, eb = stat(b, &sb) == 0;
    if (ea || eb)
        return ea && eb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    /* Neither is there yet: the same name in the same folder. */
    std::string paths[2] = {a, b};
    // For two missing paths, each folder part is resolved and the last name appended, so two
    // spellings of one folder compare equal; a folder that cannot be resolved gives false.
    for (std::string &p : paths) {
        size_t cut = p.find_last_of('/');
        // A name with no slash belongs to "." and a name like "/x" to "/", so realpath always gets
        // a folder.
        std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
        std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
        char *full = realpath(folder.c_str(), NULL);
        if (!full)
            return false;
        p = std::string(full) + "/" + name;
        free(full);
    }
    return paths[0] == paths[1];
}
#endif

// Copies folder, then a separator unless folder is empty or already ends in one, then name with
// its forward slashes turned into PATH_SEPARATOR; the output is always terminated, and false means
// it was cut short.
bool path_join(char *out, size_t capacity, const char *folder, const char *name)
{
    if (capacity == 0)
        return false;
    size_t used = 0;
    bool fits = true;
    // put keeps one byte for the NUL: with capacity 4, folder "ab" and name "c" give "ab" plus the
    // separator, "c" does not fit, and fits turns false.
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

const char *file_kind_name(FileKind kind)
{
    // The phrases read after "is", as in "x is a folder, not a file"; the last return catches
    // values outside the enum.
    switch (kind) {
    case FILE_KIND_NONE: return "nothing";
    case FILE_KIND_REGULAR: return "a file";
    case FILE_KIND_FOLDER: return "a folder";
    case FILE_KIND_PIPE: return "a named pipe";
    case FILE_KIND_DEVICE: return "a device";
    case FILE_KIND_OTHER: return "a socket or other special file";
    }
    return "something else";
}

/* The temporary files being written, for file_out_stop_all. */
enum { OUT_LIST_SIZE = 32 };
// Each non-empty slot holds the path of a temporary open for writing, and an empty string marks a
// free slot; the slots are touched only with the out lock held.
static char out_list[OUT_LIST_SIZE][FILE_OUT_PATH_SIZE];
// Set by file_out_stop_all and never cleared; after that no temporary is created or renamed.
static bool out_stopped;

static void out_list_add(const char *tmp)
{
    // The search starts at the front, so a freed slot is reused by the next temporary.
    for (int i = 0; i < OUT_LIST_SIZE; i++)
        if (!out_list[i][0]) {
            snprintf(out_list[i], sizeof out_list[i], "%s", tmp);
            return;
        }
}

static void out_list_drop(const char *tmp)
{
    // Only the first slot with a matching name is cleared.
    for (int i = 0; i < OUT_LIST_SIZE; i++)
        if (strcmp(out_list[i], tmp) == 0) {
            out_list[i][0] = '\0';
            return;
        }
}

// Under the lock, marks writing as stopped and deletes every recorded temporary, so no open or
// finish can add or rename one partway through.
void file_out_stop_all(void)
{
    out_list_lock();
    out_stopped = true;
    for (int i = 0; i < OUT_LIST_SIZE; i++)
        if (out_list[i][0]) {
            remove_utf8(out_list[i]);
            out_list[i][0] = '\0';
        }
    /* The lock stays taken: whoever writes next waits for the end. */
}

// Fills why, when it has room, from fmt with path and detail as its two %s arguments, and always
// returns false so callers can return it directly; formats that need only one string end with a %s
// for the empty default detail.
static bool out_say(char *why, size_t capacity, const char *fmt, const char *path, const char *detail = "")
{
    if (capacity)
        snprintf(why, capacity, fmt, path, detail);
    return false;
}

// Refuses folders, special files and block devices, opens devices and pipes in place when
// FILE_OUT_STREAMS allows it, and sends everything else to path.tmp, which file_out_finish renames
// over the final path.
bool file_out_open(FileOut *out, const char *path, unsigned flags, char *why, size_t capacity)
{
    memset(out, 0, sizeof *out);
    out->flags = flags;
    bool text = (flags & FILE_OUT_TEXT) != 0;
    bool block, link;
    // errno is cleared, so FILE_KIND_NONE with errno 0 or ENOENT means the path is simply absent,
    // while any other errno is reported as a failure.
    errno = 0;
    FileKind kind = out_kind(path, &block, &link);
    if (kind == FILE_KIND_FOLDER || kind == FILE_KIND_OTHER)
        return out_say(why, capacity, "%s is %s, not a file", path, file_kind_name(kind));
    if (block)
        return out_say(why, capacity, "%s is a disk device, never written to", path);
    if (kind == FILE_KIND_NONE && errno != 0 && errno != ENOENT)
        return out_say(why, capacity, "cannot write %s: %s", path, strerror(errno));
    bool stream = kind == FILE_KIND_DEVICE || kind == FILE_KIND_PIPE;
    /* A link to an ordinary file keeps the link and replaces its file,
     * unless it is one of a process's own streams (/dev/stdout). */
    char target[FILE_OUT_PATH_SIZE];
    bool append = false;
    snprintf(target, sizeof target, "%s", path);
    // A link to a regular file is resolved, so the temporary is made beside the real file and the
    // rename replaces that file while the link stays.
    if (kind == FILE_KIND_REGULAR && link) {
        if (!out_resolve_link(path, target, sizeof target))
            return out_say(why, capacity, "cannot write %s: %s", path, strerror(errno));
        // A link that resolves into /proc or /dev is a stream such as redirected output; it is
        // written in append mode through the original path.
        if (strncmp(target, "/proc/", 6) == 0 || strncmp(target, "/dev/", 5) == 0) {
            stream = true;
            append = true;
            snprintf(target, sizeof target, "%s", path);
        }
    }
    // out->path names the file that is finally replaced; one too long for the buffer fails with
    // ENAMETOOLONG before anything is created.
    if (snprintf(out->path, sizeof out->path, "%s", target) >= (int)sizeof out->path) {
        errno = ENAMETOOLONG;
        return out_say(why, capacity, "cannot write %s: %s", path, strerror(errno));
    }
    if (stream) {
        if (!(flags & FILE_OUT_STREAMS))
            return out_say(why, capacity, "%s is %s, not a file", path, append ? "a stream" : file_kind_name(kind));
        out->file = out_open_in_place(path, text, append);
        if (!out->file)
            return out_say(why, capacity, "cannot write %s: %s", path, strerror(errno));
        out->in_place = true;
        return true;
    }
    // The temporary is the final path plus ".tmp", so it sits in the same folder and the rename
    // stays on one filesystem.
    if (snprintf(out->tmp, sizeof out->tmp, "%s.tmp", out->path) >= (int)sizeof out->tmp) {
        out->tmp[0] = '\0';
        errno = ENAMETOOLONG;
        return out_say(why, capacity, "cannot write %s: %s", path, strerror(errno));
    }
    // The out_stopped check, the creation and the recording happen under one lock, so
    // file_out_stop_all either finds and deletes the temporary or this open fails.
    out_list_lock();
    out->file = out_stopped ? NULL : out_open_fresh(out->tmp, text);
    // errno is saved before out_list_add and the unlock, so the cause reported is the open's own.
    int err = errno;
    if (out->file)
        out_list_add(out->tmp);
    out_list_unlock();
    if (!out->file) {
        out->tmp[0] = '\0';
        errno = err;
        return out_say(why, capacity, "cannot write %s: %s", path, strerror(err));
    }
    return true;
}

// Flushes and closes, and with FILE_OUT_SYNC also syncs a temporary to disk; any failure abandons
// the output, which deletes the temporary, and a call with no open file returns true.
bool file_out_close(FileOut *out, char *why, size_t capacity)
{
    if (!out->file)
        return true;
    errno = 0;
    // ferror catches write errors from earlier fwrite calls that were not checked.
    bool ok = !ferror(out->file) && fflush(out->file) == 0;
    if (ok && !out->in_place && (out->flags & FILE_OUT_SYNC))
        ok = file_sync(out->file);
    // The first error is kept even if fclose fails too, and a failure that left errno at 0 becomes
    // EIO.
    int err = errno ? errno : EIO;
    errno = 0;
    if (fclose(out->file) != 0 && ok) {
        err = errno ? errno : EIO;
        ok = false;
    }
    out->file = NULL;
    if (!ok) {
        file_out_abandon(out);
        errno = err;
        return out_say(why, capacity, "cannot write %s: %s", out->path, strerror(err));
    }
    return true;
}

// Closes the output, then renames the temporary over the target; in-place streams are done once
// closed, and a failed rename deletes the temporary and leaves the target as it was.
bool file_out_finish(FileOut *out, char *why, size_t capacity)
{
    if (!file_out_close(out, why, capacity))
        return false;
    // An empty tmp means the output was already finished or abandoned, so finishing it again just
    // returns true.
    if (out->in_place || !out->tmp[0])
        return true;
    out_list_lock();
    // The rename happens under the lock, so file_out_stop_all cannot delete the temporary in the
    // middle of it, and the temporary leaves the list only once renamed.
    bool ok = !out_stopped && rename_utf8(out->tmp, out->path);
    int err = errno ? errno : EIO;
    if (ok)
        out_list_drop(out->tmp);
    out_list_unlock();
    if (!ok) {
        file_out_abandon(out);
        errno = err;
        return out_say(why, capacity, "cannot write %s: %s", out->path, strerror(err));
    }
    out->tmp[0] = '\0';
    return true;
}

// Closes with no checks, deletes any temporary and leaves the target alone; errno is kept, so
// callers can still report the error that led here.
void file_out_abandon(FileOut *out)
{
    int err = errno;
    if (out->file)
        fclose(out->file);
    out->file = NULL;
    if (out->tmp[0]) {
        out_list_lock();
        remove_utf8(out->tmp);
        out_list_drop(out->tmp);
        out_list_unlock();
        out->tmp[0] = '\0';
    }
    errno = err;
}

// Writes the whole buffer through file_out_open and file_out_finish, so a file target is replaced
// only after every byte has been written and the temporary closed; a size of 0 writes an empty
// file.
bool file_replace_utf8(const char *path, const void *data, size_t size, unsigned flags, char *why, size_t capacity)
{
    FileOut out;
    if (!file_out_open(&out, path, flags, why, capacity))
        return false;
    if (size && fwrite(data, 1, size, out.file) != size) {
        int err = errno ? errno : EIO;
        file_out_abandon(&out);
        errno = err;
        return out_say(why, capacity, "cannot write %s: %s", out.path, strerror(err));
    }
    return file_out_finish(&out, why, capacity);
}

// Reads a whole regular file of at most limit bytes into a malloc'd, NUL-terminated buffer that
// the caller frees; on failure *data stays NULL, and *absent tells a missing file from other
// errors.
bool file_read_limited_utf8(const char *path, uint64_t limit, char **data, size_t *size, bool *absent, char *why,
                            size_t capacity)
{
    *data = NULL;
    *size = 0;
    *absent = false;
    FileKind kind;
    uint64_t length;
    errno = 0;
    FILE *f = fopen_regular_utf8(path, &kind, &length);
    if (!f) {
        // Nothing at the path, with no other error recorded, is reported as absent rather than as
        // a read failure.
        if (kind == FILE_KIND_NONE && (errno == ENOENT || errno == 0)) {
            *absent = true;
            return out_say(why, capacity, "it does not exist%s", "");
        }
        if (kind != FILE_KIND_NONE && kind != FILE_KIND_REGULAR)
            return out_say(why, capacity, "it is %s, not a file%s", file_kind_name(kind));
        return out_say(why, capacity, "it cannot be read: %s%s", strerror(errno ? errno : EIO));
    }
    if (length > limit) {
        fclose(f);
        char cap[32];
        // The limit is shown in the largest whole unit: 4194304 gives "4 MiB", 3072 gives "3 KiB"
        // and 1536 gives "1536 bytes".
        if (limit >= 1024 * 1024 && limit % (1024 * 1024) == 0)
            snprintf(cap, sizeof cap, "%llu MiB", (unsigned long long)(limit >> 20));
        else if (limit >= 1024 && limit % 1024 == 0)
            snprintf(cap, sizeof cap, "%llu KiB", (unsigned long long)(limit >> 10));
        else
            snprintf(cap, sizeof cap, "%llu bytes", (unsigned long long)limit);
        return out_say(why, capacity, "it is larger than %s, more than such a file ever holds%s", cap);
    }
    /* The file may still grow while it is read: one byte more tells. */
    char *buf = (char *)malloc((size_t)length + 1);
    if (!buf) {
        fclose(f);
        return out_say(why, capacity, "it cannot be read: %s%s", strerror(ENOMEM));
    }
    // For a length of 100, 101 bytes are asked for: n of 101 is rejected as growth, while a short
    // n from a file that shrank is kept.
    size_t n = fread(buf, 1, (size_t)length + 1, f);
    bool bad = ferror(f) != 0;
    int err = errno;
    fclose(f);
    if (bad || n > length) {
        free(buf);
        return out_say(why, capacity, bad ? "it cannot be read: %s%s" : "it grew while it was read%s%s",
                       bad ? strerror(err ? err : EIO) : "");
    }
    // The extra byte allocated holds the NUL, so text can be used as a C string; *size leaves it
    // out.
    buf[n] = '\0';
    *data = buf;
    *size = n;
    return true;
}
