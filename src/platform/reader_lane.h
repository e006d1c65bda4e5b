// Reader lanes: brisko-diz started once and kept, fed one archive after
// another as a handle that brisko opened and checked, answering with the
// member or a status. Both ends live here: the lane as brisko drives it, and
// the channel and the box as the reader sees them. Where the system cannot
// pass handles to a boxed reader (Windows, POSIX systems but Linux), lanes
// are not available and every archive gets a run of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "platform/files.h"
#include "platform/programs.h"

namespace brisko::platform {

/// The argument that starts brisko-diz as a reader lane.
inline constexpr std::string_view reader_lane_argument = "--serve";
/// The longest wait for a reader to be ready.
inline constexpr int lane_start_seconds = 10;
/// The most of a member that an answer carries, and of its words.
inline constexpr std::size_t lane_member_max = 64 * 1024;
inline constexpr std::size_t lane_message_max = 4096;

/// One archive as the reader gets it: the handle, its size, and the
/// arguments a run of its own would have had between the archive's name
/// and nothing (its switches, then the member's name).
struct LaneRequest {
    std::unique_ptr<File> archive;
    std::uint64_t size = 0;
    std::vector<std::string> arguments;
};

/// The reader's answer: the exit status a run of its own would have ended
/// with, what it would have said on standard error, and the member it would
/// have written (its bytes and, when the archive stores one, its time in
/// seconds since the epoch).
struct LaneAnswer {
    int status = 0;
    std::string message;
    bool has_member = false;
    std::string member;
    std::optional<std::int64_t> mtime;
};

// ---------------------------------------------------------------------------
// The reader's side.

/// The next request on the channel (the reader's standard output, a socket
/// of brisko's); nullopt at its end or when what came is no request.
std::optional<LaneRequest> receive_lane_request();
/// Sends the answer; false when brisko is gone.
bool send_lane_answer(const LaneAnswer& answer);
/// Tells brisko, once the reader is closed in, that it takes archives.
bool announce_lane();
/// Closes the reader in for good, before its first archive: no new
/// privileges, no file opened by name, no socket, no signal beyond itself,
/// no new process (on Linux a seccomp filter, and Landlock where the kernel
/// has it). What it keeps: the handles it is sent, reading, writing its
/// channel and standard error, memory. False when the filter could not be
/// set: the reader must then not serve. The local time zone is read first,
/// once: every later conversion keeps it.
bool enter_reader_box();
/// For the tests of that box: tries what it is to stop ("open": a file by
/// its name, "socket": a network socket, "signal": a signal to the parent);
/// true when it went through.
bool try_escape_for_test(std::string_view what);

// ---------------------------------------------------------------------------
// brisko's side.

/// True when this system runs reader lanes.
bool reader_lanes_available();

/// One reader lane: the program (an absolute path) started with
/// reader_lane_argument in a process group of its own, in the archivers'
/// box, standard input the null device, standard error into a pipe of
/// brisko's, and waited for (at most lane_start_seconds) until it says that
/// it is closed in and takes archives: a program that does not (one that
/// knows no lanes, or cannot close itself in) is no lane, and says nothing.
/// It takes one archive at a time; an answer that breaks the
/// channel's form, an end of the reader, its time limit or a stop signal
/// end the lane, and its group is killed. Destroying it kills it too.
class ReaderLane {
  public:
    explicit ReaderLane(const std::string& program);
    ~ReaderLane();
    ReaderLane(const ReaderLane&) = delete;
    ReaderLane& operator=(const ReaderLane&) = delete;

    /// The program it runs.
    const std::string& program() const { return program_; }
    /// False once the lane is over: it could not start, did not become
    /// ready, or it ended (result() says how); it is then replaced.
    bool alive() const { return process_ >= 0; }
    /// Waits, the first time, until the reader is ready (so that lanes
    /// started together get ready side by side); false when it is no lane.
    bool ready();
    /// How the lane's start failed or its last archive ended: ProgramEnd::
    /// not_started, exited (the answer's status), signalled, timed_out or
    /// stopped; running while an archive is under way.
    ProgramResult result() const { return result_; }
    /// True when the reader ended by itself, not by a signal, without
    /// answering the last archive it was sent.
    bool quit_unanswered() const { return unanswered_ && result_.end == ProgramEnd::exited; }

    /// Hands the archive over (a regular file), with the arguments a run of its own would have had
    /// but the program and the archive, and the time limit of its reading (0 = none); false when
    /// the lane is over (result() says how).
    bool send(const File& archive, const std::vector<std::string>& arguments,
              std::uint32_t seconds);
    /// Waits at most milliseconds for the answer, appending what the reader
    /// wrote on standard error to errors; false once the archive is done
    /// (result() says how; answer() holds what came), true while it goes on.
    bool wait(std::string& errors, int milliseconds);
    /// The answer to the last archive, once wait returned false with
    /// ProgramEnd::exited.
    LaneAnswer& answer() { return answer_; }
    /// Waits at most milliseconds until one of the lanes has something, or
    /// its time is up, or a stop signal arrived.
    static void wait_for_any(const std::vector<ReaderLane*>& lanes, int milliseconds);

  private:
    void end(ProgramEnd end, int code);
    bool await_ready();
    bool read_answer(std::string& errors);
    void read_errors(std::string& errors, std::size_t most);

    std::string program_;
    ProgramResult result_{ProgramEnd::not_started, 0};
    LaneAnswer answer_;
    std::int64_t deadline_ = 0;
    std::unique_ptr<char[]> buffer_; ///< what answers are received into
    bool ready_ = false;
    bool unanswered_ = false;
#ifdef _WIN32
    int process_ = -1;
#else
    pid_t process_ = -1;
    int channel_ = -1;
    int errors_ = -1;
    /// What the last look at the handles saw, and whether wait_for_any
    /// made it (wait then takes it for its own).
    short channel_events_ = 0;
    short errors_events_ = 0;
    bool polled_ = false;
#endif
};

} // namespace brisko::platform
