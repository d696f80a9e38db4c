/*
 * Pairs the two inputs line by line and turns each pair into a boundary record and a density
 * record, while the check follows the raw lines and the results. Files and texts in memory differ
 * only in how open() sets up the two readers; next() is the same for both. A pair that does not
 * parse is an ordinary result with parsed left false, whereas a read failure must be asked for
 * through read_error().
 */
#include "app/text_file_source.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace crustdens {

// The check is built from the members because the parameters have been moved from by then. This
// relies on check_ being declared after the paths and the separator in the class.
TextFileSource::TextFileSource(std::string boundary_path, std::string density_path, char decimal_separator)
    : boundary_path_(std::move(boundary_path)),
      density_path_(std::move(density_path)),
      separator_(decimal_separator),
      check_(boundary_path_, density_path_, separator_) {}

TextFileSource::TextFileSource(const InputLines& lines, std::string boundary_path, std::string density_path,
                               char decimal_separator)
    : TextFileSource(std::move(boundary_path), std::move(density_path), decimal_separator) {
    lines_ = lines;
    in_memory_ = true;
}

std::vector<RoleAndPath> TextFileSource::input_files() const {
    return {{"boundary file", boundary_path_}, {"density file", density_path_}};
}

bool TextFileSource::rereadable() const {
    if (in_memory_) return true;
    std::error_code error;
    for (const std::string* path : {&boundary_path_, &density_path_}) {
        if (!std::filesystem::is_regular_file(*path, error)) return false;
    }
    return true;
}

std::optional<std::string> TextFileSource::open() {
    close();
    line_ = 0;
    // A second pass starts with a new check, so nothing gathered in the pass before counts twice.
    check_ = InputCheck(boundary_path_, density_path_, separator_);
    if (in_memory_) {
        boundaries_.open_text(lines_.boundaries);
        densities_.open_text(lines_.densities);
        return std::nullopt;
    }
    if (!boundaries_.open(boundary_path_)) return boundaries_.error();
    if (!densities_.open(density_path_)) return densities_.error();
    return std::nullopt;
}

// The check sees the lines as read, then the records or the normalised
// lines of a pair that did not parse.
PairRead TextFileSource::next(TCellBoundaries& boundaries, TCellDensities& densities) {
    PairRead read;
    // Pairs that do not parse are counted too, so the number stays the line's place in the files,
    // starting at 1.
    ++line_;
    // Both lines are taken before either is parsed, so a bad line cannot shift the pairing. If the
    // density file is shorter, its line is simply empty.
    boundaries_.read_line(boundary_line_);
    densities_.read_line(density_line_);
    check_.look_at_marks(line_, boundary_line_, density_line_);
    normalise_line(boundary_line_, separator_);
    normalise_line(density_line_, separator_);
    // A boundary line that fails leaves the density line unparsed, so the records mean something
    // only when parsed is true.
    if (!parse_boundary_line(boundary_line_, boundaries, separator_, &read.long_boundary) ||
        !parse_density_line(density_line_, densities, separator_, &read.long_density)) {
        check_.skipped(boundary_line_, density_line_);
        return read;
    }
    read.parsed = true;
    check_.parsed(line_, boundaries, densities);
    return read;
}

std::optional<std::string> TextFileSource::read_error() const {
    for (const LineReader* reader : {&boundaries_, &densities_}) {
        if (reader->failed()) return reader->error();
    }
    return std::nullopt;
}

// The total is counted in a pass of its own, which a pipe cannot give.
std::uint64_t TextFileSource::pair_total() {
    if (in_memory_) return count_text_lines(lines_.boundaries);
    std::error_code error;
    return std::filesystem::is_regular_file(boundary_path_, error) ? count_lines(boundary_path_) : 0;
}

void TextFileSource::close() {
    boundaries_.close();
    densities_.close();
}

SourceMade make_text_file_source(const SourceRequest& request) {
    SourceMade made;
    made.source =
        std::make_unique<TextFileSource>(request.boundary_path, request.density_path, request.decimal_separator);
    return made;
}

}  // namespace crustdens
