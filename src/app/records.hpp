// Cell records: one line of the boundary file and one line of the density
// file, and the normalisation and parsing of those lines.
//
// A boundary line holds at least 12 numbers (lon, lat, the top of the water
// and the nine layers' bottoms), a density line at least 11 (lon, lat and the
// nine layers' densities); numbers after those are ignored.  Fields are separated by spaces, tabs and
// semicolons in any mix, and also by commas when the decimal separator is not
// a comma.  Heights are metres, positive upwards from the sphere of radius
// earth_radius; densities are in the file's unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/layer_table.hpp"

namespace crustdens {

struct TCellBoundaries {
    double lon = 0;        // longitude of the cell centre, degrees
    double lat = 0;        // latitude of the cell centre, degrees
    double top_water = 0;  // top of the water layer
    // The bottom of each layer, indexed by layer::: bottom[layer::water] is
    // the bottom of water (the top of ice), bottom[layer::lowcrust] the
    // Moho, bottom[layer::undermoho] the bottom of the layer under it.
    std::array<double, layer_count> bottom{};

    // The top of a layer: the top of the water, or the bottom of the layer
    // above.
    double top(std::size_t which) const { return which == 0 ? top_water : bottom[which - 1]; }
};

struct TCellDensities {
    double lon = 0;
    double lat = 0;
    std::array<double, layer_count> density{};  // indexed by layer::
};

// Normalises a line in place: commas (unless the decimal separator is a
// comma), semicolons and tabs become spaces, characters up to the space are
// trimmed from both ends and runs of spaces collapse to one.
void normalise_line(std::string& line, char decimal_separator);
std::string normalise_line(std::string_view line, char decimal_separator);

// Converts one field in the decimal notation of `decimal_separator`:
// optional sign, digits with at most one decimal mark, optional exponent.
// Returns false for anything else (including a decimal mark other than the
// separator, and values out of the double range).
bool parse_decimal(std::string_view field, char decimal_separator, double& value);

// Parse a normalised line into a record.  False when the line holds too few
// fields or a field that is not a number; the fields converted before the
// failing one keep their new values, the rest their old ones.  When
// `more_fields` is given and the line has enough fields, it tells whether
// fields follow those the record takes (they are ignored).
bool parse_boundary_line(std::string_view line, TCellBoundaries& record, char decimal_separator,
                         bool* more_fields = nullptr);
bool parse_density_line(std::string_view line, TCellDensities& record, char decimal_separator,
                        bool* more_fields = nullptr);

// The plausible density of a layer, in g cm-3: from 0.5 to 5, or 0 for a
// layer that is absent from the cell.
inline constexpr double lowest_density = 0.5;
inline constexpr double highest_density = 5.0;
bool plausible_density(double density);
// True when no layer's bottom lies above the bottom of the layer over it
// (heights in metres, positive up; a layer may be 0 thick).  The top of the
// water is left out: a top below the bottom of water is taken as the bottom
// of water by the cell rules.
bool ordered_downwards(const TCellBoundaries& record);

// What the line pairs of a run look like, to stop inputs that cannot be
// what they are said to be before their numbers reach an output: a density
// file whose densities are not in g cm-3 or not densities at all, a
// boundary file whose layers are not ordered downwards in most cells, the
// two files swapped, or numbers with a decimal comma read with a point (or
// the other way round).  Fed every line pair in file order; problem() is
// asked after each batch of pairs.
class InputCheck {
public:
    InputCheck(std::string boundary_path, std::string density_path, char decimal_separator);

    // The lines as read, before they are normalised: notes the first field
    // with a decimal mark that is not the separator ("2,5" read with a
    // point, "2.5" read with a comma).
    void look_at_marks(std::uint64_t line, std::string_view boundary_line, std::string_view density_line);
    // A pair that comes as records, without lines whose marks could be
    // looked at: only counted.
    void counted() { ++pairs_; }
    // A pair whose two lines parsed.
    void parsed(std::uint64_t line, const TCellBoundaries& boundaries, const TCellDensities& densities);
    // A pair that did not parse: its normalised lines, tried the other way
    // round to tell swapped files.
    void skipped(std::string_view boundary_line, std::string_view density_line);

    // What looks wrong with the pairs so far, as the message that stops the
    // run; none while they look like a boundary file and a density file.
    std::optional<std::string> problem() const;

private:
    std::optional<std::string> separator_problem() const;

    std::string boundary_path_;
    std::string density_path_;
    char separator_;
    std::uint64_t pairs_ = 0;
    std::uint64_t parsed_ = 0;
    std::uint64_t unordered_ = 0;
    std::uint64_t first_unordered_line_ = 0;
    std::uint64_t swapped_ = 0;  // skipped pairs that parse the other way round
    // The first density outside the plausible range.
    std::uint64_t bad_density_line_ = 0;
    std::size_t bad_density_layer_ = 0;
    double bad_density_ = 0;
    // The first field with the other decimal mark, and where.
    std::string other_mark_field_;
    std::uint64_t other_mark_line_ = 0;
    bool other_mark_in_density_file_ = false;
};

}  // namespace crustdens
