/*
 * Implements the host services the module looks up by name, over strings whose handle is the
 * address of a header in front of the bytes. The module's entry receives Resolver, fetches its
 * services through Resolve and registers its methods into the one State. New strings come from
 * Make, which reuses a freed block of the right size class or allocates one; the last UnlockString
 * passes the block to Free. State has no lock, so strings may be used from one thread at a time
 * only.
 */
#include "bench/lean_host.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace lean {
namespace {

// One string: this header, then `length` bytes and a NUL.
struct Header {
  // Bytes without the closing NUL.
  std::int32_t length;
  // Starts at 1 for the creator; the block goes to a free list when it reaches 0.
  std::int32_t holds;
  std::uint32_t code;  // set by ORBASetStringEncoding
  // Index into State::free, kept here so that Free need not work it out again.
  std::uint32_t size_class;
  HostEncoding tag;   // set by DefineEncoding
  Header* next_free;  // while on a free list
};

std::uint8_t* BytesOf(Header* h) { return reinterpret_cast<std::uint8_t*>(h + 1); }
// A plain cast without a check: only handles made by this host may come in.
Header* Of(HostString s) { return reinterpret_cast<Header*>(s); }
HostString Handle(Header* h) { return reinterpret_cast<HostString>(h); }

// Size classes of four steps per power of two, from 64 bytes up: a freed
// string serves any later one of its class, and wastes at most a quarter.
constexpr std::size_t kClasses = std::size_t{4} * 64;

// Total 100: 99 has 7 bits, the step is 99 >> 4 = 6, and the class is 0 * 4 + 2 + 1 = 3. Using
// total - 1 keeps a total equal to a capacity in its own class: 112 also gives 3. Past 64 there
// are at least 7 bits, so bits - 7 cannot wrap.
constexpr std::uint32_t ClassOf(std::size_t total) {
  if (total <= 64) return 0;
  const auto bits = static_cast<unsigned>(std::bit_width(total - 1));  // 2^(bits-1) < total
  const std::size_t step = (total - 1) >> (bits - 3);                  // 4..7
  return static_cast<std::uint32_t>(std::size_t{bits - 7} * 4 + (step - 4) + 1);
}

// The inverse of ClassOf, giving the largest total of a class. Class 3 has 7 bits and step 6,
// hence 7 << 4 = 112 bytes.
constexpr std::size_t Capacity(std::uint32_t size_class) {
  if (size_class == 0) return 64;
  const unsigned bits = (size_class - 1) / 4 + 7;
  const std::size_t step = (size_class - 1) % 4 + 4;
  return (step + 1) << (bits - 3);
}

// Each class holds the totals from just past the one below up to its own
// capacity, for every string size up to INT32_MAX.
constexpr bool ClassesFit() {
  const std::size_t largest = sizeof(Header) + 0x7FFFFFFFu + 1;
  for (std::uint32_t c = 0; Capacity(c) < largest; ++c) {
    // Each capacity must map back to its own class and one byte more to the next, so a change to
    // either formula that breaks the match stops the build.
    if (c + 1 >= kClasses || ClassOf(Capacity(c)) != c || ClassOf(Capacity(c) + 1) != c + 1) {
      return false;
    }
  }
  return ClassOf(1) == 0;
}
static_assert(ClassesFit());

// `free` holds the head of one list per size class, and `live` counts strings made and not yet
// freed. Freed blocks stay on their lists and are not returned to malloc.
struct State {
  std::array<Header*, kClasses> free{};
  std::size_t live = 0;
  std::vector<Method> methods;
};
State& S() {
  static State state;
  return state;
}

// Needs a length of 0 or more. The bytes are left unset apart from the NUL, and a reused block
// still holds its old contents.
Header* Make(std::int32_t length) {
  const std::size_t total = sizeof(Header) + static_cast<std::size_t>(length) + 1;
  const std::uint32_t size_class = ClassOf(total);
  State& s = S();
  Header* h = s.free[size_class];
  if (h) {
    s.free[size_class] = h->next_free;
  } else {
    // Allocates the full capacity of the class, not just `total`, because the block may later
    // serve the largest string of that class.
    h = static_cast<Header*>(std::malloc(Capacity(size_class)));
    if (!h) std::abort();
  }
  // Every field except the list link is set anew, since a reused block carries the values of its
  // last string.
  h->length = length;
  h->holds = 1;
  h->code = 0;
  h->size_class = size_class;
  h->tag = nullptr;
  BytesOf(h)[length] = 0;
  ++s.live;
  return h;
}

void Free(Header* h) {
  State& s = S();
  h->next_free = s.free[h->size_class];
  s.free[h->size_class] = h;
  --s.live;
}

// --- the host's services ---------------------------------------------------

void TC_CDECL RegisterPluginVersion(std::int32_t /*version*/) {}

// The name is the text before the first parenthesis and the kind follows from the parameter types
// in the declaration. The searches are case-sensitive, and a TextEncoding parameter wins over an
// Integer one. Declarations without a parenthesis are ignored; repeated names are all kept, in
// order.
void TC_CDECL PluginRegisterMethod(const HostMethodRecord* record) {
  if (!record || !record->declaration) return;
  const std::string_view decl = record->declaration;
  const std::size_t open = decl.find('(');
  if (open == std::string_view::npos) return;
  Method::Kind kind = Method::Kind::kData;
  if (decl.find("As Integer") != std::string_view::npos) kind = Method::Kind::kDataLineWrap;
  if (decl.find("as TextEncoding") != std::string_view::npos) kind = Method::Kind::kDataEncoding;
  S().methods.push_back({std::string(decl.substr(0, open)), kind, record->function});
}

HostString TC_CDECL BuildString(const char* contents, std::int32_t length) {
  if (length < 0) return nullptr;
  Header* h = Make(length);
  // With null contents the caller gets an unfilled string of the given length to write into.
  if (contents) std::memcpy(BytesOf(h), contents, static_cast<std::size_t>(length));
  return Handle(h);
}

void TC_CDECL LockString(HostString s) {
  if (s) ++Of(s)->holds;
}

// A new string has one hold; after one LockString it takes two calls here to free it.
void TC_CDECL UnlockString(HostString s) {
  if (s && --Of(s)->holds == 0) Free(Of(s));
}

// The pointer stays good while the string has a hold, as blocks do not move.
char* TC_CDECL GetCString(HostString s) {
  return s ? reinterpret_cast<char*>(BytesOf(Of(s))) : nullptr;
}

void TC_CDECL SetStringEncoding(HostString s, std::uint32_t code) {
  if (s) Of(s)->code = code;
}

std::int32_t TC_CDECL LenB(HostString s) { return s ? Of(s)->length : 0; }

// The copy has a hold of its own and an encoding code of 0, while the source keeps its holds and
// tag. The caller has to release both.
HostString TC_CDECL DefineEncoding(HostString s, HostEncoding enc) {
  if (!s) return nullptr;
  Header* copy = Of(BuildString(GetCString(s), Of(s)->length));
  copy->tag = enc;
  return Handle(copy);
}

HostEntry TC_CDECL LoadGlobalMethod(void* scope, const char* declaration) {
  if (scope || !declaration) return nullptr;
  if (std::strcmp(declaration, host_name::kLenBDeclaration) == 0) {
    return reinterpret_cast<HostEntry>(&LenB);
  }
  if (std::strcmp(declaration, host_name::kDefineEncodingDeclaration) == 0) {
    return reinterpret_cast<HostEntry>(&DefineEncoding);
  }
  return nullptr;
}

// Names must match exactly, and an unknown one gives null. Entries share one pointer type, so the
// caller must cast back to the real signature before calling.
HostEntry TC_CDECL Resolve(const char* name) {
  struct Entry {
    const char* name;
    HostEntry entry;
  };
  static const Entry kEntries[] = {
      {host_name::kRegisterPluginVersion, reinterpret_cast<HostEntry>(&RegisterPluginVersion)},
      {host_name::kPluginRegisterMethod, reinterpret_cast<HostEntry>(&PluginRegisterMethod)},
      {host_name::kLoadGlobalMethod, reinterpret_cast<HostEntry>(&LoadGlobalMethod)},
      {host_name::kBuildString, reinterpret_cast<HostEntry>(&BuildString)},
      {host_name::kLockString, reinterpret_cast<HostEntry>(&LockString)},
      {host_name::kUnlockString, reinterpret_cast<HostEntry>(&UnlockString)},
      {host_name::kGetCString, reinterpret_cast<HostEntry>(&GetCString)},
      {host_name::kSetStringEncoding, reinterpret_cast<HostEntry>(&SetStringEncoding)},
  };
  if (!name) return nullptr;
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.name, name) == 0) return e.entry;
  }
  return nullptr;
}

}  // namespace

HostResolver Resolver() { return &Resolve; }

const std::vector<Method>& Methods() { return S().methods; }

// The pointer leads into the vector, so a later registration can invalidate it: load every module
// before looking methods up.
const Method* FindMethod(std::string_view name, std::size_t from) {
  const std::vector<Method>& methods = S().methods;
  for (std::size_t i = from; i < methods.size(); ++i) {
    if (methods[i].name == name) return &methods[i];
  }
  return nullptr;
}

// The size must fit in std::int32_t.
HostString NewString(std::string_view bytes) {
  return BuildString(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void Release(HostString s) { UnlockString(s); }

// A view of the string's own bytes, valid until its last hold is given back; null gives an empty
// view.
std::string_view Bytes(HostString s) {
  return s ? std::string_view(GetCString(s), static_cast<std::size_t>(Of(s)->length))
           : std::string_view();
}

std::size_t LiveCount() { return S().live; }

}  // namespace lean
