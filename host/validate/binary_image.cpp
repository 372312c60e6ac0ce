/*
 * Reads a plug-in's export and import names straight from the bytes of an ELF or PE file, without
 * loading it. parse_binary_image picks the format from the first bytes, hands the file to
 * parse_elf or parse_pe, and sorts the exports by name; read_binary_image first reads a whole file
 * into memory and then does the same. Both parsers reach the bytes only through Bytes, so any
 * offset a damaged file supplies ends in std::runtime_error, and kMaxEntries caps each loop over a
 * table. From ELF come the dynamic symbols and the needed-library entries; from PE come the export
 * directory and the import descriptors' names.
 */
#include "binary_image.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace aim::validate {

namespace {

// Every read of the file goes through this: a field that lies outside the file is an error of
// the file, never a read past the end of the buffer. All fields are little-endian.
class Bytes {
public:
    // Holds only a view, so the buffer it was made from must outlive it and every parser that
    // reads through it.
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }

    // Assembles `width` bytes least significant first: the loop walks from the last byte down and
    // shifts each earlier one in below it, so the bytes 34 12 give 0x1234. Testing `offset > size`
    // first keeps `size - offset` from wrapping, and comparing the remainder with `width` avoids
    // an `offset + width` that could overflow for a huge offset.
    uint64_t read(uint64_t offset, unsigned width) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < width) {
            throw std::runtime_error("a table points past the end of the file");
        }
        uint64_t value = 0;
        for (unsigned i = width; i-- > 0;) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[offset + i]);
        }
        return value;
    }
    // The narrowing casts drop nothing, since read fills no more than `width` bytes.
    uint8_t u8(uint64_t offset) const { return static_cast<uint8_t>(read(offset, 1)); }
    uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
    uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
    uint64_t u64(uint64_t offset) const { return read(offset, 8); }

    // The NUL-terminated text at `offset`, which must end before `limit`.
    std::string text(uint64_t offset, uint64_t limit) const
    {
        // The limit is clamped to the buffer, so a table whose declared size runs past the file
        // still cannot take the search outside it; an offset at or past the clamped limit fails
        // instead of yielding an empty name.
        limit = std::min<uint64_t>(limit, bytes_.size());
        if (offset >= limit) throw std::runtime_error("a name lies outside its table");
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(limit);
        const auto nul = std::find(begin, end, '\0');
        // A name with no NUL before the limit is an error, never a truncated string.
        if (nul == end) throw std::runtime_error("a name runs past the end of its table");
        return std::string(begin, nul);
    }

private:
    std::string_view bytes_;
};

// No real table comes near these; they only bound the work a damaged file can cause.
constexpr uint64_t kMaxEntries = 1u << 20;

// ELF

constexpr unsigned kSectionDynamicSymbols = 11; // SHT_DYNSYM
constexpr unsigned kSectionDynamic = 6;         // SHT_DYNAMIC
constexpr unsigned kSectionUndefined = 0;       // SHN_UNDEF
constexpr unsigned kSectionAbsolute = 0xFFF1;   // SHN_ABS
constexpr uint64_t kDynamicNeeded = 1;          // DT_NEEDED

// What parse_elf reads from the ELF header: whether the file is 64-bit, where the section header
// table starts, the size of one entry and how many there are; elf_section needs all four to find a
// section.
struct ElfLayout {
    bool wide;
    uint64_t section_table;
    unsigned section_entry_size;
    unsigned section_count;
};

// The section header fields the parser uses; `link` is the index of the section holding the names
// for a symbol or dynamic table.
struct ElfSection {
    unsigned type;
    uint64_t offset;
    uint64_t size;
    unsigned link;
    uint64_t entry_size;
};

// The index is checked against the count before anything is read, so a bad `link` taken from
// another section fails here. The field offsets differ between the 64-bit layout, with eight-byte
// offsets and sizes, and the 32-bit one. Example: with the table at 0x1000 in a 64-bit file, index
// 3 is read at 0x1000 + 3 * 64 = 0x10C0.
ElfSection elf_section(const Bytes &file, const ElfLayout &layout, unsigned index)
{
    if (index >= layout.section_count) throw std::runtime_error("a section link is out of range");
    const uint64_t at = layout.section_table + uint64_t{index} * layout.section_entry_size;
    if (layout.wide) {
        return {file.u32(at + 4), file.u64(at + 24), file.u64(at + 32), file.u32(at + 40),
                file.u64(at + 56)};
    }
    return {file.u32(at + 4), file.u32(at + 16), file.u32(at + 20), file.u32(at + 24),
            file.u32(at + 36)};
}

BinaryImage parse_elf(const Bytes &file)
{
    // Byte 4 of the identification picks the layout, 2 meaning 64-bit here; byte 5 must be 1,
    // because Bytes reads only little-endian fields.
    const unsigned elf_class = file.u8(4);
    if (elf_class != 1 && elf_class != 2) throw std::runtime_error("unknown ELF class");
    if (file.u8(5) != 1) throw std::runtime_error("a big-endian ELF file");
    BinaryImage image;
    ElfLayout layout{};
    layout.wide = elf_class == 2;
    image.format = layout.wide ? BinaryFormat::elf64 : BinaryFormat::elf32;
    // The header fields sit at different offsets by class, since the section table's offset is
    // eight bytes wide in the 64-bit header.
    if (layout.wide) {
        layout.section_table = file.u64(0x28);
        layout.section_entry_size = file.u16(0x3A);
        layout.section_count = file.u16(0x3C);
    } else {
        layout.section_table = file.u32(0x20);
        layout.section_entry_size = file.u16(0x2E);
        layout.section_count = file.u16(0x30);
    }
    // elf_section reads fields at fixed offsets, so only the standard entry size of each layout is
    // accepted.
    if (layout.section_entry_size != (layout.wide ? 64u : 40u)) {
        throw std::runtime_error("no ELF section table of the expected layout");
    }
    // Only the dynamic symbol table is required; a file with no dynamic section passes with an
    // empty imports list.
    bool found_symbols = false;
    for (unsigned index = 0; index < layout.section_count; ++index) {
        const ElfSection section = elf_section(file, layout, index);
        if (section.type == kSectionDynamicSymbols) {
            found_symbols = true;
            // A symbol entry is 24 bytes in the 64-bit layout and 16 in the 32-bit one, and the
            // info, other and section-index fields lie at different offsets within it.
            const unsigned symbol_size = layout.wide ? 24 : 16;
            if (section.entry_size != symbol_size) {
                throw std::runtime_error("a dynamic symbol table of unexpected layout");
            }
            const ElfSection names = elf_section(file, layout, section.link);
            // The count is capped at kMaxEntries and drops any part-entry left over from a size
            // that is not a multiple of the entry size; every read still goes through Bytes, so a
            // count that overruns the file throws.
            const uint64_t count = std::min(section.size / symbol_size, kMaxEntries);
            // Entry 0 is the reserved null symbol.
            for (uint64_t symbol = 1; symbol < count; ++symbol) {
                const uint64_t at = section.offset + symbol * symbol_size;
                const uint32_t name = file.u32(at);
                const unsigned info = file.u8(at + (layout.wide ? 4 : 12));
                const unsigned other = file.u8(at + (layout.wide ? 5 : 13));
                const unsigned section_index = file.u16(at + (layout.wide ? 6 : 14));
                // info holds the binding in its high four bits and the type in its low four, and
                // other's low two bits are the visibility. Example: info 0x12 gives binding 1 and
                // type 2.
                const unsigned binding = info >> 4;
                const unsigned type = info & 0xF;
                const unsigned visibility = other & 3;
                // Only what another module can find by name: defined, global, weak or unique,
                // visible by default or protected. Absolute symbols name symbol versions.
                if (section_index == kSectionUndefined || section_index == kSectionAbsolute) {
                    continue;
                }
                if (binding != 1 && binding != 2 && binding != 10) continue;
                if (visibility == 1 || visibility == 2) continue;
                // The name is an offset into the linked string table and has to end inside it;
                // only the types 2 and 10 set the function flag.
                image.exports.push_back({file.text(names.offset + name, names.offset + names.size),
                                         type == 2 || type == 10});
            }
        } else if (section.type == kSectionDynamic) {
            const ElfSection names = elf_section(file, layout, section.link);
            // A dynamic entry is a tag and a value, each eight bytes in 64-bit files and four in
            // 32-bit ones.
            const unsigned entry_size = layout.wide ? 16 : 8;
            const uint64_t count = std::min(section.size / entry_size, kMaxEntries);
            for (uint64_t entry = 0; entry < count; ++entry) {
                const uint64_t at = section.offset + entry * entry_size;
                const uint64_t tag = layout.wide ? file.u64(at) : file.u32(at);
                const uint64_t value = layout.wide ? file.u64(at + 8) : file.u32(at + 4);
                // Tag 0 ends the table, so entries after it are never read even when the section
                // is larger.
                if (tag == 0) break;
                if (tag == kDynamicNeeded) {
                    // For a needed-library entry the value is an offset into the linked string
                    // table.
                    image.imports.push_back(
                        file.text(names.offset + value, names.offset + names.size));
                }
            }
        }
    }
    if (!found_symbols) throw std::runtime_error("the ELF file has no dynamic symbol table");
    return image;
}

// PE

constexpr uint32_t kSectionExecutable = 0x20000000; // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kSectionCode = 0x20;             // IMAGE_SCN_CNT_CODE

// One section header: its relative virtual address and size in memory, its size and position in
// the file, and its flags.
struct PeSection {
    uint32_t address;
    uint32_t virtual_size;
    uint32_t raw_size;
    uint32_t raw_offset;
    uint32_t characteristics;
};

// Turns the relative virtual addresses that the PE tables use into file offsets by way of the
// section headers. It keeps a reference to the Bytes, so it must not outlive the object it was
// built from.
class PeFile {
public:
    PeFile(const Bytes &file, std::vector<PeSection> sections)
        : file_(file), sections_(std::move(sections))
    {
    }

    // Returns the first section whose range covers `rva`, the range being the larger of its memory
    // and file sizes, or null when none does; the subtraction keeps the upper bound from
    // overflowing. Example: a section at 0x1000 with virtual size 0x200 and raw size 0x400 covers
    // 0x1000 up to 0x13FF.
    const PeSection *section_of(uint32_t rva) const
    {
        for (const PeSection &section : sections_) {
            const uint32_t extent = std::max(section.virtual_size, section.raw_size);
            if (rva >= section.address && rva - section.address < extent) return &section;
        }
        return nullptr;
    }

    // Only addresses backed by file data convert; one inside a section but past its raw size
    // throws. Example: a section at 0x1000 with raw offset 0x400 maps rva 0x1010 to 0x410.
    uint64_t offset_of(uint32_t rva) const
    {
        const PeSection *section = section_of(rva);
        if (section == nullptr || rva - section->address >= section->raw_size) {
            throw std::runtime_error("an address lies in no section of the file");
        }
        return uint64_t{section->raw_offset} + (rva - section->address);
    }

    // The text has to end within its section's file data, not merely somewhere in the file.
    std::string text(uint32_t rva) const
    {
        const PeSection *section = section_of(rva);
        if (section == nullptr) throw std::runtime_error("a name lies in no section of the file");
        return file_.text(offset_of(rva), uint64_t{section->raw_offset} + section->raw_size);
    }

    const Bytes &bytes() const { return file_; }

private:
    const Bytes &file_;
    std::vector<PeSection> sections_;
};

BinaryImage parse_pe(const Bytes &file)
{
    // Offset 0x3C holds the file offset of the PE signature, and the COFF header follows the
    // signature's four bytes.
    const uint32_t header = file.u32(0x3C);
    if (file.u32(header) != 0x00004550) throw std::runtime_error("no PE signature");
    const uint64_t coff = uint64_t{header} + 4;
    // The COFF header gives the section count at +2 and the optional header's size at +16; the
    // optional header starts 20 bytes in, and the section headers follow it.
    const unsigned section_count = file.u16(coff + 2);
    const unsigned optional_size = file.u16(coff + 16);
    const uint64_t optional = coff + 20;
    BinaryImage image;
    // The optional header's magic selects the layout, and the two layouts place the directory
    // count and the directories at different offsets.
    const unsigned magic = file.u16(optional);
    uint64_t directories;
    uint32_t directory_count;
    if (magic == 0x10B) {
        image.format = BinaryFormat::pe32;
        directory_count = file.u32(optional + 92);
        directories = optional + 96;
    } else if (magic == 0x20B) {
        image.format = BinaryFormat::pe32_plus;
        directory_count = file.u32(optional + 108);
        directories = optional + 112;
    } else {
        throw std::runtime_error("unknown PE optional header");
    }
    std::vector<PeSection> sections;
    for (unsigned index = 0; index < section_count; ++index) {
        // Section headers are 40 bytes each and are found after the optional header by its
        // declared size, not by the magic's layout; the count is 16 bits, which bounds the loop.
        const uint64_t at = optional + optional_size + uint64_t{index} * 40;
        sections.push_back({file.u32(at + 12), file.u32(at + 8), file.u32(at + 16),
                            file.u32(at + 20), file.u32(at + 36)});
    }
    const PeFile pe(file, std::move(sections));

    // Directory 0 is the export directory; an address of 0 means nothing is exported and exports
    // stays empty.
    if (directory_count > 0 && file.u32(directories) != 0) {
        const uint32_t start = file.u32(directories);
        const uint32_t size = file.u32(directories + 4);
        const uint64_t directory = pe.offset_of(start);
        // The export directory gives the function count, the name count, and the addresses of
        // three arrays: names and ordinals are indexed together, and each ordinal indexes the
        // function array.
        const uint32_t function_count = file.u32(directory + 20);
        const uint32_t name_count = file.u32(directory + 24);
        const uint32_t functions = file.u32(directory + 28);
        const uint32_t names = file.u32(directory + 32);
        const uint32_t ordinals = file.u32(directory + 36);
        if (name_count > kMaxEntries) throw std::runtime_error("an export table beyond reason");
        for (uint32_t index = 0; index < name_count; ++index) {
            // Each name entry is a four-byte address of a text, and each ordinal a two-byte index
            // that is checked against function_count before the function array is read. Example:
            // name index 3 with ordinal 7 reads the address at functions + 28.
            const std::string name = pe.text(file.u32(pe.offset_of(names) + 4ull * index));
            const unsigned ordinal = file.u16(pe.offset_of(ordinals) + 2ull * index);
            if (ordinal >= function_count) throw std::runtime_error("an export ordinal is out of range");
            const uint32_t address = file.u32(pe.offset_of(functions) + 4ull * ordinal);
            // An address inside the export directory is a forwarder: a text naming another
            // DLL's export, not code of this one.
            const bool forwarded = address >= start && address - start < size;
            const PeSection *section = pe.section_of(address);
            // Either flag makes a section count as code; an address in no section counts as data.
            const bool code = !forwarded && section != nullptr &&
                              (section->characteristics & (kSectionExecutable | kSectionCode));
            image.exports.push_back({name, code});
        }
    }
    // Directory 1 is the import directory: a run of 20-byte descriptors with the library name's
    // address at +12, ended by one whose name address is 0 and capped at kMaxEntries.
    if (directory_count > 1 && file.u32(directories + 8) != 0) {
        const uint64_t descriptors = pe.offset_of(file.u32(directories + 8));
        for (uint64_t index = 0; index < kMaxEntries; ++index) {
            const uint32_t name = file.u32(descriptors + index * 20 + 12);
            if (name == 0) break;
            image.imports.push_back(pe.text(name));
        }
    }
    return image;
}

} // namespace

BinaryImage parse_binary_image(std::string_view bytes)
{
    const Bytes file(bytes);
    BinaryImage image;
    // ELF needs only its four-byte magic here; a PE file must be at least 0x40 bytes long, enough
    // to reach the offset at 0x3C that parse_pe reads first.
    if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\x7F" "ELF", 4)) {
        image = parse_elf(file);
    } else if (bytes.size() >= 0x40 && bytes.substr(0, 2) == "MZ") {
        image = parse_pe(file);
    } else {
        throw std::runtime_error("neither an ELF nor a PE file");
    }
    // Both formats come out in name order; duplicate names are kept, next to each other.
    std::sort(image.exports.begin(), image.exports.end(),
              [](const ExportedSymbol &a, const ExportedSymbol &b) { return a.name < b.name; });
    return image;
}

BinaryImage read_binary_image(const std::string &path)
{
    // Failing to open and failing to read throw different messages; an empty file goes on to
    // parsing and fails there as neither format.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot be opened");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot be read");
    return parse_binary_image(bytes);
}

const char *format_name(BinaryFormat format)
{
    switch (format) {
    case BinaryFormat::elf32: return "ELF 32-bit";
    case BinaryFormat::elf64: return "ELF 64-bit";
    case BinaryFormat::pe32: return "PE32";
    case BinaryFormat::pe32_plus: return "PE32+";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

bool is_windows_format(BinaryFormat format)
{
    return format == BinaryFormat::pe32 || format == BinaryFormat::pe32_plus;
}

} // namespace aim::validate
