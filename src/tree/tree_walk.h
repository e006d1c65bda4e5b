// The walk of brisko-tree: every directory of the trees where brisko has
// something to do, found through open handles, links never followed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/directories.h"
#include "tree/tree_table.h"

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

/// Walks the trees, in name order, a directory before those below it, and
/// keeps the directories that want a run (see wants_a_run); what cannot be
/// read is reported on standard error.
WalkResult walk_trees(const std::vector<std::string>& roots, const TableExtensions& extensions);

/// The directory as it is shown in front of its lines: its tree as given and
/// the names below it, UTF-8 kept in any locale and every control character
/// and byte outside UTF-8 shown as \xNN (see text::shown_name), so that a
/// name with a line break cannot start a line of its own nor one with an
/// escape sequence command the terminal, and a mail names the directory
/// that is there.
std::string directory_label(const std::vector<std::string>& roots, const TreeDirectory& directory);

/// Opens the directory again for its run, through the same chain of handles:
/// a name swapped for a link since the walk is not followed.
std::optional<platform::DirectoryHandle> open_tree_directory(const std::vector<std::string>& roots,
                                                             const TreeDirectory& directory,
                                                             platform::DirectoryError& error);

} // namespace brisko::tree
