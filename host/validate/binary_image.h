// What a plug-in file offers and needs, read from the file itself without loading it: the names
// in its export table (the ELF dynamic symbol table, or the PE export directory) and the
// libraries it imports. Any host looks up entry points by these names, so what is exported is
// the plug-in's whole face to the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace aim::validate {

enum class BinaryFormat { elf32, elf64, pe32, pe32_plus };

struct ExportedSymbol {
    std::string name;
    bool function = false; // code, not data (and, in a PE file, not forwarded to another DLL)

    bool operator==(const ExportedSymbol &other) const
    {
        return name == other.name && function == other.function;
    }
};

struct BinaryImage {
    BinaryFormat format = BinaryFormat::elf64;
    std::vector<ExportedSymbol> exports; // sorted by name
    std::vector<std::string> imports;    // the libraries it needs, in file order
};

// Reads the file at `path`. Throws std::runtime_error naming what is wrong with it: not an ELF
// or PE file, or a table that points outside the file.
BinaryImage read_binary_image(const std::string &path);

// The same for the bytes of a file already in memory.
BinaryImage parse_binary_image(std::string_view bytes);

// "ELF 32-bit", "PE32+" and so on.
const char *format_name(BinaryFormat format);

bool is_windows_format(BinaryFormat format);

} // namespace aim::validate
