// The one way a saved file (a copy, a markup file) reaches its place: the writer fills a new file made
// exclusively in the folder the target really lives in, the new file is
// flushed and closed, and only a writer that reported success has it renamed
// over the target, with the permission bits of the file it replaces. Any
// failure removes the new file; the old file stays as it was.
#pragma once

#include <functional>
#include <string>

// What a save does with a symbolic link standing at its target's name:
// follow it to the file it names (a name the user chose), or replace the
// link itself and leave the file it names alone (a save no one was asked
// about, such as a markup file written beside a document in a shared folder).
// kInPlace writes into the file at the name itself, which keeps its inode: a
// caller that made the file and holds it open (a thumbnail service) reads the
// bytes through its own descriptor. The name is opened at Begin without
// following a link (a link, a folder, a device or a pipe is refused) or, when
// nothing has it, created; the file is truncated only at Commit, which copies
// the work file's bytes into it. A file the save created is removed on any
// failure; one that was there is left as it was when the save fails before
// Commit, and empty when the copy itself fails. kFollow onto a character
// device (/dev/null) writes the work file in the private temporary folder and
// copies its bytes into the device at Commit; the device is never removed.
enum class SaveLinks { kFollow, kReplace, kInPlace };

class SaveTarget {
public:
    // `target` is a UTF-8 path.
    explicit SaveTarget(std::string target, SaveLinks links = SaveLinks::kFollow);
    ~SaveTarget();  // removes the work file unless committed
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;

    // Creates the work file (mode 0600, empty) beside the real target.
    // false with a reason when the folder does not take it.
    bool Begin(std::string* reason);
    // The file the writer fills (it may open it again by name and truncate
    // it; the commit checks that the name still gives the file made).
    const std::string& WorkPath() const { return work_; }
    // The open descriptor of the work file (read and write), -1 before Begin.
    int Descriptor() const { return fd_; }
    // The file that will be replaced or created.
    const std::string& RealTarget() const { return real_; }
    // kInPlace: the target's open descriptor (write only), -1 before Begin;
    // whether this save created the file.
    int TargetDescriptor() const { return target_fd_; }
    bool CreatedTarget() const { return created_; }
    // Flushes the work file, gives it the old file's permission bits (a new
    // file, or a link replaced: 0666 less the process's mask) through its
    // descriptor and renames it over the target (kInPlace: truncates the
    // target, copies the work file's bytes into it, flushes it and removes
    // the work file).
    // false with a reason, the work file removed and the target untouched,
    // when any step fails.
    bool Commit(std::string* reason);
    // Removes the work file (kInPlace: and the target when this save created it).
    void Abandon();

private:
    bool open_in_place(std::string* reason);
    bool copy_in_place(std::string* reason);

    std::string target_, real_, work_;
    SaveLinks links_;
    int fd_ = -1;
    bool committed_ = false;
    int target_fd_ = -1;  // kInPlace, or a device
    bool created_ = false;
    bool device_ = false;  // kFollow onto a character device: written into, never removed
};

// Removes the work files that saves which never finished (the process
// ended before its rename) left in `folder` for the targets whose file name
// `of_target` accepts; a save under way keeps its own. Each save does this
// for its own target; a caller whose targets change names (dated names)
// cleans all of them.
void save_remove_stale_work_files(const std::string& folder,
                                  const std::function<bool(const std::string& name)>& of_target);

// Runs `writer` on the work file of `target` and commits when it answers
// true. Answers true when the target now holds the writer's output; false
// (with a reason) leaves the target as it was.
bool save_through(const std::string& target, const std::function<bool(const std::string& work)>& writer,
                  std::string* reason);
// The same for a writer that fills the work file's descriptor (it writes
// from the descriptor's position, 0, and leaves the descriptor open).
bool save_through_descriptor(const std::string& target, SaveLinks links,
                             const std::function<bool(int fd)>& writer, std::string* reason);

// Test seam: faults the helper plays. kRename makes the rename fail;
// kShortWrite makes save_write_all write half of a block and stop.
enum class SaveFault { kNone, kRename, kShortWrite };
void save_set_fault(SaveFault fault);
SaveFault save_fault();

// Writes all `size` bytes to `fd` (retrying short writes and EINTR); false
// on an error or a write that makes no progress.
bool save_write_all(int fd, const void* data, std::size_t size);
