// A drawing the host tests read: CR LF line ends, a designation with an o-umlaut (the byte
// 0xF6), a two-digit year of each century and a body after the header.
#pragma once

namespace host_fixtures {

inline constexpr char kDrawing[] = "Kalvor Drawing V3.2 (export)\r\n"
                                   "3.2\r\n"
                                   "A3\r\n"
                                   "mm\r\n"
                                   "Welle \xF6lgeschmiert\r\n"
                                   "07.03.98\r\n"
                                   "01.02.05\r\n"
                                   "123.456 0.1\r\n"
                                   "LINE 0 0 100 0\r\n";

} // namespace host_fixtures
