// The five grid readers.  Each one recognises its format by the file's
// content, whatever the file's name, and fills the one common grid object.
// Result: reader_accepted (0), reader_not_accepted (1) or reader_unusable (2),
// see grid_import.hpp.
#pragma once

#include <string>
#include <string_view>

#include "common/message_sink.hpp"
#include "grid/grid_import.hpp"

namespace crustdens {

int read_surfer7(TGridImport& grid, const std::string& file_name, MessageSink& messages);
int read_surfer6(TGridImport& grid, const std::string& file_name, MessageSink& messages);
int read_geosoft(TGridImport& grid, const std::string& file_name, MessageSink& messages);
int read_surfer_text(TGridImport& grid, const std::string& file_name, MessageSink& messages);
int read_esri_text(TGridImport& grid, const std::string& file_name, MessageSink& messages);

// Header line parsers of the text readers.  Fields are separated by single
// spaces; numbers use `decimal_separator` and may have an exponent.
bool parse_keyword_line(std::string_view line, std::string& keyword, double& number,
                        char decimal_separator = '.');
bool parse_number_pair(std::string_view line, double& first, double& second,
                       char decimal_separator = '.');

}  // namespace crustdens
