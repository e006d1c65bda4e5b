// The start of a program on Linux, and the box an archiver runs in: what
// programs-posix.cpp hands to box-linux.cpp. Never included outside
// src/platform.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/programs.h"

namespace brisko::platform {

/// Everything the child does between the start and the program: the handles
/// it takes as standard input, output and error, the directory it changes
/// into, its file size limit, its signals, its process group, and (for an
/// archiver) its box.
struct ChildStart {
    const std::string* program = nullptr;
    char* const* arguments = nullptr;
    int output = -1;    ///< standard output
    int errors = -1;    ///< standard error
    int directory = -1; ///< the directory it changes into; -1: brisko's own
    std::uint64_t file_size = 0;
    /// A group of its own, SIGPIPE at its default and nothing blocked;
    /// otherwise one more process of brisko's group with every signal at its
    /// default and brisko's mask.
    bool own_group = true;
    /// The box, with the work directory (directory) as all it may write.
    const ArchiverBox* box = nullptr;
    /// Out of its own group: the mask it gets, that of the thread that asked
    /// for it; nullptr: the mask of the thread that starts it.
    const sigset_t* mask = nullptr;
};

/// The child started, or why not: error is the system's error number, and
/// refused is true when its box kept it from reading its archive.
struct ChildStarted {
    pid_t process = -1;
    int error = 0;
    bool refused = false;
};

/// Starts the child: clone(CLONE_VM | CLONE_VFORK) on a stack of its own,
/// every signal blocked around it; the child makes only raw system calls.
/// Several threads may start children at once; each child holds the parts
/// of the box that its starting thread took on (see box-linux.cpp).
ChildStarted start_child(const ChildStart& start);

/// The Landlock rights of each kind that the running kernel has, every one
/// of them (none without Landlock): a ruleset that handles them all and
/// grants nothing shuts off whatever a newer kernel guards as well.
struct LandlockRights {
    std::uint64_t fs = 0;
    std::uint64_t net = 0;
    std::uint64_t scoped = 0;
};
LandlockRights landlock_rights();

} // namespace brisko::platform
