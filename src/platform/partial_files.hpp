// Files being written that are not complete yet: their names are kept where a signal handler
// can remove them (RemovePartialFiles in tavrine/services.hpp) without taking a lock.
#pragma once

#include <string>

namespace tavrine {

// Holds the name of a file that this process is about to create (a fresh name of its own) and
// will move or delete: RemovePartialFiles removes a file of that name until release() or
// destruction. Best effort: a name too long for the table, or a full table, is not held.
class PartialFile {
public:
    PartialFile() = default;
    explicit PartialFile(const std::string& path) { hold(path); }
    ~PartialFile() { release(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void hold(const std::string& path);  // instead of what was held before
    void release();

private:
    int slot_ = -1;
};

// Brackets the one call (open, rename) that creates a file under a held name. RemovePartialFiles
// waits for open brackets before it removes anything, so the file is either there and removed
// or never made. Once it has run, ok() is false: create nothing, fail the write.
class FileCreation {
public:
    FileCreation();
    ~FileCreation();
    FileCreation(const FileCreation&) = delete;
    FileCreation& operator=(const FileCreation&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace tavrine
