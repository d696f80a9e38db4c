// The ESRI-style header of an EHdr raster: a .hdr file beside the data file
// (same name, extension .hdr or .HDR) of keyword and value lines, read
// apart from GDAL so that the load can decide whether the data file is
// what the header describes before anything else reads it.
//
// The data file has no signature of its own; the header claims it only when
// the header is well formed (every line a keyword and a value, NROWS and
// NCOLS whole numbers of at least 2 and at most 2147483647, NBITS one GDAL
// reads) and the data file's size is exactly what the header implies
// (SKIPBYTES, then NBANDS bands of NROWS x NCOLS values of NBITS bits in
// the LAYOUT given, with the row and band lengths the header may state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/status.hpp"

namespace crustdens {

struct EhdrHeader {
    std::string path;     // the header file
    std::string problem;  // empty when the header is well formed, else why not
    std::int64_t rows = 0, columns = 0, bands = 1, bits = 0, skip_bytes = 0;
    // The bytes of a data file that holds exactly what the header
    // describes (well-formed headers only).
    std::uint64_t implied_bytes = 0;

    bool well_formed() const { return problem.empty(); }
};

// The header beside `data_file`, or nothing when there is none.  A header
// larger than 64 KB, of binary bytes or of malformed lines is returned with
// its problem.
std::optional<EhdrHeader> read_ehdr_header(const std::string& data_file);

// Why `data_file`, of `data_bytes` bytes, is not the raster its header
// describes, as a failure's message; success when it is.
Status ehdr_mismatch(const EhdrHeader& header, std::int64_t data_bytes);

}  // namespace crustdens
