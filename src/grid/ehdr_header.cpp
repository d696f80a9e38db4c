/*
 * Finds the header beside a raw data file, reads its keywords and works out how many bytes the
 * data file must have. The reader has three outcomes: no value when there is no header, a header
 * with a problem text when it is damaged, and a header with implied_bytes when its figures are
 * consistent. ehdr_mismatch then compares that size with the real one and turns either kind of
 * disagreement into a failure message. Checks run from single figures to combined ones, because
 * the later arithmetic relies on the ranges set by the earlier checks.
 */
#include "grid/ehdr_header.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace crustdens {

namespace {

// The limit for NROWS and NCOLS separately, not for their product. It keeps columns * bits *
// bands, at most about 2^53, within 64 bits.
constexpr std::int64_t most_nodes = (std::int64_t{1} << 31) - 1;
// The header is read into memory whole, so its size is checked against this first.
constexpr std::uintmax_t most_header_bytes = 65536;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// The carriage return counts as a blank, so lines ending in CR LF give clean fields. The newline
// is absent because lines are split at it beforehand.
bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; }

// The fields of a line, split at runs of blanks.
std::vector<std::string_view> fields(std::string_view line) {
    // The fields are views into the caller's line and must not outlive its bytes. A line of blanks
    // gives an empty list.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<std::int64_t> whole_number(std::string_view s) {
    std::int64_t n = 0;
    const char* end = s.data() + s.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
    const auto r = std::from_chars(s.data() + (!s.empty() && s.front() == '+' ? 1 : 0), end, n);
    // The number must use up the whole field: "12.5" stops at the point and is refused, as are an
    // empty field and a value beyond 64 bits.
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return n;
}

std::string text(std::int64_t n) { return std::to_string(n); }

}  // namespace

std::optional<EhdrHeader> read_ehdr_header(const std::string& data_file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The first name that exists decides, even if that header is damaged: .HDR is tried only when
    // there is no regular file with .hdr.
    for (const char* ext : {".hdr", ".HDR"}) {
        const fs::path header = fs::path(data_file).replace_extension(ext);
        // A data file that itself ends in .hdr would otherwise be taken as its own header.
        if (header == fs::path(data_file) || !fs::is_regular_file(header, ec)) continue;
        EhdrHeader h;
        h.path = header.string();
        const std::uintmax_t size = fs::file_size(header, ec);
        if (ec || size > most_header_bytes) {
            h.problem = "its header " + h.path + " is larger than an ESRI header can be";
            return h;
        }
        std::ifstream in(header, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Catches a file that could not be opened, for which the stream's constructor sets the
        // fail bit.
        if (!in.eof() && in.fail()) {
            h.problem = "its header " + h.path + " cannot be read";
            return h;
        }
        // Optional, so that a missing keyword can be told from a stated 0. When a keyword is
        // repeated, the last value counts.
        std::optional<std::int64_t> rows, columns, bands, bits, skip, total_row, band_row, band_gap;
        std::string layout = "BIL", pixel_type;
        std::size_t at = 0;
        int line_number = 0;
        // Stops at the first bad line, which is therefore the one the message names. A last line
        // without a newline is read too.
        while (at < bytes.size() && h.problem.empty()) {
            std::size_t end = bytes.find('\n', at);
            if (end == std::string::npos) end = bytes.size();
            const std::string_view line(bytes.data() + at, end - at);
            at = end + 1;
            ++line_number;
            const auto f = fields(line);
            // Empty lines are skipped after being counted, so line numbers in messages match the
            // file.
            if (f.empty()) continue;
            const std::string where = "line " + std::to_string(line_number) + " of its header " + h.path;
            // A line needs two fields, a first field of letters and underscores, and no control
            // characters except blanks. This turns away binary files that happen to be named .hdr.
            // Fields after the second are ignored.
            bool keyword = f.size() >= 2;
            for (char ch : f[0]) keyword = keyword && (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_');
            for (char ch : line) keyword = keyword && (static_cast<unsigned char>(ch) >= 0x20 || blank(ch));
            if (!keyword) {
                h.problem = where + " is not a keyword and a value: the header is not an ESRI-style header";
                break;
            }
            const std::string key = lower(f[0]);
            // Points at the figure that the keyword sets. It stays null for LAYOUT, PIXELTYPE and
            // unknown keywords, whose values are therefore not required to be numbers.
            std::optional<std::int64_t>* number = nullptr;
            if (key == "nrows") number = &rows;
            else if (key == "ncols") number = &columns;
            else if (key == "nbands") number = &bands;
            else if (key == "nbits") number = &bits;
            else if (key == "skipbytes") number = &skip;
            else if (key == "totalrowbytes") number = &total_row;
            else if (key == "bandrowbytes") number = &band_row;
            else if (key == "bandgapbytes") number = &band_gap;
            else if (key == "layout") layout = upper(f[1]);
            else if (key == "pixeltype") pixel_type = upper(f[1]);
            if (number != nullptr) {
                *number = whole_number(f[1]);
                if (!*number) h.problem = where + " gives " + upper(key) + " " + std::string(f[1]) + ", not a whole number";
            }
        }
        if (!h.problem.empty()) return h;
        const std::string in_header = "its header " + h.path;
        // These two have no default, unlike the other figures.
        if (!rows || !columns) {
            h.problem = in_header + " has no " + std::string(!rows ? "NROWS" : "NCOLS");
            return h;
        }
        for (const auto& [name, value] : {std::pair{"NROWS", *rows}, std::pair{"NCOLS", *columns}}) {
            if (value < 2) {
                h.problem = in_header + " gives " + name + " " + text(value) + ": a grid has at least 2 rows and columns";
                return h;
            }
            if (value > most_nodes) {
                h.problem = in_header + " gives " + name + " " + text(value) + ", more than " + text(most_nodes);
                return h;
            }
        }
        h.rows = *rows;
        h.columns = *columns;
        h.bands = bands.value_or(1);
        if (h.bands < 1 || h.bands > 65535) {
            h.problem = in_header + " gives NBANDS " + text(h.bands);
            return h;
        }
        // GDAL's defaults: 32-bit floats for a .flt or PIXELTYPE FLOAT, else
        // bytes.
        const bool flt = lower(std::filesystem::path(data_file).extension().string()) == ".flt";
        // A stated NBITS wins over the default, whatever the extension or PIXELTYPE.
        h.bits = bits.value_or(flt || pixel_type == "FLOAT" ? 32 : 8);
        if (!(h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8 || h.bits == 16 || h.bits == 32 || h.bits == 64)) {
            h.problem = in_header + " gives NBITS " + text(h.bits) + ", not 1, 2, 4, 8, 16, 32 or 64";
            return h;
        }
        h.skip_bytes = skip.value_or(0);
        // Negative figures must be refused before the casts to unsigned below, where they would
        // become huge.
        for (const auto& [name, value] : {std::pair{"SKIPBYTES", skip}, std::pair{"TOTALROWBYTES", total_row},
                                          std::pair{"BANDROWBYTES", band_row}, std::pair{"BANDGAPBYTES", band_gap}})
            if (value && (*value < 0 || *value > (std::int64_t{1} << 40))) {
                h.problem = in_header + " gives " + name + " " + text(*value);
                return h;
            }
        if (layout != "BIL" && layout != "BIP" && layout != "BSQ") {
            h.problem = in_header + " gives LAYOUT " + layout + ", not BIL, BIP or BSQ";
            return h;
        }
        // A row takes what NCOLS values of NBITS need, with some padding
        // at most: a stated row length of twice that or more (or less than
        // it) says that NBITS or NCOLS is not what the data holds, as when
        // a header's NBITS was changed and its row lengths were not.
        const std::int64_t needed = (h.columns * h.bits + 7) / 8;
        // With NCOLS 100 and NBITS 16 a row needs 200 bytes, so 200 to 399 pass. If NBITS is
        // changed to 8, the need falls to 100 and a stated 200 is refused as twice that.
        for (const auto& [name, value, per_row] : {std::tuple{"BANDROWBYTES", band_row, needed},
                                                   std::tuple{"TOTALROWBYTES", total_row, needed * h.bands}})
            if (value && layout != "BSQ" && (*value < per_row || *value >= 2 * per_row)) {
                h.problem = in_header + " gives " + name + " " + text(*value) + ", where NCOLS " + text(h.columns) +
                            " values of NBITS " + text(h.bits) + " take " + text(per_row) +
                            " bytes a row: NBITS or NCOLS does not describe the data";
                return h;
            }
        // In 128 bits: no product of the header's figures wraps.
        using u128 = unsigned __int128;
        // A stated row length includes its padding, so it takes precedence over the computed one,
        // which rounds the bits up to whole bytes.
        const u128 band_row_bytes = band_row ? static_cast<u128>(*band_row)
                                             : (static_cast<u128>(h.columns) * static_cast<u128>(h.bits) + 7) / 8;
        u128 bytes_total = 0;
        if (layout == "BSQ") {
            // The gap lies between bands, not after the last, so one is taken off again: 2 bands
            // of 10 rows of 20 bytes with a gap of 5 give 2 * 205 - 5 = 405.
            const u128 band_bytes = band_row_bytes * static_cast<u128>(h.rows) + static_cast<u128>(band_gap.value_or(0));
            bytes_total = band_bytes * static_cast<u128>(h.bands) - static_cast<u128>(band_gap.value_or(0));
        } else {
            // In BIL and BIP a row holds the values of all bands: 100 columns of 16 bits in 3
            // bands take 600 bytes, and 50 such rows 30000.
            const u128 row_bytes = total_row ? static_cast<u128>(*total_row) : band_row_bytes * static_cast<u128>(h.bands);
            bytes_total = row_bytes * static_cast<u128>(h.rows);
        }
        bytes_total += static_cast<u128>(h.skip_bytes);
        // File sizes are signed 64-bit here, so a larger total could match no file. The check also
        // keeps the cast below from losing bits.
        if (bytes_total > static_cast<u128>(std::numeric_limits<std::int64_t>::max())) {
            h.problem = in_header + " describes more bytes than a file can hold";
            return h;
        }
        h.implied_bytes = static_cast<std::uint64_t>(bytes_total);
        return h;
    }
    return std::nullopt;
}

Status ehdr_mismatch(const EhdrHeader& h, std::int64_t data_bytes) {
    // Comes first because a header with a problem was given up before implied_bytes was computed.
    if (!h.well_formed()) return Status::failure(h.problem);
    // A negative size means it is unknown and matches nothing; testing it first keeps the cast
    // from making it a large number. The sizes must be equal, so even one extra byte at the end is
    // a mismatch.
    if (data_bytes >= 0 && static_cast<std::uint64_t>(data_bytes) == h.implied_bytes) return Status::success();
    std::string why = "its header " + h.path + " describes " + std::to_string(h.implied_bytes) + " bytes (" +
                      text(h.rows) + " rows x " + text(h.columns) + " columns";
    // Bands and skipped bytes are named only when they differ from their defaults, 1 and 0.
    if (h.bands != 1) why += " x " + text(h.bands) + " bands";
    why += " of " + text(h.bits) + " bits";
    if (h.skip_bytes != 0) why += ", after " + text(h.skip_bytes) + " bytes skipped";
    why += "), but the file has " + (data_bytes >= 0 ? std::to_string(data_bytes) : std::string("an unknown number of")) +
           " bytes: NROWS, NCOLS, NBITS or SKIPBYTES do not describe it";
    return Status::failure(std::move(why));
}

}  // namespace crustdens
