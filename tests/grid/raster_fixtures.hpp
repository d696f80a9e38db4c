// Fixtures of the netCDF and GDAL grid tests: a set of nodes, written as
// netCDF through ncgen (Debian's netcdf-bin) from CDL text, and as GeoTIFF
// or ESRI EHdr through GDAL.
#pragma once

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/grid_import.hpp"
#include "grid/raster_source.hpp"
#include "grid_files.hpp"

namespace crustdens::test_support {

inline std::string num(double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

inline constexpr double no_node = std::numeric_limits<double>::quiet_NaN();

// Nodes in metres, row 0 south: z[r * nx + c]; NaN for a blank node.
struct NodeSet {
    std::int64_t nx = 0, ny = 0;
    double x0 = 0, dx = 1, y0 = 0, dy = 1;
    std::vector<double> z;
    double at(std::int64_t c, std::int64_t r) const { return z[static_cast<std::size_t>(r * nx + c)]; }
};

// Heights that are whole multiples of 0.5 m (so that int16 with scale 0.5
// holds them exactly), different at every node, with one blank node.
inline NodeSet sample_nodes(std::int64_t nx, std::int64_t ny, double x0, double dx, double y0, double dy) {
    NodeSet s{nx, ny, x0, dx, y0, dy, {}};
    for (std::int64_t r = 0; r < ny; ++r)
        for (std::int64_t c = 0; c < nx; ++c) s.z.push_back(0.5 * static_cast<double>((c * 37 + r * 101) % 4001 - 2000));
    s.z[static_cast<std::size_t>(1 * nx + 2)] = no_node;
    return s;
}

// How the values are stored.
struct Packing {
    std::string type = "float";  // CDL type: byte, short, int, float, double
    double scale = 1.0;
    double offset = 0.0;
    bool write_packing = false;  // scale_factor / add_offset attributes
    double fill = -99999.0;      // stored value of a blank node
};

inline std::string stored_text(double z, const Packing& p) {
    if (std::isnan(z)) return num(p.fill);
    const double v = (z - p.offset) / p.scale;
    return num(p.type == "float" || p.type == "double" ? v : std::nearbyint(v));
}

struct CdlOptions {
    std::string lon_name = "lon", lat_name = "lat", var = "z";
    std::string lon_attributes = "units = \"degrees_east\"";
    std::string lat_attributes = "units = \"degrees_north\"";
    std::string var_attributes;     // "a = 1 ; b = \"x\"" (applied to var)
    std::string global_attributes;  // ":a = 1 ;" lines
    std::string extra_variables;    // whole declarations
    std::string extra_data;
    bool north_first = false;
    bool transposed = false;
    bool record_latitude = false;  // latitude the unlimited (record) dimension
};

inline std::string attributes(const std::string& owner, const std::string& list) {
    std::string out;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(" ; ", at);
        if (end == std::string::npos) end = list.size();
        out += "    " + owner + ":" + list.substr(at, end - at) + " ;\n";
        at = end + 3;
    }
    return out;
}

// A COARDS/CF 2-D grid in CDL; lon[] and lat[] are written as given.
inline std::string cdl_2d(const NodeSet& s, const Packing& p, const CdlOptions& o,
                          const std::vector<double>& lon, const std::vector<double>& lat) {
    std::string t = "netcdf g {\ndimensions:\n  " + o.lon_name + " = " + std::to_string(lon.size()) + " ;\n  " +
                    o.lat_name + " = " + (o.record_latitude ? std::string("UNLIMITED") : std::to_string(lat.size())) +
                    " ;\nvariables:\n";
    t += "  double " + o.lon_name + "(" + o.lon_name + ") ;\n" + attributes(o.lon_name, o.lon_attributes);
    t += "  double " + o.lat_name + "(" + o.lat_name + ") ;\n" + attributes(o.lat_name, o.lat_attributes);
    const std::string dims = o.transposed ? o.lon_name + ", " + o.lat_name : o.lat_name + ", " + o.lon_name;
    t += "  " + p.type + " " + o.var + "(" + dims + ") ;\n";
    std::string va = o.var_attributes;
    if (p.write_packing) va += std::string(va.empty() ? "" : " ; ") + "scale_factor = " + num(p.scale) + " ; add_offset = " + num(p.offset);
    t += attributes(o.var, va) + o.extra_variables;
    if (!o.global_attributes.empty()) t += "// global attributes:\n" + o.global_attributes + "\n";
    t += "data:\n  " + o.lon_name + " = ";
    for (std::size_t i = 0; i < lon.size(); ++i) t += (i ? ", " : "") + num(lon[i]);
    t += " ;\n  " + o.lat_name + " = ";
    for (std::size_t i = 0; i < lat.size(); ++i) t += (i ? ", " : "") + num(lat[i]);
    t += " ;\n  " + o.var + " = ";
    bool first = true;
    auto put = [&](std::int64_t c, std::int64_t r) {
        const std::int64_t row = o.north_first ? s.ny - 1 - r : r;
        t += (first ? "" : ", ") + stored_text(s.at(c, row), p);
        first = false;
    };
    if (o.transposed) {
        for (std::int64_t c = 0; c < s.nx; ++c)
            for (std::int64_t r = 0; r < s.ny; ++r) put(c, r);
    } else {
        for (std::int64_t r = 0; r < s.ny; ++r)
            for (std::int64_t c = 0; c < s.nx; ++c) put(c, r);
    }
    t += " ;\n" + o.extra_data + "}\n";
    return t;
}

// The coordinates of a node set, as a file would store them.
inline std::vector<double> lon_of(const NodeSet& s) {
    std::vector<double> v;
    for (std::int64_t c = 0; c < s.nx; ++c) v.push_back(s.x0 + static_cast<double>(c) * s.dx);
    return v;
}
inline std::vector<double> lat_of(const NodeSet& s, bool north_first = false) {
    std::vector<double> v;
    for (std::int64_t r = 0; r < s.ny; ++r) v.push_back(s.y0 + static_cast<double>(north_first ? s.ny - 1 - r : r) * s.dy);
    return v;
}

inline std::string cdl_2d(const NodeSet& s, const Packing& p = {}, const CdlOptions& o = {}) {
    return cdl_2d(s, p, o, lon_of(s), lat_of(s, o.north_first));
}

// The one-dimensional layout of the mapping tools: ranges, spacing,
// dimension and z(xysize), rows from the north.
inline std::string cdl_1d(const NodeSet& s, const Packing& p, bool pixel, const std::string& z_attributes = {}) {
    const double hx = pixel ? s.dx / 2 : 0, hy = pixel ? s.dy / 2 : 0;
    const double x1 = s.x0 + static_cast<double>(s.nx - 1) * s.dx, y1 = s.y0 + static_cast<double>(s.ny - 1) * s.dy;
    std::string za = "node_offset = " + std::string(pixel ? "1" : "0");
    if (p.write_packing) za += " ; scale_factor = " + num(p.scale) + " ; add_offset = " + num(p.offset);
    if (!z_attributes.empty()) za += " ; " + z_attributes;
    std::string t = "netcdf g {\ndimensions:\n  side = 2 ;\n  xysize = " + std::to_string(s.nx * s.ny) +
                    " ;\nvariables:\n  double x_range(side) ;\n    x_range:units = \"user_x_unit\" ;\n"
                    "  double y_range(side) ;\n  double z_range(side) ;\n    z_range:units = \"user_z_unit\" ;\n"
                    "  double spacing(side) ;\n  int dimension(side) ;\n  " +
                    p.type + " z(xysize) ;\n" + attributes("z", za) + "// global attributes:\n  :title = \"\" ;\n";
    t += "data:\n  x_range = " + num(s.x0 - hx) + ", " + num(x1 + hx) + " ;\n  y_range = " + num(s.y0 - hy) + ", " +
         num(y1 + hy) + " ;\n  z_range = -1000, 1000 ;\n  spacing = " + num(s.dx) + ", " + num(s.dy) +
         " ;\n  dimension = " + std::to_string(s.nx) + ", " + std::to_string(s.ny) + " ;\n  z = ";
    bool first = true;
    for (std::int64_t r = s.ny - 1; r >= 0; --r)
        for (std::int64_t c = 0; c < s.nx; ++c) {
            t += (first ? "" : ", ") + stored_text(s.at(c, r), p);
            first = false;
        }
    return t + " ;\n}\n";
}

inline bool have_ncgen() { return std::system("command -v ncgen > /dev/null 2>&1") == 0; }

// Writes `cdl` and converts it with `ncgen -k kind` (classic, 64-bit
// offset, cdf5, nc4, nc7); the netCDF file's path.
inline std::string ncgen(const std::string& cdl, const std::string& kind, const std::string& name) {
    const std::string source = temp_path(name + ".cdl");
    const std::string target = temp_path(name);
    write_text(source, cdl);
    const std::string command = "ncgen -b -k '" + kind + "' -o '" + target + "' '" + source + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << cdl.substr(0, 2000);
    return target;
}

struct GdalOptions {
    GDALDataType type = GDT_Float32;
    double scale = 1.0, offset = 0.0;
    bool write_packing = false;
    std::optional<double> nodata = -99999.0;
    crustdens::Registration registration = crustdens::Registration::pixel;  // AREA_OR_POINT Area or Point
    bool south_up = false;  // rows from the south (positive y pixel size)
    std::vector<std::string> creation;  // creation options, KEY=VALUE
    bool geographic = true;             // EPSG:4326, else no coordinate system
};

// Writes the node set as a Surfer 7 grid (a missing node as the format's
// blank value) in the test's folder.
inline std::string write_surfer7(const NodeSet& s, const std::string& name) {
    Surfer7Header h;
    h.nx = static_cast<std::int32_t>(s.nx);
    h.ny = static_cast<std::int32_t>(s.ny);
    h.xmin = s.x0;
    h.ymin = s.y0;
    h.dx = s.dx;
    h.dy = s.dy;
    std::vector<double> values;
    for (double z : s.z) values.push_back(std::isnan(z) ? 1.70141e38 : z);
    const std::string path = temp_path(name);
    write_file(path, surfer7(h, values).data);
    return path;
}

// Writes the node set with GDAL's `driver` (GTiff, EHdr): pixel centres at
// the nodes.
inline std::string write_gdal(const NodeSet& s, const std::string& driver, const std::string& name,
                              const GdalOptions& o = {}) {
    GDALAllRegister();
    const std::string path = temp_path(name);
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDataset* ds = mem->Create("", static_cast<int>(s.nx), static_cast<int>(s.ny), 1, o.type, nullptr);
    double gt[6] = {s.x0 - s.dx / 2, s.dx, 0, s.y0 + (static_cast<double>(s.ny) - 0.5) * s.dy, 0, -s.dy};
    if (o.south_up) {
        gt[3] = s.y0 - s.dy / 2;
        gt[5] = s.dy;
    }
    ds->SetGeoTransform(gt);
    if (o.geographic) {
        OGRSpatialReference srs;
        srs.importFromEPSG(4326);
        ds->SetSpatialRef(&srs);
    }
    if (o.registration == crustdens::Registration::gridline) ds->SetMetadataItem(GDALMD_AREA_OR_POINT, GDALMD_AOP_POINT);
    GDALRasterBand* band = ds->GetRasterBand(1);
    std::vector<double> row(static_cast<std::size_t>(s.nx));
    const double fill = o.nodata.value_or(-99999.0);
    for (std::int64_t i = 0; i < s.ny; ++i) {
        const std::int64_t r = o.south_up ? i : s.ny - 1 - i;
        for (std::int64_t c = 0; c < s.nx; ++c) {
            const double z = s.at(c, r);
            row[static_cast<std::size_t>(c)] = std::isnan(z) ? fill : (z - o.offset) / o.scale;
        }
        EXPECT_EQ(band->RasterIO(GF_Write, 0, static_cast<int>(i), static_cast<int>(s.nx), 1, row.data(),
                                 static_cast<int>(s.nx), 1, GDT_Float64, 0, 0, nullptr),
                  CE_None);
    }
    if (o.nodata) {
        // A 64-bit integer band keeps its no-data value as an integer.
        if (o.type == GDT_Int64)
            band->SetNoDataValueAsInt64(static_cast<std::int64_t>(*o.nodata));
        else
            band->SetNoDataValue(*o.nodata);
    }
    if (o.write_packing) {
        band->SetScale(o.scale);
        band->SetOffset(o.offset);
    }
    char** options = nullptr;
    for (const auto& kv : o.creation) options = CSLAddString(options, kv.c_str());
    GDALDriver* out = GetGDALDriverManager()->GetDriverByName(driver.c_str());
    GDALDataset* copy = out->CreateCopy(path.c_str(), ds, FALSE, options, nullptr, nullptr);
    EXPECT_NE(copy, nullptr) << driver << " " << path;
    if (copy != nullptr) GDALClose(copy);
    CSLDestroy(options);
    GDALClose(ds);
    return path;
}

// Every node of a source, row 0 south: v[r * nx + c].
inline std::vector<float> read_all(crustdens::RasterSource& src) {
    const auto& d = src.description();
    std::vector<float> v(static_cast<std::size_t>(d.nx * d.ny));
    const crustdens::Status s = src.read_rows(0, d.ny, 0, d.nx, v.data(), d.nx);
    EXPECT_TRUE(s.ok()) << s.message();
    return v;
}

// Expects every node to be the node set's value in single precision.
inline void expect_nodes(const NodeSet& s, const std::vector<float>& v, const std::string& what) {
    ASSERT_EQ(v.size(), s.z.size()) << what;
    int wrong = 0;
    for (std::int64_t r = 0; r < s.ny; ++r)
        for (std::int64_t c = 0; c < s.nx && wrong < 5; ++c) {
            const double z = s.at(c, r);
            const float want = std::isnan(z) ? crustdens::blank_marker : static_cast<float>(z);
            const float got = v[static_cast<std::size_t>(r * s.nx + c)];
            if (got != want) {
                ++wrong;
                ADD_FAILURE() << what << ": node (" << c << ", " << r << ") is " << got << ", expected " << want;
            }
        }
}

}  // namespace crustdens::test_support
