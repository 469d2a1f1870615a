/*
 * Plays the host for a plug-in inside a test process. The plug-in gets Resolver(), looks up entry
 * points by name and calls them; they reach the simulator through g_current, take its mutex, and
 * work on strings that carry hold counts, a terminator and a guard zone. A handle is the address
 * of a string's record, and strings_ keeps that record after the string is freed, so late use is
 * reported until Collect drops it. Misuse is gathered in errors_ instead of stopping the run: a
 * test makes its calls, runs Check while its input strings are still held, and then reads
 * TakeErrors.
 */
#include "simulator/host_simulator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__; Clang 14 only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TC_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TC_SIM_ASAN 1
#endif
#endif

#if defined(TC_SIM_ASAN)
#include <sanitizer/asan_interface.h>
#define TC_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TC_POISON(p, n) ((void)(p), (void)(n))
#define TC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sim {
namespace {

constexpr std::size_t kGuardSize = 32;
constexpr std::uint8_t kGuardByte = 0xA5;

// The entry points are plain functions without a context argument, so this is how they find their
// simulator. S() dereferences it without a test for null: a simulator has to exist for as long as
// the plug-in can call.
std::atomic<HostSimulator*> g_current{nullptr};

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A page that faults on every access, for strings whose bytes must not be read.
std::uint8_t* NoAccessPage() {
  // One page serves the whole process; it is mapped on first use and never given back.
  static std::uint8_t* page = [] {
#if defined(_WIN32)
    // Reserved but not committed, so no memory stands behind the address and a read faults.
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
#else
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<std::uint8_t*>(p == MAP_FAILED ? nullptr : p);
#endif
  }();
  return page;
}

}  // namespace

struct HostSimulator::SimString {
  int id = 0;
  // Starts at 1, the hold of whoever asked for the string.
  int holds = 1;
  std::int32_t length = 0;
  std::uint8_t* storage = nullptr;  // length bytes, NUL, guard zone
  bool unreadable = false;
  // Also set for the copies DefineEncoding makes. Check compares a string with `original` just
  // where this is false.
  bool by_plugin = false;  // made by ORBABuildString (writable)
  bool unsettled = false;  // its terminator byte started non-zero, not yet NUL
  std::string original;    // a test-made string's bytes, to catch writes
  std::optional<std::uint32_t> code;
  // Separate from `tag` because nil is a valid encoding to tag with: a null `tag` alone could not
  // tell "tagged with nil" from "never tagged".
  bool tagged = false;
  HostEncoding tag = nullptr;
  bool freed = false;
};

// ---------------------------------------------------------------------------
// The entry points handed to the plug-in. Each locks the current simulator,
// logs, acts, and checks the guard zones of the strings it was given or made
// before it returns. (Only those: another thread may be filling its own
// result right now, which it is entitled to do without any host call.)

struct HostSimulator::Impl {
  static HostSimulator& S() { return *g_current.load(); }

  // Holds the mutex for a whole entry point. The destructor's body runs before the `lock` member
  // is destroyed, so the guard checks still happen under the mutex.
  struct Scope {
    std::lock_guard<std::recursive_mutex> lock{S().mutex_};
    // Two slots are enough because no entry point touches more than two strings; DefineEncoding,
    // with its source and its copy, uses both. A third Touch would overwrite the second.
    SimString* touched[2] = {nullptr, nullptr};
    void Touch(SimString* s) { touched[touched[0] ? 1 : 0] = s; }
    ~Scope() {
      for (SimString* s : touched) {
        // A string may have been freed by the call itself, as by the last ORBAUnlockString.
        // Passing false lets a result that is still being filled keep its non-zero terminator.
        if (s && !s->freed) S().CheckGuardLocked(s, false);
      }
    }
  };

  // Turns a handle into its record, or reports an error and gives null for an unknown or freed
  // string. Callers have to handle null, since the entry point goes on after the error.
  static SimString* Use(Scope& scope, HostString s, const char* what) {
    SimString* str = S().Find(s);
    if (str) scope.Touch(str);
    if (!str) {
      S().ErrorLocked(std::string(what) + ": unknown string handle");
    } else if (str->freed) {
      S().ErrorLocked(std::string(what) + "(" + S().Label(s) + "): string already freed");
      return nullptr;
    }
    return str;
  }

  static void TC_CDECL RegisterPluginVersion(std::int32_t version) {
    Scope scope;
    S().LogLocked(false, "RegisterPluginVersion",
                  "RegisterPluginVersion(" + std::to_string(version) + ")", "");
    S().versions_.push_back(version);
  }

  static void TC_CDECL PluginRegisterMethod(const HostMethodRecord* record) {
    Scope scope;
    std::string declaration = record && record->declaration ? record->declaration : "";
    S().LogLocked(false, "PluginRegisterMethod", "PluginRegisterMethod(" + Quote(declaration) + ")",
                  "");
    // Keeps the record's address, a copy of its contents at this moment and the declaration as a
    // string of its own. A null record is logged but not registered.
    if (record) S().registered_.push_back({record, *record, declaration});
  }

  static HostEntry TC_CDECL LoadGlobalMethod(void* scope_arg, const char* declaration) {
    Scope scope;
    const std::string decl = declaration ? declaration : "";
    HostEntry answer = nullptr;
    // These two functions are found just here, by their exact declaration and with a nil scope;
    // Resolve does not know them. SetMissing hides them under the short names used below, not
    // under the declaration.
    if (!scope_arg) {
      if (decl == host_name::kLenBDeclaration && !S().missing_.count("LenB")) {
        answer = reinterpret_cast<HostEntry>(&LenB);
      } else if (decl == host_name::kDefineEncodingDeclaration &&
                 !S().missing_.count("DefineEncoding")) {
        answer = reinterpret_cast<HostEntry>(&DefineEncoding);
      }
    }
    S().LogLocked(false, "ORBALoadGlobalMethod",
                  std::string("ORBALoadGlobalMethod(") + (scope_arg ? "scope" : "nil") + ", " +
                      Quote(decl) + ")",
                  answer ? "found" : "nil");
    return answer;
  }

  static HostString TC_CDECL BuildString(const char* contents, std::int32_t length) {
    Scope scope;
    const std::string text = std::string("ORBABuildString(") + (contents ? "contents" : "nil") +
                             ", " + std::to_string(length) + ")";
    // A failure the test asked for returns nil without an error, while a negative length is
    // recorded as the plug-in's mistake. Either way no string is made.
    if (S().build_fails_ || length < 0) {
      if (length < 0) S().ErrorLocked(text + ": negative length");
      S().LogLocked(false, "ORBABuildString", text, "nil");
      return nullptr;
    }
    SimString* str = S().Make(length, true, true);
    scope.Touch(str);
    // With nil contents the bytes keep the fill pattern, if one is set, and the plug-in writes
    // them later through StringGetCString.
    if (contents) std::memcpy(str->storage, contents, static_cast<std::size_t>(length));
    HostString handle = reinterpret_cast<HostString>(str);
    S().LogLocked(false, "ORBABuildString", text, S().Label(handle));
    return handle;
  }

  static void TC_CDECL LockString(HostString s) {
    Scope scope;
    // Logged before the hold is taken, so the call shows in the log even when the handle turns out
    // to be bad.
    S().LogLocked(false, "ORBALockString", "ORBALockString(" + S().Label(s) + ")", "");
    if (SimString* str = Use(scope, s, "ORBALockString")) ++str->holds;
  }

  static void TC_CDECL UnlockString(HostString s) {
    Scope scope;
    S().LogLocked(false, "ORBAUnlockString", "ORBAUnlockString(" + S().Label(s) + ")", "");
    SimString* str = Use(scope, s, "ORBAUnlockString");
    if (!str) return;
    if (str->holds <= 0) {
      S().ErrorLocked("ORBAUnlockString(" + S().Label(s) +
                      "): the string has no hold to give back");
      return;
    }
    // Giving back the last hold frees the storage at once, so addresses from StringGetCString die
    // here.
    if (--str->holds == 0) S().Free(str);
  }

  static char* TC_CDECL GetCString(HostString s) {
    Scope scope;
    const std::string text = "StringGetCString(" + S().Label(s) + ")";
    SimString* str = Use(scope, s, "StringGetCString");
    char* answer = nullptr;
    // The test's callback runs with the mutex held. It may call the simulator's own methods from
    // this thread, because the mutex is recursive.
    if (str && !(S().get_cstring_fails_ && S().get_cstring_fails_(s))) {
      // The address is that of the storage itself, not of a copy, so what the plug-in writes there
      // changes the string directly. An unreadable string yields the page that faults.
      answer = reinterpret_cast<char*>(str->unreadable ? NoAccessPage() : str->storage);
    }
    S().LogLocked(false, "StringGetCString", text, answer ? "address" : "nil");
    return answer;
  }

  static void TC_CDECL SetStringEncoding(HostString s, std::uint32_t code) {
    Scope scope;
    S().LogLocked(false, "ORBASetStringEncoding",
                  "ORBASetStringEncoding(" + S().Label(s) + ", " + std::to_string(code) + ")", "");
    if (SimString* str = Use(scope, s, "ORBASetStringEncoding")) str->code = code;
  }

  static std::int32_t TC_CDECL LenB(HostString s) {
    Scope scope;
    SimString* str = Use(scope, s, "LenB");
    // For an unreadable string this is the claimed length, so a plug-in can ask for the length
    // without touching a byte.
    const std::int32_t n = str ? str->length : 0;
    S().LogLocked(false, "LenB", "LenB(" + S().Label(s) + ")", std::to_string(n));
    return n;
  }

  static HostString TC_CDECL DefineEncoding(HostString s, HostEncoding enc) {
    Scope scope;
    const std::string text = "DefineEncoding(" + S().Label(s) + ", " + S().EncodingName(enc) + ")";
    SimString* str = Use(scope, s, "DefineEncoding");
    if (!str) {
      S().LogLocked(false, "DefineEncoding", text, "nil");
      return nullptr;
    }
    // A new string with one hold for the caller; the source keeps its own holds. The fill pattern
    // is not applied, and the encoding code of the source is not carried over.
    SimString* copy = S().Make(str->length, true, false);
    scope.Touch(copy);
    // An unreadable string has a claimed length but null storage, so there is nothing to copy
    // from.
    if (str->length > 0 && !str->unreadable) {
      std::memcpy(copy->storage, str->storage, static_cast<std::size_t>(str->length));
    }
    copy->tagged = true;
    copy->tag = enc;
    HostString handle = reinterpret_cast<HostString>(copy);
    S().LogLocked(false, "DefineEncoding", text, S().Label(handle));
    return handle;
  }

  static HostEntry TC_CDECL Resolve(const char* name) {
    Scope scope;
    const std::string n = name ? name : "";
    static const std::pair<std::string_view, HostEntry> kEntries[] = {
        {"RegisterPluginVersion", reinterpret_cast<HostEntry>(&RegisterPluginVersion)},
        {"PluginRegisterMethod", reinterpret_cast<HostEntry>(&PluginRegisterMethod)},
        {"ORBALoadGlobalMethod", reinterpret_cast<HostEntry>(&LoadGlobalMethod)},
        {"ORBABuildString", reinterpret_cast<HostEntry>(&BuildString)},
        {"ORBALockString", reinterpret_cast<HostEntry>(&LockString)},
        {"ORBAUnlockString", reinterpret_cast<HostEntry>(&UnlockString)},
        {"StringGetCString", reinterpret_cast<HostEntry>(&GetCString)},
        {"ORBASetStringEncoding", reinterpret_cast<HostEntry>(&SetStringEncoding)},
    };
    HostEntry answer = nullptr;
    // A hidden name gives nil just like an unknown one, so a test can play a host that lacks an
    // entry point. A null name is looked up as "" and finds nothing.
    if (!S().missing_.count(n)) {
      for (const auto& [entry_name, entry] : kEntries) {
        if (entry_name == n) answer = entry;
      }
    }
    S().LogLocked(true, n, "resolve(" + Quote(n) + ")", answer ? "found" : "nil");
    return answer;
  }
};

// ---------------------------------------------------------------------------

HostSimulator::HostSimulator() : previous_(g_current.exchange(this)) {}

// Simulators nest: the constructor remembers the one that was current and this puts it back. They
// must therefore be destroyed in the reverse order of their making.
HostSimulator::~HostSimulator() {
  g_current.store(previous_);
  for (auto& [handle, s] : strings_) {
    if (!s->freed) Free(s.get());
  }
  // Comes after the loop, because Free may move storage into spare_.
  for (auto& [size, storage] : spare_) std::free(storage);
}

HostSimulator* HostSimulator::Current() { return g_current.load(); }

HostResolver HostSimulator::Resolver() const { return &Impl::Resolve; }

// The caller holds the mutex and passes n >= 0. `fill` asks for the test's fill byte and
// terminator, which just ORBABuildString does; the other makers write the bytes themselves.
HostSimulator::SimString* HostSimulator::Make(std::int32_t n, bool by_plugin, bool fill) {
  auto str = std::make_unique<SimString>();
  str->id = next_id_++;
  str->length = n;
  str->by_plugin = by_plugin;
  // For n = 5 that is 5 bytes, 1 terminator and 32 guard bytes: 38 in all. Spare storage is reused
  // at exactly this size, so the layout always fits.
  const std::size_t size = static_cast<std::size_t>(n) + 1 + kGuardSize;
  if (auto spare = spare_.find(size); spare != spare_.end()) {
    str->storage = spare->second;
    spare_bytes_ -= size;
    spare_.erase(spare);
  } else {
    str->storage = static_cast<std::uint8_t*>(std::malloc(size));
  }
  if (!str->storage) std::abort();
  if (fill && fill_) std::memset(str->storage, *fill_, static_cast<std::size_t>(n));
  str->storage[n] = 0;
  // A non-zero terminator exposes a plug-in that never writes its own NUL. An empty string is left
  // out and has its NUL from the start.
  if (fill && n > 0 && terminator_ != 0) {
    str->storage[n] = terminator_;
    str->unsettled = true;
  }
  std::memset(str->storage + n + 1, kGuardByte, kGuardSize);
  // The guard bytes have to be written before this, as a write to poisoned memory would stop the
  // program under AddressSanitizer.
  TC_POISON(str->storage + n + 1, kGuardSize);
  // Taken before the move empties `str`. The record lives on the heap, so this address stays valid
  // as a handle however strings_ grows.
  SimString* raw = str.get();
  strings_.emplace(raw, std::move(str));
  live_.insert(raw);
  return raw;
}

// Takes the storage but leaves the record in strings_. The last guard check comes first, while
// there is still storage to look at, and now demands a NUL terminator.
void HostSimulator::Free(SimString* s) {
  CheckGuardLocked(s, true);
  if (s->storage) {
    TC_UNPOISON(s->storage + s->length + 1, kGuardSize);
    const std::size_t size = static_cast<std::size_t>(s->length) + 1 + kGuardSize;
#if defined(TC_SIM_ASAN)
    // With no room for spares, each block goes back to free, and AddressSanitizer can report a
    // late access to it. Other builds keep up to 64 MiB for reuse.
    constexpr std::size_t kMaxSpare = 0;
#else
    constexpr std::size_t kMaxSpare = 64u << 20;
#endif
    if (spare_bytes_ + size <= kMaxSpare) {
      spare_.emplace(size, s->storage);
      spare_bytes_ += size;
    } else {
      std::free(s->storage);
    }
    // Null storage is what the readers and the guard check test for, so a freed string reads as
    // empty and is passed over.
    s->storage = nullptr;
  }
  s->freed = true;
  s->holds = 0;
  live_.erase(s);
}

// Compares addresses and never follows `s`, so a stale or made-up handle is simply not found.
HostSimulator::SimString* HostSimulator::Find(HostString s) const {
  auto it = strings_.find(reinterpret_cast<const SimString*>(s));
  return it == strings_.end() ? nullptr : it->second.get();
}

std::string HostSimulator::Label(HostString s) const {
  if (!s) return "nil";
  const SimString* str = Find(s);
  return str ? "#" + std::to_string(str->id) : "#?";
}

HostString HostSimulator::NewString(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  SimString* str = Make(static_cast<std::int32_t>(bytes.size()), false, false);
  if (!bytes.empty()) std::memcpy(str->storage, bytes.data(), bytes.size());
  // Check compares the storage with this copy later, which is how a write into an input is
  // noticed.
  str->original.assign(bytes);
  return reinterpret_cast<HostString>(str);
}

HostString HostSimulator::NewUnreadableString(std::int32_t claimed_length) {
  std::lock_guard lock(mutex_);
  SimString* str = Make(0, false, false);
  // Set after Make(0), so a huge claimed length costs no memory. The storage is given up below,
  // and with null storage the guard checks and Check pass over this string.
  str->length = claimed_length;
  str->unreadable = true;
  // No guard zone to check: the storage is a bare terminator.
  TC_UNPOISON(str->storage + 1, kGuardSize);
  std::free(str->storage);
  str->storage = nullptr;
  return reinterpret_cast<HostString>(str);
}

// The test's way to give back a hold. Unlike ORBAUnlockString it is not logged, and an unknown or
// freed string is an error here too.
void HostSimulator::Release(HostString s) {
  std::lock_guard lock(mutex_);
  SimString* str = Find(s);
  if (!str || str->freed || str->holds <= 0) {
    ErrorLocked("Release(" + Label(s) + "): the test holds no such string");
    return;
  }
  if (--str->holds == 0) Free(str);
}

std::size_t HostSimulator::LiveCount() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

int HostSimulator::Id(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  return str ? str->id : 0;
}

int HostSimulator::Holds(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  // Zero stands for a freed string as well as for an unknown one.
  return str ? str->holds : 0;
}

std::string HostSimulator::Bytes(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  if (!str || !str->storage) return {};
  return std::string(reinterpret_cast<const char*>(str->storage),
                     static_cast<std::size_t>(str->length));
}

std::int32_t HostSimulator::Length(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  // The record keeps its length after the string is freed, so this can be non-zero when Bytes is
  // already empty.
  return str ? str->length : 0;
}

// Points into the storage instead of copying, so the view is good just until the string is freed,
// and later writes show through it.
std::string_view HostSimulator::View(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  if (!str || !str->storage) return {};
  return {reinterpret_cast<const char*>(str->storage), static_cast<std::size_t>(str->length)};
}

std::optional<std::uint32_t> HostSimulator::EncodingCode(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  return str ? str->code : std::nullopt;
}

bool HostSimulator::HasEncodingTag(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  return str && str->tagged;
}

HostEncoding HostSimulator::EncodingTag(HostString s) const {
  std::lock_guard lock(mutex_);
  const SimString* str = Find(s);
  return str ? str->tag : nullptr;
}

void HostSimulator::SetNewStringFill(std::optional<std::uint8_t> fill) {
  std::lock_guard lock(mutex_);
  // Applies to strings ORBABuildString makes from now on. Without a value their bytes are left as
  // the memory happens to be.
  fill_ = fill;
}

void HostSimulator::SetNewStringTerminator(std::uint8_t byte) {
  std::lock_guard lock(mutex_);
  terminator_ = byte;
}

// Without this, strings_ grows by a record for each string ever made. Afterwards an old handle is
// unknown, and a new string may get the same address, so call it once no freed handle is in use.
void HostSimulator::Collect() {
  std::lock_guard lock(mutex_);
  std::erase_if(strings_, [](const auto& entry) { return entry.second->freed; });
}

HostEncoding HostSimulator::Encoding(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = encodings_.find(name);
  if (it == encodings_.end()) {
    // The int's address is the handle and its value means nothing. The same name gives the same
    // handle, and unique_ptr keeps the address fixed while the map grows.
    it = encodings_.emplace(std::string(name), std::make_unique<int>(0)).first;
  }
  return reinterpret_cast<HostEncoding>(it->second.get());
}

std::string HostSimulator::EncodingName(HostEncoding enc) const {
  // DefineEncoding calls this with the mutex already held, so the mutex has to be recursive.
  std::lock_guard lock(mutex_);
  if (!enc) return "nil";
  for (const auto& [name, handle] : encodings_) {
    if (reinterpret_cast<HostEncoding>(handle.get()) == enc) return name;
  }
  return "encoding?";
}

void HostSimulator::SetMissing(std::string_view name, bool missing) {
  std::lock_guard lock(mutex_);
  if (missing) {
    missing_.emplace(name);
  } else if (auto it = missing_.find(name); it != missing_.end()) {
    missing_.erase(it);
  }
}

void HostSimulator::SetBuildStringFails(bool fails) {
  std::lock_guard lock(mutex_);
  build_fails_ = fails;
}

void HostSimulator::SetGetCStringFails(std::function<bool(HostString)> fails) {
  std::lock_guard lock(mutex_);
  get_cstring_fails_ = std::move(fails);
}

void HostSimulator::SetLogging(bool on) {
  std::lock_guard lock(mutex_);
  logging_ = on;
}

std::vector<LogEntry> HostSimulator::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> HostSimulator::Calls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> calls;
  for (const LogEntry& e : log_) {
    if (!e.lookup) calls.push_back(e.text);
  }
  return calls;
}

std::vector<std::string> HostSimulator::Lookups() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const LogEntry& e : log_) {
    if (e.lookup) names.push_back(e.name);
  }
  return names;
}

void HostSimulator::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void HostSimulator::SetTraceSink(std::function<void(const LogEntry&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::vector<std::int32_t> HostSimulator::Versions() const {
  std::lock_guard lock(mutex_);
  return versions_;
}

std::vector<RegisteredMethod> HostSimulator::Registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

void HostSimulator::ClearRegistered() {
  std::lock_guard lock(mutex_);
  registered_.clear();
  versions_.clear();
}

void HostSimulator::LogLocked(bool lookup, std::string name, std::string text, std::string result) {
  if (!logging_ && !sink_) return;
  LogEntry entry{lookup, std::move(name), std::move(text), std::move(result)};
  // The sink runs first, because the push_back below moves the entry away. It gets entries even
  // with logging off, and runs under the mutex.
  if (sink_) sink_(entry);
  if (logging_) log_.push_back(std::move(entry));
}

void HostSimulator::ErrorLocked(std::string message) { errors_.push_back(std::move(message)); }

void HostSimulator::CheckGuardsLocked() {
  for (SimString* s : live_) CheckGuardLocked(s, true);
}

// `settled` says whether the string must be finished. With false, a terminator that started
// non-zero may still be so; with true, as in Free and Check, it has to be NUL.
void HostSimulator::CheckGuardLocked(SimString* s, bool settled) {
  if (!s->storage) return;
  std::uint8_t* guard = s->storage + s->length + 1;
  TC_UNPOISON(guard, kGuardSize);
  const bool guard_ok =
      std::all_of(guard, guard + kGuardSize, [](std::uint8_t b) { return b == kGuardByte; });
  if (!guard_ok) {
    ErrorLocked("string #" + std::to_string(s->id) + ": written past its terminator byte");
    // Put right after the report, so one overrun gives one error instead of another at each later
    // check.
    std::memset(guard, kGuardByte, kGuardSize);
  }
  TC_POISON(guard, kGuardSize);
  if (s->unsettled) {
    if (s->storage[s->length] == 0) {
      // Once the NUL has been seen the allowance ends, and a later non-zero terminator is an error
      // even when `settled` is false.
      s->unsettled = false;
    } else if (!settled) {
      return;  // still being filled: the plug-in writes its NUL last
    }
  }
  if (s->storage[s->length] != 0) {
    ErrorLocked("string #" + std::to_string(s->id) + ": terminator byte is not NUL");
    s->storage[s->length] = 0;
  }
}

// Looks at live strings alone, so an input has to be checked before its last Release. A changed
// input is not restored and is reported again by each further Check.
void HostSimulator::Check() {
  std::lock_guard lock(mutex_);
  CheckGuardsLocked();
  for (SimString* s : live_) {
    if (s->by_plugin || !s->storage) continue;
    if (std::memcmp(s->storage, s->original.data(), s->original.size()) != 0) {
      ErrorLocked("string #" + std::to_string(s->id) + ": an input string was written to");
    }
  }
}

std::vector<std::string> HostSimulator::TakeErrors() {
  std::lock_guard lock(mutex_);
  // Hands the errors over and leaves the list empty, so the next call gives just what came after.
  return std::exchange(errors_, {});
}

}  // namespace sim
