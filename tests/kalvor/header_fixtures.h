// Drawing header fixtures shared by the core tests (bytes through a TextReader) and the
// plug-in tests (files through the exported command): each names the bytes of a drawing, or a
// kind of name that is no readable file, with the result and the assignments it must give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvor::test {

// What the command is handed.
enum class FixtureSource {
    kFile,          // a regular file holding `bytes`, named with slashes
    kHostPath,      // the same, named the host's way with backslashes
    kMissingFile,   // a name in an existing folder with no file behind it
    kDirectory,     // a folder
    kFifo,          // a FIFO without a writer
    kDevice,        // /dev/zero
    kNullName,      // a null pointer
    kEmptyName,     // the empty text
};

struct HeaderFixture {
    std::string name;
    FixtureSource source;
    std::string bytes;
    int32_t result;
    std::vector<std::string> assignments; // in the order sent, options "NORECINFO"
};

// The values of a header in send order: VERSION, FORMAT, DIM, BEZ, CREATED, MODID, ZEROX, ZEROY.
using HeaderValues = std::vector<std::string>;

// The eight assignments for these values.
std::vector<std::string> assignments_of(const HeaderValues &values);

// Every fixture, file-backed and otherwise.
const std::vector<HeaderFixture> &header_fixtures();

// True when a fixture is a byte image the cores can read without a file.
inline bool has_bytes(const HeaderFixture &fixture)
{
    return fixture.source == FixtureSource::kFile || fixture.source == FixtureSource::kHostPath;
}

} // namespace kalvor::test
