// Refusal of output paths that would overwrite an input or each other.
//
// Opening an output empties it, so an output that names an input (or the
// other output) would destroy that file before it is read.  Paths are
// compared by what they name: by device and inode where the file exists
// (hard links and symbolic links to one file are the same file), by the
// normalised absolute path where it does not yet.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace crustdens {

// A file of a run with the words that name its role in a message, such as
// "density file" or "output data file".
struct RoleAndPath {
    std::string role;
    std::string path;
};

// True when the two paths name the same file.  Character devices (such as
// /dev/null) hold nothing that writing could destroy and are never the same
// file as anything.
bool same_file(const std::string& a, const std::string& b);

// The message for the first output that names the same file as an input or
// as an output before it; empty when all outputs are files of their own.
std::optional<std::string> same_file_conflict(const std::vector<RoleAndPath>& inputs,
                                              const std::vector<RoleAndPath>& outputs);

}  // namespace crustdens
