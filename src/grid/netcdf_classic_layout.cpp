#include "grid/netcdf_classic_layout.hpp"

#include <limits>

namespace crustdens {

namespace {

constexpr std::uint32_t tag_dimension = 0x0A;
constexpr std::uint32_t tag_variable = 0x0B;
constexpr std::uint32_t tag_attribute = 0x0C;
constexpr std::uint64_t streaming = 0xFFFFFFFFu;
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > saturated - b ? saturated : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? saturated : r;
}
std::uint64_t pad4(std::uint64_t n) { return add(n, 3) / 4 * 4; }

// Bytes per value of an external type; 0 for an unknown type.
std::uint64_t type_size(std::uint32_t t) {
    switch (t) {
        case 1: case 2: case 7: return 1;    // byte, char, ubyte
        case 3: case 8: return 2;            // short, ushort
        case 4: case 5: case 9: return 4;    // int, float, uint
        case 6: case 10: case 11: return 8;  // double, int64, uint64
        default: return 0;
    }
}

struct Reader {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    bool cdf5 = false;
    bool short_offsets = false;  // CDF-1: 32-bit begin
    bool ran_out = false;

    bool take(std::size_t n) {
        if (bytes.size() - at < n) {
            ran_out = true;
            return false;
        }
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!take(4)) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | bytes[at++];
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (!take(8)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | bytes[at++];
        return true;
    }
    // A count: 32 bits, 64 in CDF-5.
    bool count(std::uint64_t& v) {
        if (cdf5) return u64(v);
        std::uint32_t w;
        if (!u32(w)) return false;
        v = w;
        return true;
    }
    bool skip(std::uint64_t n) {
        if (n > bytes.size() - at) {
            ran_out = true;
            return false;
        }
        at += static_cast<std::size_t>(n);
        return true;
    }
    bool name(std::string& s) {
        std::uint64_t n;
        if (!count(n)) return false;
        const std::uint64_t padded = pad4(n);
        if (padded > bytes.size() - at) {
            ran_out = true;
            return false;
        }
        s.assign(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(padded);
        return true;
    }
};

}  // namespace

ClassicLayout walk_classic_header(std::span<const unsigned char> bytes) {
    ClassicLayout layout;
    auto corrupt = [&](const char* why) {
        layout.outcome = ClassicLayout::Outcome::corrupt;
        layout.error = why;
        layout.variables.clear();
        return layout;
    };
    Reader in{bytes};
    auto stop = [&](const char* why) {
        if (in.ran_out) {
            layout.outcome = ClassicLayout::Outcome::need_more;
            layout.variables.clear();
            return layout;
        }
        return corrupt(why);
    };
    if (!in.take(4)) return stop("");
    if (bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F') return corrupt("not a classic netCDF header");
    const unsigned version = bytes[3];
    if (version != 1 && version != 2 && version != 5) return corrupt("unknown classic netCDF version");
    in.at = 4;
    in.cdf5 = version == 5;
    in.short_offsets = version == 1;

    std::uint64_t numrecs;
    if (!in.count(numrecs)) return stop("");

    // Dimensions: their lengths, 0 for the record dimension.
    std::vector<std::uint64_t> dims;
    std::uint32_t tag;
    std::uint64_t n;
    if (!in.u32(tag) || !in.count(n)) return stop("");
    if (tag == tag_dimension) {
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string name;
            std::uint64_t length;
            if (!in.name(name) || !in.count(length)) return stop("");
            dims.push_back(length);
        }
    } else if (tag != 0 || n != 0) {
        return corrupt("the dimension list is malformed");
    }

    auto skip_attributes = [&]() -> bool {
        std::uint32_t atag;
        std::uint64_t count;
        if (!in.u32(atag) || !in.count(count)) return false;
        if (atag != tag_attribute && (atag != 0 || count != 0)) return false;
        if (atag == 0) return true;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string name;
            std::uint32_t type;
            std::uint64_t values;
            if (!in.name(name) || !in.u32(type) || !in.count(values)) return false;
            const std::uint64_t size = type_size(type);
            if (size == 0) return false;
            if (!in.skip(pad4(mul(values, size)))) return false;
        }
        return true;
    };
    if (!skip_attributes()) return stop("the global attribute list is malformed");

    struct Var {
        std::string name;
        std::uint64_t begin;
        std::uint64_t per_record;  // bytes of one record, or of all values for a fixed variable
        bool record;
    };
    std::vector<Var> vars;
    if (!in.u32(tag) || !in.count(n)) return stop("");
    if (tag == tag_variable) {
        for (std::uint64_t i = 0; i < n; ++i) {
            Var v;
            std::uint64_t ndims;
            if (!in.name(v.name) || !in.count(ndims)) return stop("");
            std::uint64_t size = 1;
            v.record = false;
            for (std::uint64_t k = 0; k < ndims; ++k) {
                std::uint64_t id;
                if (!in.count(id)) return stop("");
                if (id >= dims.size()) return corrupt("a variable names a dimension that does not exist");
                if (dims[id] == 0) {
                    if (k != 0) return corrupt("the record dimension is not a variable's first dimension");
                    v.record = true;
                } else {
                    size = mul(size, dims[id]);
                }
            }
            if (!skip_attributes()) return stop("a variable's attribute list is malformed");
            std::uint32_t type;
            std::uint64_t vsize;
            if (!in.u32(type) || !in.count(vsize)) return stop("");
            const std::uint64_t tsize = type_size(type);
            if (tsize == 0) return corrupt("a variable has an unknown type");
            v.per_record = mul(size, tsize);
            if (in.short_offsets) {
                std::uint32_t b;
                if (!in.u32(b)) return stop("");
                v.begin = b;
            } else if (!in.u64(v.begin)) {
                return stop("");
            }
            vars.push_back(std::move(v));
        }
    } else if (tag != 0 || n != 0) {
        return corrupt("the variable list is malformed");
    }
    const std::uint64_t header_end = in.at;

    // One record holds every record variable's values, each padded to four
    // bytes, except when there is only one record variable.
    std::uint64_t record_size = 0;
    int record_vars = 0;
    for (const Var& v : vars)
        if (v.record) {
            record_size = add(record_size, pad4(v.per_record));
            ++record_vars;
        }
    if (record_vars == 1)
        for (const Var& v : vars)
            if (v.record) record_size = v.per_record;

    for (const Var& v : vars) {
        if (v.begin < header_end) return corrupt("a variable's values would overlap the header");
        std::uint64_t end = v.begin;
        if (!v.record)
            end = add(v.begin, v.per_record);
        else if (numrecs != streaming && numrecs > 0)
            end = add(add(v.begin, mul(numrecs - 1, record_size)), v.per_record);
        layout.variables.push_back({v.name, end});
    }
    layout.outcome = ClassicLayout::Outcome::complete;
    return layout;
}

}  // namespace crustdens
