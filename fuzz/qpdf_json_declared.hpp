// Included first by the libFuzzer build's PDF readers. qpdf 11's JSON.hh does not compile with
// clang 14 in C++20 (a defaulted virtual destructor inside the class destroys a std::vector of
// the class while it is still incomplete). The readers use no JSON: with JSON.hh's guard set
// here, qpdf's other headers see the class declared only.
#pragma once

#define JSON_HH
class JSON;
