// The functions and objects a shared library exports, read from its dynamic symbol table.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace aim::test {

// The names of the defined, globally visible symbols in the ELF file at `path`; nothing when
// the file cannot be read as ELF (or on a platform whose libraries are not ELF files).
std::optional<std::set<std::string>> dynamic_exports(const std::string &path);

} // namespace aim::test
