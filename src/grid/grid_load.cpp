#include "grid/grid_import.hpp"
#include "grid/readers.hpp"

namespace crustdens {

bool TGridImport::load(const std::string& name, MessageSink& messages) {
    release_values();
    close_file();
    file_name = name;
    using Reader = int (*)(TGridImport&, const std::string&, MessageSink&);
    static constexpr Reader readers[] = {read_surfer7, read_surfer6, read_geosoft, read_surfer_text, read_esri_text};
    for (Reader reader : readers) {
        const int result = reader(*this, name, messages);
        if (result == reader_accepted) return true;
        if (result == reader_unusable) break;
    }
    release_values();
    close_file();
    format_kind = grid_format::none;
    return false;
}

}  // namespace crustdens
