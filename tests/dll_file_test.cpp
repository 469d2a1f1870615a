// The module file itself, read as bytes: its headers, its one export, the DLLs
// it imports, its version resource and manifest, and the code it hands the
// loader and the runtime to run at load. A small PE reader below does the
// parsing (the layouts are those of the PE/COFF format); every read is
// bounds-checked, so a damaged file fails these tests instead of crashing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/plugin_module.h"

#ifndef TC_PROJECT_VERSION
#error "TC_PROJECT_VERSION must give the project version (see tests/CMakeLists.txt)"
#endif

namespace tc_test {
namespace {

// ---- Bounds-checked reads ------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t unit) {
  // One UTF-16 unit at a time: the texts read here are ASCII.
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | unit >> 6);
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | unit >> 12);
    out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

// A view on some of the file's bytes. A read that would leave the view gives
// 0 (or an empty text) and clears the shared `ok` flag, so a parse runs on to
// its end and its caller checks the flag once. Offsets are 64-bit, so sums of
// 32-bit fields from the file cannot wrap around in this 32-bit program.
class Window {
 public:
  Window(std::span<const std::uint8_t> bytes, bool* ok) : bytes_(bytes), ok_(ok) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint64_t size() const { return bytes_.size(); }
  bool ok() const { return *ok_; }
  void Fail() const { *ok_ = false; }
  bool Has(std::uint64_t at, std::uint64_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }

  std::uint8_t U8(std::uint64_t at) const {
    if (!Has(at, 1)) return Zero();
    return bytes_[static_cast<std::size_t>(at)];
  }
  std::uint16_t U16(std::uint64_t at) const {
    if (!Has(at, 2)) return Zero();
    return static_cast<std::uint16_t>(U8(at) | U8(at + 1) << 8);
  }
  std::uint32_t U32(std::uint64_t at) const {
    if (!Has(at, 4)) return Zero();
    return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
  }
  // The `count` bytes at `at`; an empty view unless they all lie inside.
  Window Sub(std::uint64_t at, std::uint64_t count) const {
    if (!Has(at, count)) {
      Fail();
      return Window({}, ok_);
    }
    return Window(bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count)),
                  ok_);
  }
  Window From(std::uint64_t at) const { return Sub(at, at <= size() ? size() - at : 1); }

  // An 8-bit text ended by a NUL inside the view.
  std::string CString(std::uint64_t at) const {
    std::string out;
    for (; Has(at, 1); ++at) {
      if (U8(at) == 0) return out;
      out += static_cast<char>(U8(at));
    }
    Fail();
    return {};
  }
  // A UTF-16 text of `count` units, as UTF-8.
  std::string Utf16(std::uint64_t at, std::uint64_t count) const {
    std::string out;
    if (!Has(at, 2 * count)) {
      Fail();
      return out;
    }
    for (std::uint64_t i = 0; i < count; ++i) AppendUtf8(out, U16(at + 2 * i));
    return out;
  }
  // A UTF-16 text ended by a NUL inside the view, as UTF-8; `*end` gets the
  // offset just past the NUL.
  std::string Utf16z(std::uint64_t at, std::uint64_t* end) const {
    std::string out;
    for (; Has(at, 2); at += 2) {
      if (U16(at) == 0) {
        *end = at + 2;
        return out;
      }
      AppendUtf8(out, U16(at));
    }
    Fail();
    *end = size();
    return {};
  }

 private:
  std::uint8_t Zero() const {
    Fail();
    return 0;
  }

  std::span<const std::uint8_t> bytes_;
  bool* ok_;
};

std::string Hex(std::uint64_t n) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
  return "0x" + std::string(digits, end);
}

std::string Join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
  return out + "]";
}

// ---- Headers and sections ------------------------------------------------

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint32_t kSectionExecutable = 0x20000000;

// Slots of the data directory table.
constexpr int kExportDirectory = 0;
constexpr int kImportDirectory = 1;
constexpr int kResourceDirectory = 2;
constexpr int kTlsDirectory = 9;
constexpr int kDelayImportDirectory = 13;

struct Section {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t file_offset = 0;
  std::uint32_t file_size = 0;
  std::uint32_t flags = 0;
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct PeFile {
  std::vector<std::uint8_t> bytes;
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t magic = 0;
  std::uint64_t image_base = 0;
  std::uint32_t symbol_table = 0;  // file offset of the COFF symbol table; 0 once stripped
  std::uint32_t symbol_count = 0;
  std::vector<Section> sections;
  std::vector<DataDirectory> directories;

  Window File(bool* ok) const { return Window(bytes, ok); }
  DataDirectory Directory(int slot) const {
    return slot < std::ssize(directories) ? directories[slot] : DataDirectory{};
  }
  const Section* SectionAt(std::uint64_t rva) const {
    for (const Section& s : sections) {
      if (rva >= s.rva && rva - s.rva < std::max(s.virtual_size, s.file_size)) return &s;
    }
    return nullptr;
  }
  // The bytes from `rva` to the end of its section's data in the file.
  Window At(std::uint64_t rva, bool* ok) const {
    for (const Section& s : sections) {
      const std::uint32_t in_file =
          s.virtual_size ? std::min(s.virtual_size, s.file_size) : s.file_size;
      if (rva >= s.rva && rva - s.rva < in_file) {
        return File(ok).Sub(s.file_offset + (rva - s.rva), in_file - (rva - s.rva));
      }
    }
    *ok = false;
    return Window({}, ok);
  }
  Window AtVa(std::uint64_t va, bool* ok) const {
    return At(va >= image_base ? va - image_base : ~std::uint64_t{0}, ok);
  }
};

// Sets `*error` and gives an empty result, for the readers below.
std::nullopt_t Damaged(std::string* error, std::string message) {
  *error = std::move(message);
  return std::nullopt;
}

std::optional<PeFile> ParsePe(std::vector<std::uint8_t> bytes, std::string* error) {
  PeFile pe;
  pe.bytes = std::move(bytes);
  bool ok = true;
  const Window file = pe.File(&ok);
  if (file.U16(0) != 0x5A4D) return Damaged(error, "no MZ signature");
  const std::uint32_t pe_at = file.U32(0x3C);
  if (file.U32(pe_at) != 0x00004550) return Damaged(error, "no PE signature");

  const Window coff = file.Sub(pe_at + 4ull, 20);
  pe.machine = coff.U16(0);
  const std::uint16_t section_count = coff.U16(2);
  pe.symbol_table = coff.U32(8);
  pe.symbol_count = coff.U32(12);
  const std::uint16_t optional_size = coff.U16(16);
  pe.characteristics = coff.U16(18);

  const Window optional = file.Sub(pe_at + 24ull, optional_size);
  pe.magic = optional.U16(0);
  if (ok && pe.magic != kMagicPe32 && pe.magic != kMagicPe32Plus) {
    return Damaged(error, "unknown optional header magic " + Hex(pe.magic));
  }
  // PE32+ widens the image base and the stack and heap sizes after it, which
  // moves the directory table 16 bytes on.
  const bool pe32 = pe.magic == kMagicPe32;
  pe.image_base =
      pe32 ? optional.U32(28) : optional.U32(24) | std::uint64_t{optional.U32(28)} << 32;
  const std::uint64_t directories_at = pe32 ? 96 : 112;
  // No more slots than there are, nor than the optional header has room for.
  const std::uint64_t room =
      optional_size > directories_at ? (optional_size - directories_at) / 8 : 0;
  const std::uint64_t directory_count =
      std::min<std::uint64_t>({optional.U32(directories_at - 4), 16, room});
  for (std::uint64_t i = 0; i < directory_count && ok; ++i) {
    pe.directories.push_back(
        {optional.U32(directories_at + 8 * i), optional.U32(directories_at + 8 * i + 4)});
  }

  const Window table = file.Sub(pe_at + 24ull + optional_size, 40ull * section_count);
  for (std::uint32_t i = 0; i < section_count && ok; ++i) {
    const Window header = table.Sub(40ull * i, 40);
    Section s;
    for (int c = 0; c < 8 && header.U8(c) != 0; ++c) s.name += static_cast<char>(header.U8(c));
    s.virtual_size = header.U32(8);
    s.rva = header.U32(12);
    s.file_size = header.U32(16);
    s.file_offset = header.U32(20);
    s.flags = header.U32(36);
    pe.sections.push_back(s);
  }
  if (!ok) return Damaged(error, "the headers run past the end of the file");
  return pe;
}

std::optional<PeFile> ReadPeFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Damaged(error, "cannot open " + path);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  auto pe = ParsePe(std::move(bytes), error);
  if (!pe) *error = path + ": " + *error;
  return pe;
}

// The addresses in a table of 32-bit VAs, as RVAs: up to a zero word if
// `zero_ends` (which must then come before the end of `words`), else all the
// non-zero words of `words`.
std::vector<std::uint32_t> ReadAddresses(const PeFile& pe, Window words, bool zero_ends) {
  std::vector<std::uint32_t> rvas;
  for (std::uint64_t at = 0; at + 4 <= words.size() && words.ok(); at += 4) {
    const std::uint32_t va = words.U32(at);
    if (va == 0 && zero_ends) return rvas;
    if (va == 0) continue;
    if (va < pe.image_base) words.Fail();
    rvas.push_back(static_cast<std::uint32_t>(va - pe.image_base));
  }
  if (zero_ends) words.Fail();
  return rvas;
}

// ---- Exports, imports, TLS, symbols (PE32 layouts) -------------------------

struct NamedExport {
  std::string name;
  std::uint16_t index = 0;  // into Exports::functions
};

struct Exports {
  std::vector<std::uint32_t> functions;  // RVAs
  std::vector<NamedExport> names;
};

std::optional<Exports> ReadExports(const PeFile& pe, std::string* error) {
  Exports out;
  const DataDirectory directory = pe.Directory(kExportDirectory);
  if (directory.rva == 0) return out;
  bool ok = true;
  const Window header = pe.At(directory.rva, &ok).Sub(0, 40);
  const std::uint32_t function_count = header.U32(20);
  const std::uint32_t name_count = header.U32(24);
  const Window functions = function_count ? pe.At(header.U32(28), &ok) : Window({}, &ok);
  const Window names = name_count ? pe.At(header.U32(32), &ok) : Window({}, &ok);
  const Window indexes = name_count ? pe.At(header.U32(36), &ok) : Window({}, &ok);
  for (std::uint32_t i = 0; i < function_count && ok; ++i)
    out.functions.push_back(functions.U32(4ull * i));
  for (std::uint32_t i = 0; i < name_count && ok; ++i) {
    out.names.push_back({pe.At(names.U32(4ull * i), &ok).CString(0), indexes.U16(2ull * i)});
  }
  if (!ok) return Damaged(error, "the export directory is damaged");
  return out;
}

// The names of the DLLs in the import directory, in its order.
std::optional<std::vector<std::string>> ReadImportedDlls(const PeFile& pe, std::string* error) {
  std::vector<std::string> dlls;
  const DataDirectory directory = pe.Directory(kImportDirectory);
  if (directory.rva == 0) return dlls;
  bool ok = true;
  const Window descriptors = pe.At(directory.rva, &ok);
  // 20-byte descriptors up to one of all zeros; the fourth word is the RVA of
  // the DLL's name.
  for (std::uint64_t at = 0; ok; at += 20) {
    const Window d = descriptors.Sub(at, 20);
    if (!ok || std::ranges::all_of(d.bytes(), [](std::uint8_t b) { return b == 0; })) break;
    dlls.push_back(pe.At(d.U32(12), &ok).CString(0));
  }
  if (!ok) return Damaged(error, "the import directory is damaged");
  return dlls;
}

// The TLS callbacks (RVAs), which the loader calls before the DLL's entry
// point on every process and thread attach.
std::optional<std::vector<std::uint32_t>> ReadTlsCallbacks(const PeFile& pe, std::string* error) {
  std::vector<std::uint32_t> callbacks;
  const DataDirectory directory = pe.Directory(kTlsDirectory);
  if (directory.rva == 0) return callbacks;
  bool ok = true;
  // Raw data start and end, index address, then the callback list (all VAs).
  const std::uint32_t list_va = pe.At(directory.rva, &ok).Sub(0, 24).U32(12);
  if (ok && list_va != 0) callbacks = ReadAddresses(pe, pe.AtVa(list_va, &ok), true);
  if (!ok) return Damaged(error, "the TLS directory is damaged");
  return callbacks;
}

struct Symbol {
  std::string name;
  std::uint32_t rva = 0;
};

// The COFF symbol table that the linker leaves in the image unless it is
// stripped: 18-byte records, each maybe followed by auxiliary ones, and after
// them a string table (its own size first) holding the names over 8 bytes.
std::optional<std::vector<Symbol>> ReadSymbols(const PeFile& pe, std::string* error) {
  std::vector<Symbol> symbols;
  if (pe.symbol_table == 0 || pe.symbol_count == 0) return symbols;
  bool ok = true;
  const Window file = pe.File(&ok);
  const Window records = file.Sub(pe.symbol_table, 18ull * pe.symbol_count);
  const std::uint64_t strings_at = pe.symbol_table + 18ull * pe.symbol_count;
  const Window strings = file.Sub(strings_at, file.U32(strings_at));
  for (std::uint64_t i = 0; i < pe.symbol_count && ok;) {
    const Window record = records.Sub(18 * i, 18);
    std::string name;
    if (record.U32(0) == 0) {
      name = strings.CString(record.U32(4));
    } else {
      for (int c = 0; c < 8 && record.U8(c) != 0; ++c) name += static_cast<char>(record.U8(c));
    }
    // The value of a symbol in a section counts from the section's start.
    const auto section = static_cast<std::int16_t>(record.U16(12));
    if (section >= 1 && section <= std::ssize(pe.sections)) {
      symbols.push_back({std::move(name), pe.sections[section - 1].rva + record.U32(8)});
    }
    i += 1 + record.U8(17);
  }
  if (!ok) return Damaged(error, "the symbol table is damaged");
  return symbols;
}

// The names of the functions and data at `rva`, leaving out section names.
std::vector<std::string> NamesAt(const std::vector<Symbol>& symbols, std::uint32_t rva) {
  std::vector<std::string> names;
  for (const Symbol& s : symbols) {
    if (s.rva == rva && !s.name.starts_with('.')) names.push_back(s.name);
  }
  return names;
}

std::optional<std::uint32_t> RvaOf(const std::vector<Symbol>& symbols, std::string_view name) {
  for (const Symbol& s : symbols) {
    if (s.name == name) return s.rva;
  }
  return std::nullopt;
}

// ---- Resources -----------------------------------------------------------

constexpr std::string_view kRtVersion = "#16";
constexpr std::string_view kRtManifest = "#24";

// Integer IDs are written "#16", the way Windows spells them as text; names
// as they are.
struct Resource {
  std::string type;
  std::string name;
  std::uint32_t language = 0;
  std::span<const std::uint8_t> data;
};

// The resource tree has three levels (type, name, language) of directories:
// 16 bytes of header ending in two entry counts, then 8-byte entries of a key
// (an ID, or with the top bit the offset of a counted UTF-16 name) and a
// target (with the top bit a subdirectory, else a data entry: RVA and size).
// Offsets count from the tree's root.
std::optional<std::vector<Resource>> ReadResources(const PeFile& pe, std::string* error) {
  std::vector<Resource> resources;
  const DataDirectory directory = pe.Directory(kResourceDirectory);
  if (directory.rva == 0) return resources;
  bool ok = true;
  const Window root = pe.At(directory.rva, &ok);
  constexpr std::uint32_t kHighBit = 0x80000000;
  // A bound on the entries visited, so a tree whose entries point back at its
  // own directories ends.
  int budget = 4096;
  const auto key = [&](std::uint32_t field) {
    if (!(field & kHighBit)) return "#" + std::to_string(field);
    const std::uint32_t at = field & ~kHighBit;
    return root.Utf16(at + 2ull, root.U16(at));
  };
  const auto subdirectory = [&](std::uint32_t target) {
    if (!(target & kHighBit)) ok = false;
    return target & ~kHighBit;
  };
  const auto for_each_entry = [&](std::uint32_t at, auto visit) {
    const std::uint32_t count = root.U16(at + 12ull) + root.U16(at + 14ull);
    for (std::uint32_t i = 0; i < count && ok; ++i) {
      if (--budget < 0) ok = false;
      visit(root.U32(at + 16ull + 8 * i), root.U32(at + 20ull + 8 * i));
    }
  };
  for_each_entry(0, [&](std::uint32_t type, std::uint32_t names_at) {
    for_each_entry(subdirectory(names_at), [&](std::uint32_t name, std::uint32_t languages_at) {
      for_each_entry(subdirectory(languages_at),
                     [&](std::uint32_t language, std::uint32_t entry_at) {
                       if (entry_at & kHighBit) ok = false;
                       const Window entry = root.Sub(entry_at, 16);
                       const Window data = pe.At(entry.U32(0), &ok).Sub(0, entry.U32(4));
                       resources.push_back({key(type), key(name), language, data.bytes()});
                     });
    });
  });
  if (!ok) return Damaged(error, "the resource directory is damaged");
  return resources;
}

std::vector<Resource> OfType(const std::vector<Resource>& resources, std::string_view type) {
  std::vector<Resource> out;
  std::ranges::copy_if(resources, std::back_inserter(out),
                       [&](const Resource& r) { return r.type == type; });
  return out;
}

// One node of a version resource: length, value length (in UTF-16 units for
// a text value, else in bytes), type (1 for text), a NUL-ended UTF-16 key,
// padding to 32 bits, the value, padding, then the children up to the length.
struct VersionNode {
  std::string key;
  bool is_text = false;
  std::span<const std::uint8_t> value;
  std::vector<VersionNode> children;

  const VersionNode* Child(std::string_view child_key) const {
    for (const VersionNode& child : children) {
      if (child.key == child_key) return &child;
    }
    return nullptr;
  }
  // A text value up to its terminating NUL.
  std::string Text() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const std::uint32_t unit = value[i] | value[i + 1] << 8;
      if (unit == 0) break;
      AppendUtf8(out, unit);
    }
    return out;
  }
};

// Root, StringFileInfo, string table, string: nothing nests deeper.
constexpr int kVersionDepth = 3;

constexpr std::uint64_t Align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Parses the node at the start of `data`, which lies on a 32-bit boundary of
// the resource, and returns its length.
std::uint64_t ParseVersionNode(Window data, int depth, VersionNode* node) {
  const std::uint16_t length = data.U16(0);
  if (length < 6 || depth > kVersionDepth) data.Fail();
  const Window block = data.Sub(0, length);
  const std::uint16_t value_length = block.U16(2);
  node->is_text = block.U16(4) == 1;
  std::uint64_t at = 0;
  node->key = block.Utf16z(6, &at);
  at = Align4(at);
  node->value = block.Sub(at, node->is_text ? 2ull * value_length : value_length).bytes();
  at = Align4(at + node->value.size());
  while (at < block.size() && block.ok()) {
    VersionNode child;
    at = Align4(at + ParseVersionNode(block.From(at), depth + 1, &child));
    node->children.push_back(std::move(child));
  }
  return length;
}

// ---- A little XML ---------------------------------------------------------

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The start tag of the first `element` in `xml`, from '<' to '>'; empty if
// there is none.
std::string_view StartTag(std::string_view xml, std::string_view element) {
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    const std::size_t after = at + 1 + element.size();
    if (xml.substr(at + 1, element.size()) != element || after >= xml.size()) continue;
    if (!IsSpace(xml[after]) && xml[after] != '/' && xml[after] != '>') continue;
    const std::size_t end = xml.find('>', after);
    if (end == std::string_view::npos) return {};
    return xml.substr(at, end + 1 - at);
  }
  return {};
}

// The value of `attribute` in a start tag, quoted with ' or ".
std::optional<std::string> Attribute(std::string_view tag, std::string_view attribute) {
  for (std::size_t at = tag.find(attribute); at != std::string_view::npos;
       at = tag.find(attribute, at + 1)) {
    if (at == 0 || !IsSpace(tag[at - 1])) continue;
    std::size_t pos = at + attribute.size();
    while (pos < tag.size() && IsSpace(tag[pos])) ++pos;
    if (pos >= tag.size() || tag[pos] != '=') continue;
    ++pos;
    while (pos < tag.size() && IsSpace(tag[pos])) ++pos;
    if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) continue;
    const std::size_t end = tag.find(tag[pos], pos + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(pos + 1, end - pos - 1));
  }
  return std::nullopt;
}

// ---- What the module may carry -------------------------------------------

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// DLLs that come with every Windows: the module must not need a compiler's
// runtime DLL (libgcc_s*, libstdc++*, libwinpthread*) beside it.
bool IsSystemDll(std::string_view name) {
  static constexpr std::string_view kSystemDlls[] = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                                     "advapi32.dll", "ntdll.dll",  "ucrtbase.dll"};
  const std::string lower = Lower(name);
  return std::ranges::find(kSystemDlls, lower) != std::end(kSystemDlls) ||
         (lower.starts_with("api-ms-win-crt-") && lower.ends_with(".dll"));
}

// What mingw-w64's runtime lists for the loader and for its own start-up. Its
// TLS support registers one callback that runs thread-local constructors and
// one that runs their destructors; libgcc registers the unwind tables from
// the constructor list, and the CRT sets itself up from the C initializers.
// Anything else in those lists would be code of ours run at load.
constexpr std::string_view kRuntimeTlsCallbacks[] = {"___dyn_tls_init@12", "___dyn_tls_dtor@12"};
// The compiler runtime's own: frame registration, the C runtime's set-up, and
// libgcc's CPU feature probe behind __builtin_cpu_supports (cpuid only, no
// system call), which the fast-path choice reads.
constexpr std::string_view kRuntimeInitialisers[] = {"_register_frame_ctor", "_pre_c_init",
                                                     "___cpu_indicator_init"};

template <std::size_t N>
bool AnyNameIn(const std::vector<std::string>& names, const std::string_view (&allowed)[N]) {
  return std::ranges::any_of(names, [&](const std::string& n) {
    return std::ranges::find(allowed, n) != std::end(allowed);
  });
}

// The project version as the four 16-bit numbers of a version resource:
// "1.2.3" gives 1, 2, 3, 0.
std::array<std::uint16_t, 4> VersionNumbers(std::string_view text) {
  std::array<std::uint16_t, 4> numbers{};
  for (std::uint16_t& n : numbers) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    text.remove_prefix(end - text.data());
    if (text.starts_with('.')) text.remove_prefix(1);
  }
  return numbers;
}

// Everything the tests below read; false once any reader reports damage.
bool ReadsCleanly(std::vector<std::uint8_t> bytes) {
  std::string error;
  const auto pe = ParsePe(std::move(bytes), &error);
  if (!pe || !ReadExports(*pe, &error) || !ReadImportedDlls(*pe, &error) ||
      !ReadTlsCallbacks(*pe, &error) || !ReadSymbols(*pe, &error)) {
    return false;
  }
  const auto resources = ReadResources(*pe, &error);
  if (!resources) return false;
  bool ok = true;
  for (const Resource& r : OfType(*resources, kRtVersion)) {
    VersionNode root;
    ParseVersionNode(Window(r.data, &ok), 0, &root);
  }
  return ok;
}

// ---- The tests -------------------------------------------------------------

class DllFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pe_ = ReadPeFile(sim::DefaultPluginPath(), &error);
    ASSERT_TRUE(pe_.has_value()) << error;
  }

  const PeFile& pe() const { return *pe_; }

  std::vector<Resource> Resources(std::string_view type) const {
    std::string error;
    const auto resources = ReadResources(pe(), &error);
    EXPECT_TRUE(resources.has_value()) << error;
    return resources ? OfType(*resources, type) : std::vector<Resource>{};
  }

  void ReadVersionInfo(VersionNode* root) const {
    const std::vector<Resource> versions = Resources(kRtVersion);
    ASSERT_EQ(versions.size(), 1u) << "version resources";
    bool ok = true;
    ParseVersionNode(Window(versions[0].data, &ok), 0, root);
    ASSERT_TRUE(ok) << "the version resource is damaged";
    ASSERT_EQ(root->key, "VS_VERSION_INFO");
  }

  void ReadSymbolTable(std::vector<Symbol>* symbols) const {
    std::string error;
    auto read = ReadSymbols(pe(), &error);
    ASSERT_TRUE(read.has_value()) << error;
    *symbols = std::move(*read);
  }

 private:
  std::optional<PeFile> pe_;
};

TEST_F(DllFileTest, IsA32BitDllForI386) {
  EXPECT_EQ(pe().machine, kMachineI386) << "machine " << Hex(pe().machine);
  EXPECT_EQ(pe().magic, kMagicPe32)
      << "optional header magic " << Hex(pe().magic) << " (PE32+ is 0x20b)";
  EXPECT_TRUE(pe().characteristics & kFileDll) << "characteristics " << Hex(pe().characteristics);
  EXPECT_TRUE(pe().characteristics & kFileExecutableImage)
      << "characteristics " << Hex(pe().characteristics);
}

TEST_F(DllFileTest, ExportsOnlyTheUndecoratedEntry) {
  std::string error;
  const auto exports = ReadExports(pe(), &error);
  ASSERT_TRUE(exports.has_value()) << error;
  std::vector<std::string> names;
  for (const NamedExport& e : exports->names) names.push_back(e.name);
  // Exactly this text: no "_" of the C name mangling, no "@4" of stdcall.
  ASSERT_EQ(names, std::vector<std::string>{"ORBAPluginMain"});
  ASSERT_EQ(exports->functions.size(), 1u) << "exported functions, named or by ordinal only";
  EXPECT_EQ(exports->names[0].index, 0);

  // It is code of the module, not a forwarder (an RVA inside the export
  // directory, naming another DLL's export).
  const std::uint32_t rva = exports->functions[0];
  const DataDirectory directory = pe().Directory(kExportDirectory);
  EXPECT_FALSE(rva >= directory.rva && rva - directory.rva < directory.size) << "forwarded export";
  const Section* section = pe().SectionAt(rva);
  ASSERT_NE(section, nullptr) << "ORBAPluginMain at " << Hex(rva) << " lies in no section";
  EXPECT_TRUE(section->flags & kSectionExecutable) << "ORBAPluginMain lies in " << section->name;
}

TEST_F(DllFileTest, ImportsOnlyWindowsSystemDlls) {
  std::string error;
  const auto dlls = ReadImportedDlls(pe(), &error);
  ASSERT_TRUE(dlls.has_value()) << error;
  // The runtime's start-up alone needs KERNEL32: an empty list means the
  // table was not found.
  ASSERT_FALSE(dlls->empty());
  for (const std::string& dll : *dlls) {
    EXPECT_TRUE(IsSystemDll(dll)) << dll << " is not part of Windows; the module imports "
                                  << Join(*dlls);
  }
  EXPECT_EQ(pe().Directory(kDelayImportDirectory).rva, 0u) << "the module delay-loads DLLs";
}

TEST_F(DllFileTest, VersionStringsAreUsEnglishUnicodeWithTheProjectVersion) {
  VersionNode root;
  ASSERT_NO_FATAL_FAILURE(ReadVersionInfo(&root));
  const VersionNode* string_info = root.Child("StringFileInfo");
  ASSERT_NE(string_info, nullptr);
  const VersionNode* table = string_info->Child("040904B0");  // US English, UTF-16
  ASSERT_NE(table, nullptr) << "string tables: " << [&] {
    std::vector<std::string> keys;
    for (const VersionNode& child : string_info->children) keys.push_back(child.key);
    return Join(keys);
  }();

  for (const char* key : {"CompanyName", "LegalCopyright", "FileDescription", "ProductName",
                          "FileVersion", "ProductVersion"}) {
    const VersionNode* value = table->Child(key);
    ASSERT_NE(value, nullptr) << key << " is missing";
    EXPECT_TRUE(value->is_text) << key;
    EXPECT_FALSE(value->Text().empty()) << key;
  }
  EXPECT_EQ(table->Child("FileVersion")->Text(), TC_PROJECT_VERSION);
  EXPECT_EQ(table->Child("ProductVersion")->Text(), TC_PROJECT_VERSION);
}

TEST_F(DllFileTest, FixedVersionNumbersAreTheProjectVersion) {
  VersionNode root;
  ASSERT_NO_FATAL_FAILURE(ReadVersionInfo(&root));
  // VS_FIXEDFILEINFO: signature, structure version, then file and product
  // versions, each as a high and a low word of two 16-bit numbers.
  bool ok = true;
  const Window fixed(root.value, &ok);
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(fixed.U32(0), 0xFEEF04BDu) << "signature";
  const std::array<std::uint16_t, 4> v = VersionNumbers(TC_PROJECT_VERSION);
  const std::uint32_t high = static_cast<std::uint32_t>(v[0]) << 16 | v[1];
  const std::uint32_t low = static_cast<std::uint32_t>(v[2]) << 16 | v[3];
  EXPECT_EQ(fixed.U32(8), high) << "FILEVERSION, first two numbers";
  EXPECT_EQ(fixed.U32(12), low) << "FILEVERSION, last two numbers";
  EXPECT_EQ(fixed.U32(16), high) << "PRODUCTVERSION, first two numbers";
  EXPECT_EQ(fixed.U32(20), low) << "PRODUCTVERSION, last two numbers";
}

TEST_F(DllFileTest, VersionTranslationIsUsEnglishUnicode) {
  VersionNode root;
  ASSERT_NO_FATAL_FAILURE(ReadVersionInfo(&root));
  const VersionNode* var_info = root.Child("VarFileInfo");
  ASSERT_NE(var_info, nullptr);
  const VersionNode* translation = var_info->Child("Translation");
  ASSERT_NE(translation, nullptr);
  // Pairs of 16-bit language and code page.
  bool ok = true;
  const Window pairs(translation->value, &ok);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> found;
  for (std::uint64_t at = 0; at + 4 <= pairs.size(); at += 4)
    found.emplace_back(pairs.U16(at), pairs.U16(at + 2));
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {{0x0409, 1200}};
  EXPECT_EQ(found, expected);
}

TEST_F(DllFileTest, ManifestAsksToRunAsInvokerWithoutUiAccess) {
  // A DLL's manifest is resource 2 of type RT_MANIFEST; 1 is an executable's.
  const std::vector<Resource> manifests = Resources(kRtManifest);
  ASSERT_EQ(manifests.size(), 1u) << "manifest resources";
  EXPECT_EQ(manifests[0].name, "#2");

  std::string_view xml(reinterpret_cast<const char*>(manifests[0].data.data()),
                       manifests[0].data.size());
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  EXPECT_TRUE(xml.starts_with("<?xml")) << xml;
  EXPECT_EQ(Attribute(StartTag(xml, "assembly"), "manifestVersion").value_or("(none)"), "1.0")
      << xml;
  const std::string_view level = StartTag(xml, "requestedExecutionLevel");
  ASSERT_FALSE(level.empty()) << xml;
  EXPECT_EQ(Attribute(level, "level").value_or("(none)"), "asInvoker") << level;
  EXPECT_EQ(Attribute(level, "uiAccess").value_or("(none)"), "false") << level;
}

// Loading the module runs no code of ours: the code that the loader and the
// runtime run before the entry is called is the runtime's own. Telling ours
// from the runtime's takes the symbol names, so a stripped module skips this.
TEST_F(DllFileTest, TlsCallbacksAreTheRuntimesOnly) {
  std::string error;
  const auto callbacks = ReadTlsCallbacks(pe(), &error);
  ASSERT_TRUE(callbacks.has_value()) << error;
  std::vector<Symbol> symbols;
  ASSERT_NO_FATAL_FAILURE(ReadSymbolTable(&symbols));
  if (symbols.empty() && !callbacks->empty())
    GTEST_SKIP() << "no symbol table to name the TLS callbacks by";
  for (const std::uint32_t rva : *callbacks) {
    const std::vector<std::string> names = NamesAt(symbols, rva);
    EXPECT_TRUE(AnyNameIn(names, kRuntimeTlsCallbacks))
        << "TLS callback at " << Hex(rva) << " " << Join(names);
  }
}

TEST_F(DllFileTest, StartupInitialisersAreTheRuntimesOnly) {
  std::vector<Symbol> symbols;
  ASSERT_NO_FATAL_FAILURE(ReadSymbolTable(&symbols));
  if (symbols.empty()) GTEST_SKIP() << "no symbol table to find the initializer lists by";
  const auto rva_of = [&](std::string_view name) {
    const std::optional<std::uint32_t> rva = RvaOf(symbols, name);
    EXPECT_TRUE(rva.has_value()) << "no symbol " << name
                                 << ": the runtime's start-up lists have moved";
    return rva.value_or(0);
  };
  bool ok = true;
  // GCC lists static constructors (and destructors, run at unload) after a
  // first word of -1, up to a zero word.
  const auto gcc_list = [&](std::string_view name) {
    return ReadAddresses(pe(), pe().At(rva_of(name), &ok).From(4), true);
  };
  // The CRT runs the C and C++ initializers between two markers, skipping
  // zeros.
  const auto crt_list = [&](std::string_view first, std::string_view end) {
    const std::uint32_t at = rva_of(first);
    return ReadAddresses(pe(), pe().At(at, &ok).Sub(0, rva_of(end) - at), false);
  };
  struct List {
    std::string_view name;
    std::vector<std::uint32_t> entries;
  };
  const List lists[] = {
      {"___CTOR_LIST__", gcc_list("___CTOR_LIST__")},
      {"___DTOR_LIST__", gcc_list("___DTOR_LIST__")},
      {"___xi_a", crt_list("___xi_a", "___xi_z")},
      {"___xc_a", crt_list("___xc_a", "___xc_z")},
  };
  ASSERT_TRUE(ok) << "an initializer list lies outside the file";
  for (const List& list : lists) {
    for (const std::uint32_t rva : list.entries) {
      const std::vector<std::string> names = NamesAt(symbols, rva);
      EXPECT_TRUE(AnyNameIn(names, kRuntimeInitialisers))
          << list.name << " lists " << Hex(rva) << " " << Join(names);
    }
  }
}

// The reader itself: a damaged module fails the tests above, it does not
// crash or hang them.
TEST_F(DllFileTest, ReaderRejectsDamagedCopiesWithoutCrashing) {
  ASSERT_TRUE(ReadsCleanly(pe().bytes));
  const std::uint64_t headers_end = pe().sections.empty() ? 0 : pe().sections.front().file_offset;
  for (std::size_t cut = 0; cut < pe().bytes.size(); cut += 61) {
    std::vector<std::uint8_t> copy(pe().bytes.begin(), pe().bytes.begin() + cut);
    const bool clean = ReadsCleanly(std::move(copy));
    if (cut < headers_end) {
      EXPECT_FALSE(clean) << "cut at " << cut;
    }
  }
  // Words of the headers and of the tables read above, overwritten.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions = {{0, headers_end}};
  for (const int slot : {kExportDirectory, kImportDirectory, kResourceDirectory, kTlsDirectory}) {
    const DataDirectory d = pe().Directory(slot);
    const Section* s = pe().SectionAt(d.rva);
    if (s) regions.emplace_back(s->file_offset + (d.rva - s->rva), d.size);
  }
  for (const auto& [start, length] : regions) {
    for (std::uint64_t at = start & ~3ull; at + 4 <= start + length && at + 4 <= pe().bytes.size();
         at += 4) {
      for (const std::uint8_t fill : {0x00, 0x80, 0xFF}) {
        std::vector<std::uint8_t> copy = pe().bytes;
        std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(at), 4, fill);
        ReadsCleanly(std::move(copy));
      }
    }
  }
}

}  // namespace
}  // namespace tc_test
