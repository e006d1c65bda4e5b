// The walk of brisko-tree (see tree_walk.h).
#include "tree/tree_walk.h"

#include <algorithm>

#include "platform/signals.h"
#include "text/shown_name.h"

namespace brisko::tree {

namespace {

// The work directory's name in brisko before its work directories were hidden.
constexpr std::string_view old_work_directory = "$qwirp$.kix";

void warn(const std::string& message) {
    platform::write_stream(2, "brisko-tree: " + message + "\n");
}

// Walks depth first: directory() lists one directory and calls below() for its children, which
// opens each and calls directory() again. Both share one TreeDirectory as the current path. The
// references must outlive the walk.
class Walk {
  public:
    Walk(const std::vector<std::string>& roots, const TableExtensions& extensions,
         WalkResult& result)
        : roots_(roots), extensions_(extensions), result_(result) {}

    // here must name the directory that handle has open; its components are the same again on
    // return.
    void directory(const platform::DirectoryHandle& handle, TreeDirectory& here) {
        std::vector<platform::TreeEntry> entries;
        platform::DirectoryError error;
        if (!platform::list_directory(handle, entries, error)) {
            warn("cannot read " + directory_label(roots_, here) + ": " + error.reason);
            result_.complete = false;
            return;
        }
        // Names are compared byte by byte, so "B" comes before "a". The order fixes that of the
        // result, whatever order the listing came in.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        // push_back stores a copy, so the changes to here.components below leave the kept path
        // alone. Doing it before the loop puts a directory ahead of its subdirectories.
        if (wants_a_run(entries, extensions_)) result_.directories.push_back(here);
        for (const platform::TreeEntry& entry : entries) {
            if (entry.kind != platform::EntryKind::directory || is_left_out(entry.name)) continue;
            // below() takes the name to open from the end of components, so it must be pushed
            // first; the pop then clears the way for the next sibling.
            here.components.push_back(entry.name);
            below(handle, here);
            here.components.pop_back();
        }
    }

  private:
    void below(const platform::DirectoryHandle& parent, TreeDirectory& here) {
        // Checked before opening, since every level keeps its handle open while those below it are
        // walked. With the limit at 100, a directory with 100 components is still walked and one
        // with 101 is not. complete is left as it is.
        if (here.components.size() > deepest_level) {
            warn(directory_label(roots_, here) + ": deeper than " + std::to_string(deepest_level) +
                 " levels, left out");
            return;
        }
        platform::DirectoryError error;
        auto handle = platform::open_subdirectory(parent, here.components.back(), error);
        if (!handle) {
            // Gone or replaced by a link since the listing: nothing to walk.
            if (error.gone) return;
            warn("cannot read " + directory_label(roots_, here) + ": " + error.reason);
            result_.complete = false;
            return;
        }
        directory(*handle, here);
    }

    const std::vector<std::string>& roots_;
    const TableExtensions& extensions_;
    WalkResult& result_;
};

} // namespace

// The leading dot also covers "." and "..", which would otherwise lead the walk in circles.
bool is_left_out(const std::string& name) {
    return name.empty() || name.front() == '.' || name == old_work_directory;
}

WalkResult walk_trees(const std::vector<std::string>& roots, const TableExtensions& extensions) {
    WalkResult result;
    Walk walk(roots, extensions, result);
    for (std::size_t root = 0; root < roots.size(); ++root) {
        platform::DirectoryError error;
        auto handle = platform::open_named_directory(roots[root], error);
        // Only the index of the tree is kept, so directory_label and open_tree_directory need the
        // same roots in the same order.
        TreeDirectory top{root, {}};
        if (!handle) {
            warn("cannot read " + directory_label(roots, top) + ": " + error.reason);
            result.complete = false;
            // One unreadable tree does not stop the others.
            continue;
        }
        walk.directory(*handle, top);
    }
    return result;
}

std::string directory_label(const std::vector<std::string>& roots, const TreeDirectory& directory) {
    std::string label = roots[directory.root];
    for (const std::string& name : directory.components) {
        // A root that ends in a slash gets no second one: "/" and "a" give "/a", "/srv" and "a"
        // give "/srv/a".
        if (label.empty() || label.back() != '/') label += '/';
        label += name;
    }
    return text::shown_name(label);
}

std::optional<platform::DirectoryHandle> open_tree_directory(const std::vector<std::string>& roots,
                                                             const TreeDirectory& directory,
                                                             platform::DirectoryError& error) {
    auto handle = platform::open_named_directory(roots[directory.root], error);
    for (const std::string& name : directory.components) {
        // Tests the step before, so that an empty handle is never dereferenced; a failure of the
        // last step reaches the caller through the final return.
        if (!handle) return std::nullopt;
        handle = platform::open_subdirectory(*handle, name, error);
    }
    return handle;
}

} // namespace brisko::tree
