// The 8 x 16 character set of the text screen (code page 437).
#pragma once

#include <cstdint>

namespace vpc {

// 256 glyphs of 16 rows each; in each row byte the top bit is the leftmost dot.
extern const uint8_t TextFont8x16[256 * 16];

}  // namespace vpc
