// The platform layer: the only code that talks to the operating system. Every
// other part of brisko sees plain types here (strings, integers, the packed DOS
// time) and never an operating-system header. It is split by concern, each
// concern one header with a -posix.cpp and a -win32.cpp beside it that keep
// its promises on each system; platform.cpp holds what is the same on both:
//
//   time.h         the DOS packed time, a clock for time limits
//   files.h        files: open, write, replace, identities, what is trusted
//   directories.h  the scan, work directories, the lock, the walk of a tree
//   programs.h     finding and running programs, the process's resources
//   signals.h      stop signals, the system's words, standard output and error
//   command_names.h  what names a program receives on its command line
//   member_file.h  what the member reader brisko-diz needs beyond these
//
// A source includes the headers of what it uses; this one brings in them all.
#pragma once

#include "platform/command_names.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/signals.h"
#include "platform/time.h"
