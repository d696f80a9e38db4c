#include "grid/raster_source.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <new>

#include "grid/grid_import.hpp"

namespace crustdens {

std::string_view sample_type_name(SampleType t) {
    switch (t) {
        case SampleType::int8: return "int8";
        case SampleType::uint8: return "uint8";
        case SampleType::int16: return "int16";
        case SampleType::uint16: return "uint16";
        case SampleType::int32: return "int32";
        case SampleType::uint32: return "uint32";
        case SampleType::float32: return "float32";
        case SampleType::float64: return "float64";
    }
    return "unknown";
}

std::string_view latitude_order_name(LatitudeOrder o) {
    return o == LatitudeOrder::north_first ? "north to south" : "south to north";
}

std::string_view longitude_convention_name(LongitudeConvention c) {
    switch (c) {
        case LongitudeConvention::signed_180: return "-180..180";
        case LongitudeConvention::positive_360: return "0..360";
        case LongitudeConvention::other: return "other";
    }
    return "other";
}

std::string refusal(std::string_view file, std::string_view reason) {
    std::string text = "Grid file ";
    text += file;
    text += " cannot be used: ";
    text += reason;
    return text;
}

RasterStatus RasterSource::read_rows(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1,
                                     float* out, std::int64_t row_step) {
    const RasterDescription& d = description_;
    if (r0 < 0 || r1 < r0 || r1 > d.ny || c0 < 0 || c1 < c0 || c1 > d.nx || row_step < c1 - c0)
        return RasterStatus::failure("Error by reading grid " + d.file + ": the window lies outside the grid");
    if (r0 == r1 || c0 == c1) return RasterStatus::success();
    return read_window(r0, r1, c0, c1, out, row_step);
}

RasterStatus load_columns(RasterSource& source, float* const* columns) {
    const RasterDescription& d = source.description();
    // About 16 MB of converted nodes per window.
    constexpr std::int64_t budget = std::int64_t{4} << 20;
    const std::int64_t block_rows = std::clamp<std::int64_t>(d.block_rows, 1, std::max<std::int64_t>(d.ny, 1));
    const std::int64_t block_cols = std::clamp<std::int64_t>(d.block_columns, 1, std::max<std::int64_t>(d.nx, 1));
    std::int64_t rows = block_rows;
    if (block_rows * d.nx < budget) rows = std::max<std::int64_t>(1, budget / d.nx) / block_rows * block_rows;
    rows = std::clamp<std::int64_t>(rows, block_rows, std::max<std::int64_t>(d.ny, 1));
    std::int64_t cols = d.nx;
    if (rows * d.nx > budget) cols = std::clamp<std::int64_t>(budget / (rows * block_cols), 1, d.nx) * block_cols;
    cols = std::min(cols, d.nx);

    std::vector<float> band;
    try {
        band.resize(static_cast<std::size_t>(rows * cols));
    } catch (const std::bad_alloc&) {
        return RasterStatus::failure("Error by reading grid " + d.file + ": no memory for a window of nodes");
    }
    for (std::int64_t r0 = 0; r0 < d.ny; r0 += rows) {
        const std::int64_t r1 = std::min(d.ny, r0 + rows);
        for (std::int64_t c0 = 0; c0 < d.nx; c0 += cols) {
            const std::int64_t c1 = std::min(d.nx, c0 + cols);
            const std::int64_t w = c1 - c0;
            if (RasterStatus s = source.read_rows(r0, r1, c0, c1, band.data(), w); !s) return s;
            for (std::int64_t c = c0; c < c1; ++c) {
                float* column = columns[c] + r0;
                const float* from = band.data() + (c - c0);
                for (std::int64_t i = 0; i < r1 - r0; ++i) column[i] = from[i * w];
            }
        }
    }
    return RasterStatus::success();
}

std::optional<AxisNodes> axis_from_ends(std::int64_t n, double first, double last, bool longitude) {
    if (n < 2 || !std::isfinite(first) || !std::isfinite(last)) return std::nullopt;
    const double raw = (last - first) / static_cast<double>(n - 1);
    if (!std::isfinite(raw) || raw == 0.0) return std::nullopt;
    AxisNodes a;
    a.descending = raw < 0.0;
    a.first = a.descending ? last : first;
    a.spacing = std::fabs(raw);
    if (longitude) {
        const LongitudeCover cover = longitude_cover(n, a.spacing);
        a.global = cover.global;
        a.seam_repeated = cover.seam_repeated;
        a.spacing = cover.spacing;
    }
    return a;
}

AxisRegularity::AxisRegularity(double first, double last, std::int64_t n)
    : spacing_(n >= 2 ? (last - first) / static_cast<double>(n - 1) : 0.0) {}

void AxisRegularity::add(double v) {
    if (seen_ > 0 && regular_) {
        const double step = v - previous_;
        if (!(std::fabs(step - spacing_) <= 0.01 * std::fabs(spacing_))) {
            regular_ = false;
            bad_step_ = seen_ - 1;
        }
    }
    previous_ = v;
    ++seen_;
}

namespace {

bool whole_degree(double v, double tolerance) { return std::fabs(v - std::nearbyint(v)) <= tolerance; }

}  // namespace

Registration registration_from_bounds(const AxisNodes& x, std::int64_t nx, const AxisNodes& y, std::int64_t ny) {
    const double tx = 0.01 * x.spacing;
    const double west = x.first - x.spacing / 2.0;
    bool pixel = whole_degree(west, tx);
    if (!x.global) pixel = pixel && whole_degree(x.first + static_cast<double>(nx - 1) * x.spacing + x.spacing / 2.0, tx);
    const double ty = 0.01 * y.spacing;
    const double south = y.first - y.spacing / 2.0;
    const double north = y.first + static_cast<double>(ny - 1) * y.spacing + y.spacing / 2.0;
    pixel = pixel && whole_degree(south, ty) && whole_degree(north, ty) && south >= -90.0 - ty && north <= 90.0 + ty;
    return pixel ? Registration::pixel : Registration::gridline;
}

namespace {

std::string normalised(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

struct UnitName {
    const char* name;
    double metres;
};

// Units whose conversion to metres is exact by definition.
constexpr UnitName height_units[] = {
    {"", 1.0},
    {"m", 1.0},
    {"meter", 1.0},
    {"meters", 1.0},
    {"metre", 1.0},
    {"metres", 1.0},
    {"km", 1000.0},
    {"kilometer", 1000.0},
    {"kilometers", 1000.0},
    {"kilometre", 1000.0},
    {"kilometres", 1000.0},
    {"ft", 0.3048},
    {"foot", 0.3048},
    {"feet", 0.3048},
    {"international_foot", 0.3048},
    {"international_feet", 0.3048},
    {"us_survey_foot", 1200.0 / 3937.0},
    {"us_survey_feet", 1200.0 / 3937.0},
    {"ftus", 1200.0 / 3937.0},
};

}  // namespace

std::optional<double> height_unit_factor(std::string_view units, std::string_view positive, std::string& why) {
    const std::string u = normalised(units);
    double factor = 0.0;
    for (const UnitName& n : height_units)
        if (u == n.name) factor = n.metres;
    if (factor == 0.0) {
        why = "heights in units \"" + std::string(units) + "\", which cannot be converted to metres with certainty";
        return std::nullopt;
    }
    const std::string p = normalised(positive);
    if (p == "down") return -factor;
    if (p.empty() || p == "up") return factor;
    why = "heights with positive = \"" + std::string(positive) + "\", neither up nor down";
    return std::nullopt;
}

std::string finish_geographic(RasterDescription& d) {
    // The nodes must be longitudes and latitudes; the pixels of a
    // pixel-registered grid whose outer nodes lie at the poles reach beyond
    // them, which is no reason to refuse it.
    const double west = d.x0;
    const double east = d.x0 + static_cast<double>(d.nx - 1) * d.dx;
    const double south = d.y0;
    const double north = d.y0 + static_cast<double>(d.ny - 1) * d.dy;
    const double tx = 0.01 * d.dx;
    const double ty = 0.01 * d.dy;
    if (!std::isfinite(west) || !std::isfinite(east) || !std::isfinite(south) || !std::isfinite(north))
        return "the node positions are not finite numbers";
    if (south < -90.0 - ty || north > 90.0 + ty)
        return "its latitudes run beyond the poles: the grid is not in geographic coordinates";
    if (west < -360.0 - tx || east > 720.0 + tx)
        return "its longitudes lie outside -360..720 degrees: the grid is not in geographic coordinates";
    const LongitudeCover cover = longitude_cover(d.nx, d.dx);
    d.global = cover.global;
    d.seam_repeated = cover.seam_repeated;
    if (!cover.global && east - west > 360.0) return "its longitudes span more than 360 degrees";
    // The convention by the span the grid covers: its pixels' edges for
    // pixel registration.
    const double half = d.registration == Registration::pixel ? d.dx / 2.0 : 0.0;
    if (west - half >= -180.0 - tx && east + half <= 180.0 + tx)
        d.longitude_convention = LongitudeConvention::signed_180;
    else if (west - half >= -tx && east + half <= 360.0 + tx)
        d.longitude_convention = LongitudeConvention::positive_360;
    else
        d.longitude_convention = LongitudeConvention::other;
    return {};
}

namespace {

// The value v as the stored type T holds it, when T can hold it exactly.
template <typename T>
std::optional<double> as_stored(double v) {
    if (std::isnan(v)) return std::nullopt;  // NaN is no data anyway
    if constexpr (std::is_floating_point_v<T>) {
        if (std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max()) && std::isfinite(v))
            return std::nullopt;
        return static_cast<double>(static_cast<T>(v));
    } else {
        if (v != std::nearbyint(v)) return std::nullopt;
        if (v < static_cast<double>(std::numeric_limits<T>::min()) || v > static_cast<double>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return v;
    }
}

template <typename T>
void add_no_data(std::vector<double>& out, double v) {
    if (const auto s = as_stored<T>(v); s && std::find(out.begin(), out.end(), *s) == out.end()) out.push_back(*s);
}

void add_no_data(std::vector<double>& out, SampleType t, double v) {
    switch (t) {
        case SampleType::int8: return add_no_data<std::int8_t>(out, v);
        case SampleType::uint8: return add_no_data<std::uint8_t>(out, v);
        case SampleType::int16: return add_no_data<std::int16_t>(out, v);
        case SampleType::uint16: return add_no_data<std::uint16_t>(out, v);
        case SampleType::int32: return add_no_data<std::int32_t>(out, v);
        case SampleType::uint32: return add_no_data<std::uint32_t>(out, v);
        case SampleType::float32: return add_no_data<float>(out, v);
        case SampleType::float64: return add_no_data<double>(out, v);
    }
}

template <typename T, int Count>
void unpack_rows(const T* src, std::int64_t src_row_step, std::int64_t src_col_step, std::int64_t rows,
                 std::int64_t cols, float* out, std::int64_t out_row_step, const NodeUnpacking& u) {
    const double scale = u.scale, offset = u.offset, factor = u.factor;
    const double* nd = u.no_data.data();
    const auto count = static_cast<int>(u.no_data.size());
    for (std::int64_t i = 0; i < rows; ++i) {
        const T* s = src + i * src_row_step;
        float* o = out + i * out_row_step;
        for (std::int64_t j = 0; j < cols; ++j) {
            const double v = static_cast<double>(s[j * src_col_step]);
            bool blank = std::isnan(v);
            if constexpr (Count == 1) {
                blank = blank || v == nd[0];
            } else if constexpr (Count == 2) {
                blank = blank || v == nd[0] || v == nd[1];
            } else if constexpr (Count < 0) {
                for (int k = 0; k < count; ++k) blank = blank || v == nd[k];
            }
            o[j] = blank ? blank_marker : static_cast<float>((v * scale + offset) * factor);
        }
    }
}

}  // namespace

NodeUnpacking NodeUnpacking::from(const RasterDescription& d) {
    NodeUnpacking u;
    u.scale = d.scale_factor;
    u.offset = d.add_offset;
    u.factor = d.unit_factor;
    if (d.fill_value) add_no_data(u.no_data, d.type, *d.fill_value);
    for (double v : d.missing_values) add_no_data(u.no_data, d.type, v);
    return u;
}

template <typename T>
void unpack_window(const T* src, std::int64_t src_row_step, std::int64_t src_col_step, std::int64_t rows,
                   std::int64_t cols, float* out, std::int64_t out_row_step, const NodeUnpacking& u) {
    switch (u.no_data.size()) {
        case 0: return unpack_rows<T, 0>(src, src_row_step, src_col_step, rows, cols, out, out_row_step, u);
        case 1: return unpack_rows<T, 1>(src, src_row_step, src_col_step, rows, cols, out, out_row_step, u);
        case 2: return unpack_rows<T, 2>(src, src_row_step, src_col_step, rows, cols, out, out_row_step, u);
        default: return unpack_rows<T, -1>(src, src_row_step, src_col_step, rows, cols, out, out_row_step, u);
    }
}

#define CRUSTDENS_UNPACK(T)                                                                                      \
    template void unpack_window<T>(const T*, std::int64_t, std::int64_t, std::int64_t, std::int64_t, float*, \
                                   std::int64_t, const NodeUnpacking&);
CRUSTDENS_UNPACK(std::int8_t)
CRUSTDENS_UNPACK(std::uint8_t)
CRUSTDENS_UNPACK(std::int16_t)
CRUSTDENS_UNPACK(std::uint16_t)
CRUSTDENS_UNPACK(std::int32_t)
CRUSTDENS_UNPACK(std::uint32_t)
CRUSTDENS_UNPACK(float)
CRUSTDENS_UNPACK(double)
#undef CRUSTDENS_UNPACK

}  // namespace crustdens
