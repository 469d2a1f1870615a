// What crosses the boundary between the host and this library: the handle
// types, the calling convention of every function either side calls through an
// address, and the method record the host reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Every function that the host calls or that we call in the host is a plain C
// function with the platform's default C calling convention: cdecl on i386.
#if defined(_WIN32) && defined(__i386__)
#define TC_CDECL __cdecl
#else
#define TC_CDECL
#endif

// Declares such a function: C linkage, C calling convention.
#define TC_BOUNDARY(ret) extern "C" ret TC_CDECL

// Declares the module's one export; everything else stays inside the module.
#if defined(_WIN32)
#define TC_EXPORTED(ret) extern "C" __declspec(dllexport) ret TC_CDECL
#else
#define TC_EXPORTED(ret) extern "C" __attribute__((visibility("default"))) ret TC_CDECL
#endif

// Opaque host handles; nil (nullptr) is a valid value of each.
struct HostStringData;
struct HostEncodingData;
using HostString = HostStringData*;
using HostEncoding = HostEncodingData*;

// Maps an entry point's name to its address, or to nil.
using HostEntry = void(TC_CDECL*)();
using HostResolver = HostEntry(TC_CDECL*)(const char* name);

// The string encoding code that tags the encoders' 7-bit results.
inline constexpr std::uint32_t kAsciiEncodingCode = 0x0600;

// The plug-in interface version this library declares.
inline constexpr std::int32_t kPluginInterfaceVersion = 13;

// Describes one method to the host. The host reads this layout: on 32-bit
// targets six 32-bit words; on 64-bit builds the same fields, pointer-sized.
struct HostMethodRecord {
  HostEntry function;        // the method's implementation
  std::uintptr_t second;     // a second function address: always 0
  const char* declaration;   // NUL-terminated declaration text
  std::uintptr_t flags;      // defined by the host: always 4
  std::uintptr_t reserved1;  // defined by the host: always 0
  std::uintptr_t reserved2;  // defined by the host: always 0
};

inline constexpr std::uintptr_t kMethodRecordFlags = 4;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostMethodRecord) == 24);
static_assert(offsetof(HostMethodRecord, function) == 0);
static_assert(offsetof(HostMethodRecord, second) == 4);
static_assert(offsetof(HostMethodRecord, declaration) == 8);
static_assert(offsetof(HostMethodRecord, flags) == 12);
static_assert(offsetof(HostMethodRecord, reserved1) == 16);
static_assert(offsetof(HostMethodRecord, reserved2) == 20);
#else
// 64-bit builds: six pointer-sized little-endian fields, 48 bytes.
static_assert(sizeof(HostMethodRecord) == 48);
static_assert(offsetof(HostMethodRecord, function) == 0);
static_assert(offsetof(HostMethodRecord, second) == 8);
static_assert(offsetof(HostMethodRecord, declaration) == 16);
static_assert(offsetof(HostMethodRecord, flags) == 24);
static_assert(offsetof(HostMethodRecord, reserved1) == 32);
static_assert(offsetof(HostMethodRecord, reserved2) == 40);
#endif

// The signatures of the host methods' implementations, as the host calls them.
using EncodeMethodFn = HostString(TC_CDECL*)(HostString data);
using EncodeWrapMethodFn = HostString(TC_CDECL*)(HostString data, std::int32_t lineWrap);
using DecodeMethodFn = HostString(TC_CDECL*)(HostString data, HostEncoding encoding);

// The host's entry points and global methods that the library calls.
namespace host_fn {
using RegisterPluginVersion = void(TC_CDECL*)(std::int32_t version);
using PluginRegisterMethod = void(TC_CDECL*)(const HostMethodRecord* record);
using ORBALoadGlobalMethod = HostEntry(TC_CDECL*)(void* scope, const char* declaration);
using ORBABuildString = HostString(TC_CDECL*)(const char* contents, std::int32_t length);
using ORBALockString = void(TC_CDECL*)(HostString s);
using ORBAUnlockString = void(TC_CDECL*)(HostString s);
using StringGetCString = char*(TC_CDECL*)(HostString s);
using ORBASetStringEncoding = void(TC_CDECL*)(HostString s, std::uint32_t code);
using LenB = std::int32_t(TC_CDECL*)(HostString s);
using DefineEncoding = HostString(TC_CDECL*)(HostString s, HostEncoding enc);
}  // namespace host_fn

// Names and declarations by which the library asks for them. Passed exactly as
// written: the host matches them byte for byte.
namespace host_name {
inline constexpr char kRegisterPluginVersion[] = "RegisterPluginVersion";
inline constexpr char kPluginRegisterMethod[] = "PluginRegisterMethod";
inline constexpr char kLoadGlobalMethod[] = "ORBALoadGlobalMethod";
inline constexpr char kBuildString[] = "ORBABuildString";
inline constexpr char kLockString[] = "ORBALockString";
inline constexpr char kUnlockString[] = "ORBAUnlockString";
inline constexpr char kGetCString[] = "StringGetCString";
inline constexpr char kSetStringEncoding[] = "ORBASetStringEncoding";
inline constexpr char kLenBDeclaration[] = "LenB( s as string ) as integer";
inline constexpr char kDefineEncodingDeclaration[] =
    "DefineEncoding( s as String, enc as TextEncoding ) as String";
}  // namespace host_name
