// The programs of this build that the server runs from its own folder, for
// tests that run the print pipeline inside the test program (whose folder
// holds none of them).
#pragma once

#include <filesystem>

namespace orvane::testing {

// orvane-pdf-examine of this build.
std::filesystem::path pdf_examine_program();

}  // namespace orvane::testing
