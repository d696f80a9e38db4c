/*
 * Works out from the bytes of a classic netCDF header where the values of its variables begin and
 * end. walk_classic_header() drives one Walk through the header in file order: signature,
 * dimensions, global attributes, variables, then the extents. Every step starts where the one
 * before left the Reader's cursor, so the order cannot change. A step that returns false ends the
 * walk, and the Reader's ran_out flag then tells a header that goes on beyond the bytes from a
 * malformed one. Sizes taken from the header are multiplied and added with saturation, so that a
 * huge count cannot wrap round to a small one.
 */
#include "grid/netcdf_classic_layout.hpp"

#include <limits>

namespace crustdens {

namespace {

constexpr std::uint32_t tag_dimension = 0x0A;
constexpr std::uint32_t tag_variable = 0x0B;
constexpr std::uint32_t tag_attribute = 0x0C;
constexpr std::uint64_t streaming = 0xFFFFFFFFu;
// Stands for a size too large for 64 bits. It survives further add() and mul() by nonzero sizes,
// and check_classic_file() refuses a variable whose end has this value.
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > saturated - b ? saturated : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? saturated : r;
}
// Rounds up to a multiple of four: 5 gives 8, 8 stays 8. A saturated n gives a value just below
// the maximum, still more than a buffer can hold.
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

// A cursor over the header's big-endian bytes. `at` does not pass bytes.size(), so the subtraction
// bytes.size() - at cannot wrap. A read that does not fit sets ran_out and leaves the cursor where
// it was.
struct Reader {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    bool cdf5 = false;
    bool short_offsets = false;  // CDF-1: 32-bit begin
    bool ran_out = false;

    // Tests for room without moving the cursor; the caller advances it.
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
    // Compares in 64 bits before the cast, so a saturated length fails here instead of being cut
    // to a small step.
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
        // The padded length is tested before the string is built, so a false count cannot cause a
        // huge allocation. A name of 5 characters takes 8 bytes.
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

// One variable as the header describes it.
struct VariableEntry {
    std::string name;
    std::uint64_t begin = 0;
    std::uint64_t per_record = 0;  // bytes of one record, or of all values of a fixed variable
    bool record = false;
};

// The walk: each step false when the bytes ran out or the header is
// malformed (`why` then says how).
class Walk {
public:
    explicit Walk(std::span<const unsigned char> bytes) : in_{bytes} {}

    bool magic() {
        if (!in_.take(4)) return false;
        const auto& b = in_.bytes;
        if (b[0] != 'C' || b[1] != 'D' || b[2] != 'F') return malformed("not a classic netCDF header");
        const unsigned version = b[3];
        if (version != 1 && version != 2 && version != 5) return malformed("unknown classic netCDF version");
        // The version flags have to be set before the record count is read, because cdf5 decides
        // whether that count has 32 or 64 bits.
        in_.at = 4;
        in_.cdf5 = version == 5;
        in_.short_offsets = version == 1;
        return in_.count(numrecs_);
    }

    // Dimension lengths, 0 for the record dimension.
    bool dimensions() {
        std::uint32_t tag;
        std::uint64_t n;
        if (!in_.u32(tag) || !in_.count(n)) return false;
        // An absent list is written as tag 0 with count 0; the same holds for attributes and
        // variables.
        if (tag != tag_dimension) return tag == 0 && n == 0 ? true : malformed("the dimension list is malformed");
        // The count n is not used to reserve memory: the vector grows by entries really present,
        // and a false count ends when the bytes run out.
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string name;
            std::uint64_t length;
            if (!in_.name(name) || !in_.count(length)) return false;
            dims_.push_back(length);
        }
        return true;
    }

    bool attributes(const char* whose) {
        std::uint32_t tag;
        std::uint64_t count;
        if (!in_.u32(tag) || !in_.count(count)) return false;
        if (tag != tag_attribute) return tag == 0 && count == 0 ? true : malformed(whose);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string name;
            std::uint32_t type;
            std::uint64_t values;
            if (!in_.name(name) || !in_.u32(type) || !in_.count(values)) return false;
            const std::uint64_t size = type_size(type);
            // Without a known size the length of the values is unknown, and the walk would take
            // them for the next entry.
            if (size == 0) return malformed(whose);
            if (!in_.skip(pad4(mul(values, size)))) return false;
        }
        return true;
    }

    bool variables() {
        std::uint32_t tag;
        std::uint64_t n;
        if (!in_.u32(tag) || !in_.count(n)) return false;
        if (tag != tag_variable) return tag == 0 && n == 0 ? true : malformed("the variable list is malformed");
        for (std::uint64_t i = 0; i < n; ++i)
            if (!variable()) return false;
        return true;
    }

    // Where each variable's values end.
    bool extents(std::vector<ClassicVariableExtent>& out) {
        // The cursor stands at the end of the header only after variables() has succeeded.
        const std::uint64_t header_end = in_.at;
        // One record holds every record variable's values, each padded to
        // four bytes, except when there is only one record variable.
        std::uint64_t record_size = 0;
        int record_vars = 0;
        for (const VariableEntry& v : vars_)
            if (v.record) {
                record_size = add(record_size, pad4(v.per_record));
                ++record_vars;
            }
        // Record variables of 6 and 4 bytes give records of 8 + 4 = 12 bytes; one of 6 bytes alone
        // keeps 6.
        if (record_vars == 1)
            for (const VariableEntry& v : vars_)
                if (v.record) record_size = v.per_record;
        for (const VariableEntry& v : vars_) {
            if (v.begin < header_end) return malformed("a variable's values would overlap the header");
            std::uint64_t end = v.begin;
            // A record variable ends with its own part of the last record: begin 100, 3 records of
            // 12 bytes and 6 bytes of its own give 100 + 24 + 6 = 130. With no records, or a count
            // left open by streaming, end stays at begin and asks nothing of the file's length.
            if (!v.record)
                end = add(v.begin, v.per_record);
            else if (numrecs_ != streaming && numrecs_ > 0)
                end = add(add(v.begin, mul(numrecs_ - 1, record_size)), v.per_record);
            out.push_back({v.name, v.begin, end, v.record});
        }
        return true;
    }

    bool ran_out() const { return in_.ran_out; }
    const char* why() const { return why_; }

private:
    bool malformed(const char* why) {
        why_ = why;
        return false;
    }

    bool variable() {
        VariableEntry v;
        std::uint64_t ndims;
        if (!in_.name(v.name) || !in_.count(ndims)) return false;
        // Starts at 1, so a variable without dimensions holds one value.
        std::uint64_t size = 1;
        for (std::uint64_t k = 0; k < ndims; ++k) {
            std::uint64_t id;
            if (!in_.count(id)) return false;
            if (id >= dims_.size()) return malformed("a variable names a dimension that does not exist");
            if (dims_[id] == 0) {
                if (k != 0) return malformed("the record dimension is not a variable's first dimension");
                v.record = true;
            } else {
                size = mul(size, dims_[id]);
            }
        }
        if (!attributes("a variable's attribute list is malformed")) return false;
        std::uint32_t type;
        // Read to move the cursor on; the size comes from the dimension lengths and the type.
        std::uint64_t vsize;
        if (!in_.u32(type) || !in_.count(vsize)) return false;
        const std::uint64_t tsize = type_size(type);
        if (tsize == 0) return malformed("a variable has an unknown type");
        v.per_record = mul(size, tsize);
        if (in_.short_offsets) {
            std::uint32_t b;
            if (!in_.u32(b)) return false;
            v.begin = b;
        } else if (!in_.u64(v.begin)) {
            return false;
        }
        vars_.push_back(std::move(v));
        return true;
    }

    Reader in_;
    std::uint64_t numrecs_ = 0;
    std::vector<std::uint64_t> dims_;
    std::vector<VariableEntry> vars_;
    const char* why_ = "the header is malformed";
};

}  // namespace

ClassicLayout walk_classic_header(std::span<const unsigned char> bytes) {
    ClassicLayout layout;
    Walk walk(bytes);
    if (walk.magic() && walk.dimensions() && walk.attributes("the global attribute list is malformed") &&
        walk.variables() && walk.extents(layout.variables)) {
        layout.outcome = ClassicLayout::Outcome::complete;
        return layout;
    }
    // extents() may have stored some variables before it failed.
    layout.variables.clear();
    if (walk.ran_out()) {
        layout.outcome = ClassicLayout::Outcome::need_more;
    } else {
        layout.outcome = ClassicLayout::Outcome::corrupt;
        layout.error = walk.why();
    }
    return layout;
}

}  // namespace crustdens
