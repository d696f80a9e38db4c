#include "app/same_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace crustdens {

namespace {

namespace fs = std::filesystem;

// The absolute path with ".", ".." and symbolic links of its existing
// leading part resolved; the lexical form when even that fails.
fs::path normalised(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = fs::path(path);
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) return absolute.lexically_normal();
    return resolved;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {};
    struct stat sb {};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) {
        if (S_ISCHR(sa.st_mode) || S_ISCHR(sb.st_mode)) return false;
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    // A file that exists and one that does not are different files; two
    // files that do not exist yet are the same when their paths lead to the
    // same place.
    if (a_exists != b_exists) return false;
    return normalised(a) == normalised(b);
}

std::optional<std::string> same_file_conflict(const std::vector<RoleAndPath>& inputs,
                                              const std::vector<RoleAndPath>& outputs) {
    auto message = [](const RoleAndPath& output, const RoleAndPath& other) {
        return "The " + output.role + " \"" + output.path + "\" is the same file as the " + other.role + " \"" +
               other.path + "\"; nothing was written";
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (const RoleAndPath& input : inputs) {
            if (same_file(outputs[i].path, input.path)) return message(outputs[i], input);
        }
        for (std::size_t k = 0; k < i; ++k) {
            if (same_file(outputs[i].path, outputs[k].path)) return message(outputs[i], outputs[k]);
        }
    }
    return std::nullopt;
}

}  // namespace crustdens
