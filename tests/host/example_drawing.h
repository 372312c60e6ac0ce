// The drawing the host tests read: the typical drawing with CR LF line ends, a designation
// with an o-umlaut (the byte 0xF6), a two-digit year of each century and geometry after the
// header.
#pragma once

#include <string>

#include "typical_drawing.h"

namespace host_fixtures {

inline const std::string kDrawing = aim::test::typical_drawing("\r\n");

} // namespace host_fixtures
