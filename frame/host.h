// The typed door to the host. Every host call of the library goes through one
// of these wrappers; each reaches its entry point by resolution on use and
// stands in for it, as documented, when the host cannot supply it.
#pragma once

#include <cstdint>

#include "frame/boundary.h"

namespace host {

// Declares the plug-in interface version; asked for afresh at every call.
void DeclarePluginVersion(std::int32_t version);

// Registers one method; nothing happens when the host lacks the entry.
void RegisterMethod(const HostMethodRecord& record);

// A new string of `length` bytes with one hold for us, or nil.
HostString BuildString(std::int32_t length);

// Takes one more hold; false when no hold could be taken.
bool LockString(HostString s);

// Gives back one hold (nothing happens when the host lacks the entry).
void UnlockString(HostString s);

// The address of the string's first byte, or nil.
std::uint8_t* GetCString(HostString s);

// Tags the string with a host encoding code (skipped when unavailable).
void SetStringEncoding(HostString s, std::uint32_t code);

// The string's byte count: 0 for nil, and 0 when the host cannot tell.
std::int32_t StringByteLength(HostString s);

// Hands `s` to the host's DefineEncoding for a copy tagged `enc` (nil passed
// on as it is) and gives back our hold on `s`. Without DefineEncoding, `s`
// itself is returned with its hold.
HostString FinishWithEncoding(HostString s, HostEncoding enc);

}  // namespace host
