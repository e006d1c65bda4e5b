// Names on an archiver's command line: whether a program receives a name as
// it is written, and the 8.3 short name by which a file can be named where
// it would not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisko::platform {

/// True when every program, a Unicode one or not, receives the name on its
/// command line as it is. On Windows a program that is not a Unicode one
/// gets its arguments through the ANSI code page, where a character that
/// the code page lacks becomes "?" or a look-alike: such a name opens
/// nothing, or another file. There is no telling which programs are Unicode
/// ones, so the name must survive the code page whole. Always true on POSIX,
/// where arguments are bytes.
bool survives_command_line(std::string_view name);

/// The 8.3 short name that the file system keeps beside the long name of an
/// entry of the current directory, as the system tells it now; nullopt
/// where it keeps none other than the name itself (a volume without short
/// names, and always on POSIX).
std::optional<std::string> short_name(std::string_view name);

/// The program's own name as the user typed it, from the first argument:
/// on Windows the part after the last "\\", "/" or ":", since a shell may
/// hand the program the full path it found on PATH (PowerShell does) where
/// the user typed "brisko"; on POSIX, where the first argument is what the
/// shell was given, the argument itself.
std::string program_name_as_typed(std::string_view first_argument);

} // namespace brisko::platform
