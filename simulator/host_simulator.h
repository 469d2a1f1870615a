// A stand-in for the host runtime, for tests, benchmarks and plugin-host.
//
// It serves everything the host serves a plug-in: the resolver, the entry
// points, the two global methods LenB and DefineEncoding, and method
// registration. Strings keep counted holds, a terminator byte and a guard
// zone; every lookup and call is logged; any service can be withheld.
//
// The plug-in reaches the simulator through plain C function addresses that
// carry no context, so one simulator at a time is current: the most recently
// constructed one that is still alive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/boundary.h"

namespace sim {

struct LogEntry {
  bool lookup;         // a resolver lookup (true) or a host call (false)
  std::string name;    // entry point or method asked for or called
  std::string text;    // e.g. StringGetCString(#1), resolve("LenB")
  std::string result;  // e.g. #2, 3, found, nil; empty for none
};

struct RegisteredMethod {
  const HostMethodRecord* address;  // as passed by the plug-in
  HostMethodRecord record;          // its words at registration time
  std::string declaration;
};

class HostSimulator {
 public:
  HostSimulator();
  ~HostSimulator();
  HostSimulator(const HostSimulator&) = delete;
  HostSimulator& operator=(const HostSimulator&) = delete;

  static HostSimulator* Current();

  // What the host hands to ORBAPluginMain.
  HostResolver Resolver() const;

  // --- strings -----------------------------------------------------------
  // A new string holding `bytes`, with one hold that belongs to the test.
  HostString NewString(std::string_view bytes);
  // A string whose LenB is `claimed_length` but whose bytes cannot be read:
  // StringGetCString gives the address of memory that faults on any access.
  HostString NewUnreadableString(std::int32_t claimed_length);
  // Gives back one of the test's own holds.
  void Release(HostString s);

  // How many strings still have a hold.
  std::size_t LiveCount() const;
  int Id(HostString s) const;  // 1 for the first string made, and so on
  int Holds(HostString s) const;
  std::string Bytes(HostString s) const;
  // The byte count, and the bytes in place (valid until the string is freed),
  // for strings too big to copy; neither is a host call.
  std::int32_t Length(HostString s) const;
  std::string_view View(HostString s) const;
  // The code set by ORBASetStringEncoding, if any.
  std::optional<std::uint32_t> EncodingCode(HostString s) const;
  // Whether DefineEncoding made the string, and with which encoding.
  bool HasEncodingTag(HostString s) const;
  HostEncoding EncodingTag(HostString s) const;
  // What the bytes of a string from ORBABuildString hold before the plug-in
  // writes them: `fill` (0 unless set), or with nullopt whatever the memory
  // held (benchmarks, where filling would only add to the host's cost).
  void SetNewStringFill(std::optional<std::uint8_t> fill);
  // What the terminator byte of a string from ORBABuildString of at least one
  // byte holds before the plug-in writes it (0, as the host promises, unless
  // set). With a non-zero byte a plug-in that must write its own NUL is caught
  // when it does not: such a terminator is checked only by Check() and when
  // the string is freed, not at the host calls made while it is being filled.
  void SetNewStringTerminator(std::uint8_t byte);
  // Frees the bookkeeping of strings without holds (long benchmark loops).
  void Collect();

  // --- encodings ---------------------------------------------------------
  // A TextEncoding handle, the same one for the same name.
  HostEncoding Encoding(std::string_view name);
  std::string EncodingName(HostEncoding enc) const;  // "nil" for nil

  // --- fault injection ---------------------------------------------------
  // Makes a resolver name, or "LenB" / "DefineEncoding" for the two global
  // methods, answer nil (or answer again). Takes effect at the next lookup.
  void SetMissing(std::string_view name, bool missing = true);
  void SetBuildStringFails(bool fails);
  // StringGetCString answers nil for every string the predicate accepts.
  void SetGetCStringFails(std::function<bool(HostString)> fails);

  // --- log ---------------------------------------------------------------
  void SetLogging(bool on);
  std::vector<LogEntry> Log() const;
  std::vector<std::string> Calls() const;    // host calls only, their texts
  std::vector<std::string> Lookups() const;  // resolver names asked, in order
  void ClearLog();
  // Called for every entry as it is logged (plugin-host --trace).
  void SetTraceSink(std::function<void(const LogEntry&)> sink);

  // --- what the plug-in registered ----------------------------------------
  std::vector<std::int32_t> Versions() const;
  std::vector<RegisteredMethod> Registered() const;
  void ClearRegistered();

  // --- faults of the plug-in -----------------------------------------------
  // The guard zones of the strings a host call is given or makes are checked
  // as it returns; Check() checks every string's now and verifies that no
  // test-made string was written to. Errors collect
  // until taken.
  void Check();
  std::vector<std::string> TakeErrors();

  // The simulator's own entry points, as the resolver hands them out.
  struct Impl;

 private:
  friend struct Impl;
  struct SimString;
  SimString* Find(HostString s) const;
  // A new string of n bytes; `fill` says whether its bytes get the new-string
  // fill (strings whose bytes are copied in at once do not).
  SimString* Make(std::int32_t n, bool by_plugin, bool fill);
  void Free(SimString* s);
  void CheckGuardsLocked();
  // `settled`: the string is handed over, so a terminator byte the plug-in
  // had to write must hold NUL by now.
  void CheckGuardLocked(SimString* s, bool settled);
  void LogLocked(bool lookup, std::string name, std::string text, std::string result);
  void ErrorLocked(std::string message);
  std::string Label(HostString s) const;

  mutable std::recursive_mutex mutex_;
  // Every string made since the last Collect(), by handle.
  std::unordered_map<const SimString*, std::unique_ptr<SimString>> strings_;
  std::set<SimString*> live_;
  // Storage of freed strings kept for reuse by size: benchmarks make the same
  // sizes over and over, and fresh pages cost more than the codecs themselves
  // (under Wine above all). Not used under AddressSanitizer, which should see
  // every free.
  std::multimap<std::size_t, std::uint8_t*> spare_;
  std::size_t spare_bytes_ = 0;
  int next_id_ = 1;
  std::optional<std::uint8_t> fill_ = 0;
  std::uint8_t terminator_ = 0;
  std::map<std::string, std::unique_ptr<int>, std::less<>> encodings_;
  std::set<std::string, std::less<>> missing_;
  bool build_fails_ = false;
  std::function<bool(HostString)> get_cstring_fails_;
  bool logging_ = true;
  std::vector<LogEntry> log_;
  std::function<void(const LogEntry&)> sink_;
  std::vector<std::int32_t> versions_;
  std::vector<RegisteredMethod> registered_;
  std::vector<std::string> errors_;
  HostSimulator* previous_;
};

}  // namespace sim
