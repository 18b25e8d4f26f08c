// One program per watch folder: an exclusive lock (flock) on the file
// "tavro.lock" beside the queue files, held for as long as the program works
// on that folder. The lock goes with the program, even when it is killed;
// the file stays (removing it would let a second program lock a new file of
// the same name while a third still waits on the old one).
#pragma once

#include <string>
#include <sys/types.h>

class TInstanceLock {
public:
    enum class Outcome {
        Held,     // this program holds the folder's lock
        Busy,     // another program holds it
        Failed,   // no lock file could be had (errno in LastErrno)
    };

    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock of folder (made with mode 0600 if missing). A lock
    // already held on the same file is kept; one held on another folder is
    // let go only once the new one is held. Asked again for the folder it
    // holds (at every write of the queue), one stat tells that the file is
    // still the one locked.
    Outcome Hold(const std::string& folder);
    void Release();
    bool Holding() const { return fd_ >= 0; }
    int LastErrno() const { return errno_; }

private:
    int fd_ = -1;
    std::string path_;   // the lock file's name as held
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int errno_ = 0;
};

// The lock file of a watch folder.
std::string LockFileName(const std::string& folder);
// What a second program says about the folder.
std::string AlreadyRunningText(const std::string& folder);
