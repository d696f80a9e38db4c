// Where a classic netCDF file (CDF-1, CDF-2 "64-bit offset", CDF-5) keeps
// the values of its variables, read from the header.
//
// libnetcdf reads the values of a classic file with plain positioned reads
// and gives zeros for the part of a variable that lies beyond the end of a
// truncated file; this walk of the header lets the reader refuse such a file
// instead, and read the values of a fixed-size variable itself: they lie
// from `begin` on, big-endian, in the order of the variable's dimensions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace crustdens {

struct ClassicVariableExtent {
    std::string name;
    std::uint64_t begin = 0;  // the first value's byte in the file
    std::uint64_t end = 0;    // one byte past the variable's last value in the file
    bool record = false;      // a record variable: its records are interleaved with the others'
};

struct ClassicLayout {
    enum class Outcome { complete, need_more, corrupt };
    Outcome outcome = Outcome::corrupt;
    std::string error;  // when corrupt
    std::vector<ClassicVariableExtent> variables;
};

// Walks the header at the start of `bytes`.  need_more: the header goes on
// beyond the bytes given.
ClassicLayout walk_classic_header(std::span<const unsigned char> bytes);

}  // namespace crustdens
