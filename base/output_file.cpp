/*
 * Records by device and inode number which regular file a run created, so that clean-up leaves a
 * different file found under that name. Either output_open fills the note itself, or
 * output_note_before and output_note_opened do so around the caller's own open; output_remove_made
 * then checks it.
 */
#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void output_note_before(output_note* note, const char* path) {
    if (!note) return;
    *note = output_note{};
    struct stat st {};
    // Errors other than ENOENT count as taken, so a doubtful name is not noted as made.
    note->taken = path && *path && ::lstat(path, &st) != 0 && errno == ENOENT ? 0 : 1;
}

void output_note_opened(output_note* note, const char* path) {
    if (!note || note->taken || !path) return;
    struct stat st {};
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    note->made = 1;
    note->device = st.st_dev;
    note->inode = st.st_ino;
}

bool output_remove_made(const output_note* note, const char* path) {
    if (!note || !note->made || !path) return false;
    struct stat st {};
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != note->device ||
        st.st_ino != note->inode)
        return false;
    return ::unlink(path) == 0;
}

int output_open(const char* path, int flags, mode_t mode, output_note* note) {
    output_note local;
    if (!note) note = &local;
    *note = output_note{};
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // With O_EXCL, success proves the file is new; a name in use gives EEXIST and the plain open
    // below.
    int fd = ::open(path, (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            note->taken = 0;
            note->made = 1;
            note->device = st.st_dev;
            note->inode = st.st_ino;
        }
        return fd;
    }
    if (errno != EEXIST) return -1;
    return ::open(path, (flags & ~O_EXCL) | O_CLOEXEC, mode);
}

std::FILE* output_fopen(const char* path, output_note* note) {
    const int fd = output_open(path, O_WRONLY | O_TRUNC, 0666, note);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        // The clean-up calls may change errno.
        const int err = errno;
        ::close(fd);
        output_remove_made(note, path);
        errno = err;
    }
    return f;
}
