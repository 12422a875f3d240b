#include "support/own_programs.hpp"

namespace orvane::testing {

std::filesystem::path pdf_inspect_program() { return ORVANE_PDF_INSPECT_PROGRAM; }

}  // namespace orvane::testing
