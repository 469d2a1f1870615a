// The entry: version declaration and method registration, from a complete
// host and from hosts that lack the registration entry points.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/plugin_test.h"

namespace tc_test {
namespace {

// Tests compare this list with == against what the host recorded, so the order of the entries,
// their spacing and the mixed "As"/"as" all count: a changed declaration in the plug-in must be
// changed here too.
const std::vector<std::string> kDeclarations = {
    "EncodeBase64(data As String, lineWrap As Integer = 76) As String",
    "DecodeBase64(data As String, encoding as TextEncoding = nil) As String",
    "EncodeQuotedPrintable(data As String) As String",
    "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String",
    "EncodeURLComponent(data As String) As String",
    "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String",
};

class RegistrationTest : public PluginTest {
 protected:
  // Keeps SetUp from loading the module, so a test can call SetMissing before the entry runs, and
  // the log still holds the entry's own lookups, which LoadPlugin would clear.
  RegistrationTest() { load_in_setup = false; }

  void RunEntry() {
    // Loads on the first call only. A second RunEntry enters the same loaded module again, so
    // whatever it kept from the first entry is still there for the tests that look for it.
    if (!module) {
      std::string error;
      module = sim::PluginModule::LoadFresh(sim::DefaultPluginPath(), &error);
      ASSERT_TRUE(module) << error;
    }
    module->entry()(host.Resolver());
  }

  std::vector<std::string> Declarations() const {
    std::vector<std::string> out;
    for (const auto& r : host.Registered()) out.push_back(r.declaration);
    return out;
  }
};

TEST_F(RegistrationTest, CompleteHostSeesVersionThenSixRecordsInOrder) {
  RunEntry();
  // Six registrations but one lookup of PluginRegisterMethod: the address found for the first
  // record is reused for the other five.
  EXPECT_EQ(host.Lookups(),
            (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterMethod"}));
  std::vector<std::string> expected_calls = {"RegisterPluginVersion(13)"};
  for (const auto& d : kDeclarations)
    expected_calls.push_back("PluginRegisterMethod(\"" + d + "\")");
  EXPECT_EQ(host.Calls(), expected_calls);
  EXPECT_EQ(host.Versions(), std::vector<std::int32_t>{13});
  EXPECT_EQ(Declarations(), kDeclarations);

  for (const auto& r : host.Registered()) {
    SCOPED_TRACE(r.declaration);
    EXPECT_NE(r.record.function, nullptr);
    EXPECT_EQ(r.record.second, 0u);
    EXPECT_EQ(r.record.flags, 4u);
    EXPECT_EQ(r.record.reserved1, 0u);
    EXPECT_EQ(r.record.reserved2, 0u);
    // The record and its text are static data the host may keep pointing at.
    EXPECT_EQ(r.address->declaration, r.record.declaration);
  }
}

// The record as the host reads it: six little-endian fields of the pointer's
// width, 24 bytes in the 32-bit DLL and 48 in the 64-bit one.
TEST_F(RegistrationTest, RecordBytesAreSixPointerSizedLittleEndianFields) {
  RunEntry();
  ASSERT_EQ(host.Registered().size(), 6u);
  constexpr std::size_t kWidth = sizeof(void*);
  for (const auto& r : host.Registered()) {
    SCOPED_TRACE(r.declaration);
    std::uint8_t bytes[6 * kWidth];
    std::memcpy(bytes, r.address, sizeof bytes);
    std::uint64_t field[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
      // Builds the value from the highest byte down, so the result does not depend on the byte
      // order of the machine running the test. Flags stored as 04 00 00 00 shift in three zeros
      // and then 04, giving 4; with 4-byte fields the upper half of field[i] stays 0.
      for (std::size_t b = kWidth; b-- > 0;) field[i] = field[i] << 8 | bytes[i * kWidth + b];
    }
    EXPECT_EQ(field[0], reinterpret_cast<std::uintptr_t>(r.record.function));
    EXPECT_EQ(field[1], 0u);
    EXPECT_EQ(field[2], reinterpret_cast<std::uintptr_t>(r.record.declaration));
    EXPECT_EQ(field[3], 4u);
    EXPECT_EQ(field[4], 0u);
    EXPECT_EQ(field[5], 0u);
  }
}

TEST_F(RegistrationTest, NoOtherServiceIsTouchedAtTheEntry) {
  RunEntry();
  for (const auto& name : host.Lookups()) {
    EXPECT_TRUE(name == "RegisterPluginVersion" || name == "PluginRegisterMethod") << name;
  }
  EXPECT_EQ(host.LiveCount(), 0u);
}

// A failed lookup is not remembered: each of the six records asks again, which with the version
// lookup makes seven names in the log.
TEST_F(RegistrationTest, WithoutPluginRegisterMethodAsksSixTimesAndRegistersNothing) {
  host.SetMissing("PluginRegisterMethod");
  RunEntry();
  EXPECT_EQ(host.Lookups(),
            (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterMethod",
                                      "PluginRegisterMethod", "PluginRegisterMethod",
                                      "PluginRegisterMethod", "PluginRegisterMethod",
                                      "PluginRegisterMethod"}));
  EXPECT_TRUE(host.Registered().empty());
  EXPECT_EQ(host.Versions(), std::vector<std::int32_t>{13});
}

TEST_F(RegistrationTest, WithoutRegisterPluginVersionStillRegistersAll) {
  host.SetMissing("RegisterPluginVersion");
  RunEntry();
  EXPECT_TRUE(host.Versions().empty());
  EXPECT_EQ(Declarations(), kDeclarations);
}

TEST_F(RegistrationTest, RegisterPluginVersionIsAskedAfreshAtEveryEntry) {
  RunEntry();
  RunEntry();
  int asked = 0;
  for (const auto& name : host.Lookups()) asked += name == "RegisterPluginVersion";
  EXPECT_EQ(asked, 2);
}

// The first entry registers nothing, so the six declarations at the end come from the second one
// alone; a remembered failure would leave the list empty.
TEST_F(RegistrationTest, PluginRegisterMethodAnsweringLaterIsUsedFromThen) {
  host.SetMissing("PluginRegisterMethod");
  RunEntry();
  host.SetMissing("PluginRegisterMethod", false);
  RunEntry();
  EXPECT_EQ(Declarations(), kDeclarations);
}

TEST_F(RegistrationTest, SecondEntryRegistersAgainAndKeepsFilledSlots) {
  RunEntry();
  // SetUp skipped the load, so methods is still empty and M would abort without this.
  methods = sim::RegisteredMethods(host);
  HostString first = host.NewString("abc");
  HostString r1 = M("EncodeBase64").Call(first, 76);
  host.Release(r1);
  // Log and records are emptied so the checks after the second entry see that entry alone;
  // otherwise Declarations() would return twelve.
  host.ClearLog();
  host.ClearRegistered();

  // A second entry with the same simulator: a new resolver value would be
  // the same function, so what matters is what gets asked.
  RunEntry();
  EXPECT_EQ(Declarations(), kDeclarations);
  // PluginRegisterMethod is absent because its address was kept from the first entry, while the
  // version service is asked for anew.
  EXPECT_EQ(host.Lookups(), std::vector<std::string>{"RegisterPluginVersion"});

  host.ClearLog();
  HostString r2 = M("EncodeBase64").Call(first, 76);
  EXPECT_TRUE(host.Lookups().empty()) << "slots filled before the second entry were kept";
  // The bytes 61 62 63 split into the 6-bit values 24, 22, 9 and 35, giving Y, W, J and j with no
  // padding.
  EXPECT_EQ(host.Bytes(r2), "YWJj");
  host.Release(r2);
  host.Release(first);
}

}  // namespace
}  // namespace tc_test
