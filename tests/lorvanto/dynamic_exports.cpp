/*
 * Reads a whole shared library into memory and gives the names of the symbols it exports, taken
 * from its dynamic symbol section. dynamic_exports checks the ELF magic and class byte, then picks
 * the 32- or 64-bit record types; exported_symbols walks the section headers, takes the first
 * SHT_DYNSYM section and the string section it links to, and keeps the symbols that are defined,
 * have global, weak or unique binding, and have default visibility. Each record is bounds-checked
 * through read_record, and a record lying past the end of the file gives nothing. A build whose
 * platform is not ELF always returns nothing.
 */
#include "dynamic_exports.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__ELF__)
#include <elf.h>
#endif

namespace aim::test {

#if defined(__ELF__)
namespace {

template <typename Record>
bool read_record(const std::vector<char> &bytes, std::size_t offset, Record &record)
{
    // Subtracting only after the offset check keeps a large offset from wrapping the sum: with 100
    // bytes, offset 90 and a 16-byte record, 10 < 16 gives false. memcpy fills an aligned local
    // instead of reading through a cast pointer.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Record)) return false;
    std::memcpy(&record, bytes.data() + offset, sizeof(Record));
    return true;
}

template <typename Header, typename Section, typename Symbol, unsigned char (*binding)(Symbol),
          unsigned char (*visibility)(Symbol)>
std::optional<std::set<std::string>> exported_symbols(const std::vector<char> &bytes)
{
    Header header;
    if (!read_record(bytes, 0, header)) return std::nullopt;
    // The first SHT_DYNSYM section settles the result; a file without one gives an empty set
    // rather than nothing.
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Section symbols;
        if (!read_record(bytes, header.e_shoff + i * header.e_shentsize, symbols)) {
            return std::nullopt;
        }
        if (symbols.sh_type != SHT_DYNSYM) continue;
        Section strings;
        // sh_link holds the section index of the symbol section's string table.
        if (!read_record(bytes, header.e_shoff + symbols.sh_link * header.e_shentsize, strings)) {
            return std::nullopt;
        }
        std::set<std::string> names;
        // The loop condition drops a partial record at the end of the section.
        for (std::size_t offset = symbols.sh_offset;
             offset + sizeof(Symbol) <= symbols.sh_offset + symbols.sh_size;
             offset += sizeof(Symbol)) {
            Symbol symbol;
            if (!read_record(bytes, offset, symbol)) return std::nullopt;
            const bool exported = symbol.st_shndx != SHN_UNDEF &&
                                  (binding(symbol) == STB_GLOBAL || binding(symbol) == STB_WEAK ||
                                   binding(symbol) == STB_GNU_UNIQUE) &&
                                  visibility(symbol) == STV_DEFAULT;
            const std::size_t name_offset = strings.sh_offset + symbol.st_name;
            // A name offset at or past the file end is skipped; strnlen below stops at the file
            // end when the name has no terminating NUL.
            if (!exported || name_offset >= bytes.size()) continue;
            names.insert(
                std::string(bytes.data() + name_offset,
                            strnlen(bytes.data() + name_offset, bytes.size() - name_offset)));
        }
        return names;
    }
    return std::set<std::string>{};
}

// These wrap the ELF macros as functions so they can be passed as template arguments.
unsigned char binding32(Elf32_Sym symbol) { return ELF32_ST_BIND(symbol.st_info); }
unsigned char visibility32(Elf32_Sym symbol) { return ELF32_ST_VISIBILITY(symbol.st_other); }
unsigned char binding64(Elf64_Sym symbol) { return ELF64_ST_BIND(symbol.st_info); }
unsigned char visibility64(Elf64_Sym symbol) { return ELF64_ST_VISIBILITY(symbol.st_other); }

} // namespace
#endif

std::optional<std::set<std::string>> dynamic_exports(const std::string &path)
{
#if defined(__ELF__)
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        return std::nullopt;
    }
    // The class byte chooses the record layout; any other value gives nothing.
    if (bytes[EI_CLASS] == ELFCLASS32) {
        return exported_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, binding32, visibility32>(bytes);
    }
    if (bytes[EI_CLASS] == ELFCLASS64) {
        return exported_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, binding64, visibility64>(bytes);
    }
    return std::nullopt;
#else
    (void)path;
    return std::nullopt;
#endif
}

} // namespace aim::test
