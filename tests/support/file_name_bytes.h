// What rev_get_filename makes of every byte, written out by hand as input and output rather
// than taken from the plug-in's own list: a test that asks the code which bytes it replaces can
// only agree with it. The core tests, the bad-input matrix and the file-name fuzzer all check
// against this table.
#pragma once

#include <string>
#include <string_view>

namespace aim::test {

struct FileNameBytes {
    std::string_view in;
    std::string_view out;
};

// Bytes 0x00 to 0x7F, sixteen a row. NUL stays (a C text ends there anyway), the control
// bytes 0x01 to 0x1F and ? . \ & $ % / space : * " < > | become '_'.
inline constexpr FileNameBytes kFileNameBytes[] = {
    {std::string_view("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16),
     std::string_view("\0_______________", 16)},
    {"\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", "________________"},
    {" !\"#$%&'()*+,-./", "_!_#___'()_+,-__"},
    {"0123456789:;<=>?", "0123456789_;_=__"},
    {"@ABCDEFGHIJKLMNO", "@ABCDEFGHIJKLMNO"},
    {"PQRSTUVWXYZ[\\]^_", "PQRSTUVWXYZ[_]^_"},
    {"`abcdefghijklmno", "`abcdefghijklmno"},
    {"pqrstuvwxyz{|}~\x7F", "pqrstuvwxyz{_}~\x7F"},
};
// Every byte from 0x80 to 0xFF (Windows-1252 letters and signs) stays as it is.

// What the table makes of one byte.
inline char file_name_byte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return c;
    return kFileNameBytes[byte / 16].out[byte % 16];
}

// What the table makes of each byte of `text`.
inline std::string file_name_bytes(std::string_view text)
{
    std::string result(text);
    for (char &c : result) c = file_name_byte(c);
    return result;
}

} // namespace aim::test
