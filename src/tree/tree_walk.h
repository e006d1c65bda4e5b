// The walk of brisko-tree: every directory of the trees that holds a file,
// found through open handles, links never followed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/directories.h"

namespace brisko::tree {

/// Levels below a tree's top that the walk goes down; deeper directories are
/// left out with a warning, so that a hostile nest of directories cannot
/// exhaust the handles.
inline constexpr std::size_t deepest_level = 100;

/// A directory to run brisko in: the tree it lies in and the names leading
/// down to it.
struct TreeDirectory {
    std::size_t root = 0;
    std::vector<std::string> components;
};

/// What the walk found, and whether every directory could be read.
struct WalkResult {
    std::vector<TreeDirectory> directories;
    bool complete = true;
};

/// True for a directory the walk never enters: hidden ones (brisko's own
/// work directories among them) and the work directory of older brisko.
bool is_left_out(const std::string& name);

/// Walks the trees, in name order, a directory before those below it; what
/// cannot be read is reported on standard error.
WalkResult walk_trees(const std::vector<std::string>& roots);

/// The directory as it is shown in front of its lines: its tree as given and
/// the names below it, with every control character (C0, DEL and C1, as the
/// locale reads them; see text::terminal_text) shown as "?", so that a name
/// with a line break cannot start a line of its own nor one with an escape
/// sequence command the terminal.
std::string directory_label(const std::vector<std::string>& roots, const TreeDirectory& directory);

/// Opens the directory again for its run, through the same chain of handles:
/// a name swapped for a link since the walk is not followed.
std::optional<platform::DirectoryHandle> open_tree_directory(const std::vector<std::string>& roots,
                                                             const TreeDirectory& directory,
                                                             platform::DirectoryError& error);

} // namespace brisko::tree
