/*
 * Turns the path in the ORVANE_PDF_EXAMINE_PROGRAM macro into a filesystem path.
 */
#include "support/own_programs.hpp"

namespace orvane::testing {

std::filesystem::path pdf_examine_program() { return ORVANE_PDF_EXAMINE_PROGRAM; }

}  // namespace orvane::testing
