// GDAL VRT documents: mosaics of GeoTIFF or EHdr tiles (gdalbuildvrt), read
// with GDAL (gdal_grid.hpp) as one grid.  A document is recognised by its
// root element, VRTDataset, after an optional byte-order mark, XML
// declaration, comments and document type declaration; a document with a
// document type declaration is refused: VRT has none, and the entities such
// a declaration defines are a way to make a parser expand text without end
// or read other files.  A source that takes a band beyond the 256th of its
// file is refused too: GDAL would set up every band before it.
#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "grid/gdal_grid.hpp"
#include "grid/grid_driver.hpp"
#include "grid/raster_driver.hpp"
#include "grid/reader_support.hpp"

namespace crustdens {

namespace {

struct VrtStart {
    bool root = false;     // the root element is VRTDataset
    bool doctype = false;  // a <!DOCTYPE ...> declaration comes before it
};

// Reads the document's prolog in the first bytes.
VrtStart read_prolog(std::span<const unsigned char> bytes) {
    const std::string_view b(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    VrtStart start;
    std::size_t i = b.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
        while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
        const std::string_view rest = b.substr(i);
        if (rest.substr(0, 11) == "<VRTDataset") {
            start.root = rest.size() == 11 || std::string_view(" \t\r\n>/").find(rest[11]) != std::string_view::npos;
            return start;
        }
        std::size_t end = std::string_view::npos;
        if (rest.substr(0, 5) == "<?xml") {
            end = rest.find("?>");
            if (end != std::string_view::npos) end += 2;
        } else if (rest.substr(0, 4) == "<!--") {
            end = rest.find("-->", 4);
            if (end != std::string_view::npos) end += 3;
        } else if (rest.substr(0, 9) == "<!DOCTYPE") {
            start.doctype = true;
            // An internal subset in brackets ends with "]>", else the first ">".
            const std::size_t bracket = rest.find('[');
            const std::size_t close = rest.find('>');
            end = bracket != std::string_view::npos && bracket < close ? rest.find("]>", bracket) : close;
            if (end != std::string_view::npos) end += end == close ? 1 : 2;
        }
        if (end == std::string_view::npos) return start;
        i += end;
    }
}

// The most bands of a source file a mosaic may take a band from: GDAL sets
// up every band of a source up to the one taken, so that a source band of
// millions makes it build millions of bands before it reads a node.
constexpr long most_source_bands = 256;
constexpr std::int64_t most_document_bytes = std::int64_t{64} << 20;

// The first source of the document (at any depth) whose SourceBand lies
// beyond most_source_bands, as the reason to refuse it; success when none
// does or the document does not parse (GDAL then says why).
Status source_band_problem(const CPLXMLNode* node) {
    for (; node != nullptr; node = node->psNext) {
        if (node->eType != CXT_Element) continue;
        if (EQUAL(node->pszValue, "SourceBand")) {
            const char* text = CPLGetXMLValue(node, nullptr, "1");
            const long band = std::strtol(text, nullptr, 10);
            if (band < 1 || band > most_source_bands)
                return Status::failure(std::string("a source of the mosaic takes band ") + text +
                                       " of its file (at most " + std::to_string(most_source_bands) + ")");
        }
        if (Status why = source_band_problem(node->psChild); !why) return why;
    }
    return Status::success();
}

Status source_band_problem(const GridFile& file) {
    const std::int64_t size = file.size();
    if (size < 0 || size > most_document_bytes)
        return Status::failure("the document is larger than " + std::to_string(most_document_bytes >> 20) + " MB");
    std::string text(static_cast<std::size_t>(size), '\0');
    if (file.read_at(text.data(), text.size(), 0) != size) return Status::success();  // GDAL's read will say why
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLXMLNode* root = CPLParseXMLString(text.c_str());
    CPLPopErrorHandler();
    CPLErrorReset();
    if (root == nullptr) return Status::success();
    Status why = source_band_problem(root);
    CPLDestroyXMLNode(root);
    return why;
}

class VrtDriver final : public GridDriver {
public:
    GridFormat format() const override { return GridFormat::vrt; }
    std::string_view name() const override { return "GDAL VRT mosaic"; }
    std::string_view short_name() const override { return "GDAL VRT"; }
    GridFileType file_type() const override { return {"GDAL Virtual Raster", "*.vrt"}; }
    GridStatisticsRule statistics_rule() const override { return grid_detail::raster_statistics_rule(); }

    // An XML document whose root element is VRTDataset.
    bool identify(const GridProbe& probe) const override { return read_prolog(probe.head).root; }

    Status near_miss(const GridProbe& probe) const override {
        return grid_detail::missing_signature(probe, {".vrt"}, "VRT", "an XML document whose root element is VRTDataset");
    }

    GridLoad load(const std::shared_ptr<const GridFile>& file, TGridImport& grid,
                  const LoadOptions& options) const override {
        grid.format_kind = GridFormat::vrt;
        std::vector<unsigned char> head(GridProbe::head_bytes);
        const std::int64_t got = file->read_at(head.data(), head.size(), 0);
        head.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (read_prolog(head).doctype)
            return grid_detail::refuse(grid, file->name(),
                                       "it declares a document type (<!DOCTYPE ...>), which a VRT document does not "
                                       "have; its entities are not expanded");
        if (Status why = source_band_problem(*file); !why)
            return grid_detail::refuse(grid, file->name(), why.message());
        return grid_detail::load_raster(open_gdal_grid(file->name()), grid, options);
    }
};

}  // namespace

const GridDriver& vrt_driver() {
    static const VrtDriver driver;
    return driver;
}

}  // namespace crustdens
