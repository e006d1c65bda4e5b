// The platform layer: the only code that talks to the operating system. Every
// other part of brisko sees plain types here (strings, integers, the packed DOS
// time) and never an operating-system header. It is split by concern, each
// concern one header with a _posix.cpp and a _win32.cpp beside it that keep
// its promises on each system; platform.cpp holds what is the same on both:
//
//   time.h         the DOS packed time, a clock for time limits
//   files.h        files: open, write, replace, identities, what is trusted
//   directories.h  the scan, work directories, the lock, the walk of a tree
//   programs.h     finding and running programs, the process's resources
//   signals.h      stop signals, the system's words, standard output and error
//   member_file.h  what the member reader brisko-diz needs beyond these
//
// This header holds the figures of names and paths and brings in the rest, so
// that a source may include it alone.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/signals.h"
#include "platform/time.h"

namespace brisko::platform {

#ifdef _WIN32
/// The longest file name the platform can hold in a directory, in bytes:
/// 255 UTF-16 units of up to three UTF-8 bytes each.
inline constexpr std::size_t name_max = 765;
/// What leads from a subdirectory to a name of its parent.
inline constexpr std::string_view parent_prefix = "..\\";
/// The characters that end a directory's part of a path.
inline constexpr std::string_view path_separators = "\\/:";
/// Names are characters (UTF-16, handed over as UTF-8), not bytes: a text
/// in code page 437 can spell such a name in that code page.
inline constexpr bool names_are_characters = true;
#else
/// The longest file name the platform can hold in a directory.
inline constexpr std::size_t name_max = 255;
/// What leads from a subdirectory to a name of its parent.
inline constexpr std::string_view parent_prefix = "../";
/// The characters that end a directory's part of a path.
inline constexpr std::string_view path_separators = "/";
/// Names are bytes, whatever character set their owner had in mind.
inline constexpr bool names_are_characters = false;
#endif
/// The longest path the platform accepts, terminating zero included.
inline constexpr std::size_t path_max = 4096;

} // namespace brisko::platform
