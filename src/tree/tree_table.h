// Which directories brisko-tree runs brisko in: those where brisko has
// something to do, an archive of a brisko.ini row or a description file. A
// run where there is neither would leave nothing but an empty descript.ion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.h"

namespace brisko::tree {

/// The extensions of brisko.ini's rows, as a run's brisko would match them.
/// No value: brisko.ini could not be read, and every directory that holds a
/// plain file gets a run, so that brisko says in each why it cannot work.
using TableExtensions = std::optional<std::vector<std::string>>;

/// brisko.ini as the brisko at this path finds it: beside its own file,
/// links resolved; empty when the path cannot be resolved.
std::string ini_beside(const std::string& brisko);

/// Reads the extensions of the rows of the brisko.ini at path: of every
/// line that names a program, the field after the first blank and also the
/// second word (blanks and tabs taken together), so that a line brisko reads
/// either way still finds its archives; a run too many only costs a run. A
/// line without a blank gives the empty extension (files without one).
/// Blank lines, lines that begin with a blank and comment lines (# or ;)
/// name no program and give nothing.
TableExtensions read_table_extensions(const std::string& path);

/// True when a directory with these entries is worth a run: it holds a plain
/// file that brisko can describe whose extension (after the last dot) is one
/// of the table's, ASCII case ignored, or a description file, "descript.ion"
/// in any case. Without a table, any plain file that brisko can describe.
bool wants_a_run(const std::vector<platform::TreeEntry>& entries,
                 const TableExtensions& extensions);

} // namespace brisko::tree
