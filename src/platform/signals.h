// Signals and the console: how a stop (an interrupt, a termination, a
// hang-up; on Windows the console's control events) ends brisko or is held
// off while it cleans up, the system's words for errors and signals, and
// the bytes brisko writes to standard output and error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisko::platform {

/// Sets brisko's signal handling for the whole process: a closed pipe on
/// standard output or error makes writes fail (EPIPE) instead of killing
/// brisko, a file size limit makes writes fail instead of killing, the end of
/// a child is always seen (SIGCHLD at its default), and an
/// interrupt, termination or hang-up (the stop signals) ends the process with
/// 128 + the signal's number, first removing the temporary file of the last
/// create_temporary_file that was neither renamed nor deleted. A stop signal
/// that was ignored when brisko started stays ignored.
void prepare_signals();
/// While one exists, a stop signal does not end the process: it is noted,
/// interrupts ProgramRun::wait (whose program is then killed) and shows in
/// stop_signal(), so that the caller can clean up and end the run itself.
class StopSignalsDeferred {
  public:
    StopSignalsDeferred();
    ~StopSignalsDeferred();
    StopSignalsDeferred(const StopSignalsDeferred&) = delete;
    StopSignalsDeferred& operator=(const StopSignalsDeferred&) = delete;
};
/// The stop signal that arrived while deferred, or 0.
int stop_signal();
/// Makes a write to a pipe whose reader has gone fail instead of ending this
/// process, so that the runs go on when the output is no longer read.
void keep_running_without_reader();

/// The system's words for an error number, and for a signal number.
std::string error_text(int number);
std::string signal_text(int number);

/// True when standard output is a terminal whose character set is UTF-8.
bool output_is_utf8_terminal();
/// True when standard error is a terminal.
bool error_is_terminal();
/// True when the character set of the user's locale is UTF-8: the terminal
/// (or whatever finally shows standard error) then reads UTF-8.
bool locale_is_utf8();

/// Writes bytes to standard output: as they are to a file or a pipe; to a
/// Windows console as the characters they stand for.
void write_output(std::string_view bytes);
/// Pushes out what standard output holds.
void flush_output();
/// Writes bytes to standard error at once, unbuffered: as they are to a file
/// or a pipe; to a Windows console as the characters they stand for, with
/// "ESC [ K" (erase to the end of the line) done by the platform itself.
void write_error(std::string_view bytes);
/// Writes all of bytes to standard output (1) or standard error (2) at
/// once, past the C library's buffers; false once the reader has gone.
bool write_stream(int stream, std::string_view bytes);
/// The program's arguments, the first one as it was passed: argv on POSIX,
/// the wide command line of the process as UTF-8 on Windows.
std::vector<std::string> command_line_arguments(int argc, char** argv);

} // namespace brisko::platform
