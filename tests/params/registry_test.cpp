/*
 * Tests RegistryParams against real keys in the 64-bit view of HKEY_LOCAL_MACHINE, and
 * Params::PersistToRegistry copying a command-line value into a per-company subkey under the
 * product key. Helpers use raw Win32 calls to write, inspect and lock keys without going through
 * the layer, so each test checks what actually reached the registry. The fixture deletes the test
 * keys before and after every test and clears captured log records. Each expected log message is
 * read back through takeLogged for the layer's facility.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <memory>

#include "common/handles.h"
#include "log_capture.h"
#include "params/command_line_params.h"
#include "params/params.h"
#include "params/registry_params.h"

namespace {

using common::LogLevel;
using paramstest::Logged;
using paramstest::takeLogged;

const char* const kFacility = "RegistryParams";
const char* const kTestKey = "SOFTWARE\\UnattendedUpdaterParamsTest";
const char* const kProductKey = "SOFTWARE\\Korvane Remote Support Unattended";
const char* const kCompany = "ParamsTestCompany";

// Errors are ignored, so cleaning up keys that are already gone does nothing; the subtree goes
// first because RegDeleteKeyExA cannot remove a key that still has subkeys.
void deleteTree(const std::string& path) {
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

// Writes raw value data, bypassing the layer.
void writeRaw(const std::string& path, const std::string& name, DWORD type, const void* data, DWORD size) {
    // ASSERT_EQ returns from the enclosing function on failure, which is why this helper returns
    // void.
    common::UniqueHKey key;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WOW64_64KEY | KEY_SET_VALUE,
                                nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // Exactly size bytes are stored, so callers choose whether a terminator is included.
    ASSERT_EQ(::RegSetValueExA(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

DWORD rawType(const std::string& path, const std::string& name) {
    common::UniqueHKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return REG_NONE;
    }
    // Starts as REG_NONE so a key that cannot be opened also reports REG_NONE.
    DWORD type = REG_NONE;
    ::RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, nullptr);
    return type;
}

bool keyExists(const std::string& path) {
    common::UniqueHKey key;
    // Opening with query rights only means that checking never creates the key.
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, key.put()) ==
           ERROR_SUCCESS;
}

// Lets everyone read the key but nobody set values in it.
void denyWrites(const std::string& path) {
    common::UniqueHKey key;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WOW64_64KEY | WRITE_DAC, key.put()),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KR;;;WD)", SDDL_REVISION_1, &raw, nullptr));
    // Owning the descriptor before the next assertion frees it even when that assertion returns
    // early.
    const common::UniqueHLocal descriptor(raw);
    ASSERT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, raw), ERROR_SUCCESS);
}

class RegistryTest : public ::testing::Test {
protected:
    // Cleaning first removes keys left by an aborted earlier run; clearing drops records logged by
    // earlier tests.
    void SetUp() override {
        cleanUp();
        paramstest::clearLogged();
    }
    void TearDown() override { cleanUp(); }

    static std::string companyKey() { return std::string(kProductKey) + "\\" + kCompany; }

    // Children are deleted before parents, so the company key must go before the product key.
    static void cleanUp() {
        deleteTree(kTestKey);
        deleteTree(companyKey());
        // The product key goes only when this test created it and left it empty.
        ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_64KEY, 0);
    }
};

// SetValue creates every missing key on the path; an empty string is still a stored value, and
// ToString lists values sorted by name as "name: value" lines.
TEST_F(RegistryTest, SetCreatesMissingKeysAndReadsBack) {
    const std::string path = std::string(kTestKey) + "\\deeper\\deepest";
    common::RegistryParams layer(path);
    EXPECT_FALSE(layer.IsReadOnly());

    EXPECT_TRUE(layer.SetValue("CompanyId", "c-1"));
    EXPECT_TRUE(layer.SetValue("Blank", ""));
    EXPECT_EQ(rawType(path, "CompanyId"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(layer.GetValue("CompanyId", "d"), "c-1");
    EXPECT_EQ(layer.GetValue("Blank", "d"), "");
    EXPECT_TRUE(layer.HasValue("Blank"));
    EXPECT_EQ(layer.GetKeys(), (std::set<std::string>{"Blank", "CompanyId"}));
    EXPECT_EQ(layer.ToString(), "Blank: \nCompanyId: c-1\n");
    EXPECT_TRUE(takeLogged(kFacility).empty());
}

// Setting "NAME" overwrites the existing value, which keeps its first spelling "Name".
TEST_F(RegistryTest, NamesIgnoreCase) {
    common::RegistryParams layer(kTestKey);
    ASSERT_TRUE(layer.SetValue("Name", "v1"));
    EXPECT_EQ(layer.GetValue("NAME", ""), "v1");
    EXPECT_TRUE(layer.HasValue("name"));
    ASSERT_TRUE(layer.SetValue("NAME", "v2"));
    EXPECT_EQ(layer.GetKeys(), std::set<std::string>{"Name"});
    EXPECT_EQ(layer.GetValue("Name", ""), "v2");
    EXPECT_TRUE(layer.RemoveValue("nAmE"));
    EXPECT_FALSE(layer.HasValue("Name"));
}

TEST_F(RegistryTest, OnlyStringValuesAreVisible) {
    const DWORD number = 7;
    const char multi[] = "a\0b\0";
    const char expand[] = "%TEMP%";
    writeRaw(kTestKey, "Dword", REG_DWORD, &number, sizeof number);
    writeRaw(kTestKey, "Binary", REG_BINARY, "ab", 2);
    writeRaw(kTestKey, "Multi", REG_MULTI_SZ, multi, sizeof multi);
    writeRaw(kTestKey, "Expand", REG_EXPAND_SZ, expand, sizeof expand);
    // Two bytes so the terminator is stored with "t".
    writeRaw(kTestKey, "Text", REG_SZ, "t", 2);

    // Only REG_SZ values are visible: DWORD, binary, multi-string and even expandable strings read
    // as absent.
    common::RegistryParams layer(kTestKey);
    for (const char* name : {"Dword", "Binary", "Multi", "Expand"}) {
        EXPECT_EQ(layer.GetValue(name, "default"), "default") << name;
        EXPECT_FALSE(layer.HasValue(name)) << name;
    }
    EXPECT_EQ(layer.GetKeys(), std::set<std::string>{"Text"});
}

// Exactly one trailing NUL is removed: "abc\0\0" (5 bytes) reads as "abc\0" (4 bytes), and a lone
// "\0" reads as an empty value that still exists.
TEST_F(RegistryTest, OneTerminatorIsDropped) {
    struct Case {
        const char* name;
        std::string stored;  // the bytes given to the registry
        std::string expected;
    };
    const Case cases[] = {
        {"with terminator", std::string("abc\0", 4), "abc"},
        {"without terminator", "abc", "abc"},
        {"two terminators", std::string("abc\0\0", 5), std::string("abc\0", 4)},
        {"terminator only", std::string("\0", 1), ""},
    };
    for (const Case& c : cases) {
        // The registry appends a forgotten terminator when one follows the
        // data in memory, so the data is given from a buffer that has none.
        const std::string buffer = c.stored + "X";
        writeRaw(kTestKey, c.name, REG_SZ, buffer.data(), static_cast<DWORD>(c.stored.size()));
        common::RegistryParams layer(kTestKey);
        EXPECT_EQ(layer.GetValue(c.name, "default"), c.expected) << c.name;
        EXPECT_TRUE(layer.HasValue(c.name)) << c.name;
    }
}

// A missing key reads as empty, and removing from a missing key or removing a missing value both
// report success.
TEST_F(RegistryTest, MissingKeyIsEmptyAndRemovesSucceed) {
    common::RegistryParams missing(std::string(kTestKey) + "\\absent\\path");
    EXPECT_EQ(missing.GetValue("k", "default"), "default");
    EXPECT_FALSE(missing.HasValue("k"));
    EXPECT_TRUE(missing.GetKeys().empty());
    EXPECT_TRUE(missing.RemoveValue("k"));
    EXPECT_FALSE(keyExists(std::string(kTestKey) + "\\absent")) << "reading must not create keys";

    common::RegistryParams existing(kTestKey);
    ASSERT_TRUE(existing.SetValue("other", "x"));
    EXPECT_TRUE(existing.RemoveValue("k"));
    EXPECT_TRUE(existing.RemoveValue("other"));
    EXPECT_TRUE(existing.GetKeys().empty());
}

// A 300-character path component exceeds the registry's key name limit, and a 20000-character
// value name exceeds its value name limit, so each SetValue fails and logs one Error.
TEST_F(RegistryTest, WriteFailuresAreLogged) {
    const std::string tooLong = std::string(kTestKey) + "\\" + std::string(300, 'x');
    common::RegistryParams badKey(tooLong);
    EXPECT_FALSE(badKey.SetValue("k", "v"));

    common::RegistryParams layer(kTestKey);
    const std::string badName(20000, 'n');
    EXPECT_FALSE(layer.SetValue(badName, "v"));

    const auto logged = takeLogged(kFacility);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, LogLevel::Error);
    // The logger strips backslashes from messages.
    EXPECT_EQ(logged[0].message.rfind("Failed to create/open registry key: SOFTWAREUnattendedUpdaterParamsTest" +
                                          std::string(300, 'x') + ", error: ",
                                      0),
              0u)
        << logged[0].message;
    EXPECT_EQ(logged[1].level, LogLevel::Error);
    // A name beyond the registry's limit also exceeds the logger's message
    // size, so only the start of the message survives.
    const std::string setFailure = "Failed to set registry value: " + badName;
    // Requiring more than 100 characters shows that a real part of the message survived before it
    // was compared as a prefix of the full text.
    EXPECT_GT(logged[1].message.size(), 100u);
    EXPECT_EQ(logged[1].message, setFailure.substr(0, logged[1].message.size()));
}

// storeWith builds a store with one command-line layer at priority 0; its CompanyId selects the
// subkey that PersistToRegistry writes to.
class PersistTest : public RegistryTest {
protected:
    // A store holding the company and the given switch on its command line.
    static std::unique_ptr<common::Params> storeWith(const std::string& key, const std::string& value) {
        auto store = std::make_unique<common::Params>();
        store->AddLayer(std::make_unique<common::CommandLineParams>(
                            std::vector<std::string>{"prog.exe", "-CompanyId", kCompany, "-" + key, value}),
                        0);
        return store;
    }
};

TEST_F(PersistTest, CopiesTheValueIntoTheCompanyKey) {
    // The store is a temporary destroyed at the end of the statement, so the result is read
    // through a separate layer.
    storeWith("DeviceId", "device-1")->PersistToRegistry("DeviceId");
    common::RegistryParams company(companyKey());
    EXPECT_EQ(company.GetValue("DeviceId", ""), "device-1");
    EXPECT_EQ(company.GetKeys(), std::set<std::string>{"DeviceId"}) << "the value is named as asked";
    EXPECT_EQ(rawType(companyKey(), "DeviceId"), static_cast<DWORD>(REG_SZ));

    // A second persist with a new value overwrites the first.
    storeWith("DeviceId", "device-2")->PersistToRegistry("DeviceId");
    EXPECT_EQ(company.GetValue("DeviceId", ""), "device-2");
}

TEST_F(PersistTest, ReplacesANonStringValue) {
    const DWORD number = 7;
    writeRaw(companyKey(), "SessionId", REG_DWORD, &number, sizeof number);
    // The existing DWORD is replaced by a REG_SZ rather than left in place.
    storeWith("SessionId", "s-9")->PersistToRegistry("SessionId");
    EXPECT_EQ(rawType(companyKey(), "SessionId"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(common::RegistryParams(companyKey()).GetValue("SessionId", ""), "s-9");
}

// Neither an empty value nor a name absent from the store writes anything, so the company key is
// never even created.
TEST_F(PersistTest, EmptyOrAbsentValueWritesNothing) {
    storeWith("DeviceId", "")->PersistToRegistry("DeviceId");
    storeWith("DeviceId", "x")->PersistToRegistry("Absent");
    EXPECT_FALSE(keyExists(companyKey()));
}

TEST_F(PersistTest, WritesOnlyWhenTheValueChanged) {
    // With writes to the key denied, any attempt to write shows as an error.
    ASSERT_TRUE(common::RegistryParams(companyKey()).SetValue("DeviceId", "same"));
    denyWrites(companyKey());
    paramstest::clearLogged();

    // No log record means no write was attempted, because any write to the denied key would fail
    // and log.
    storeWith("DeviceId", "same")->PersistToRegistry("DeviceId");
    EXPECT_TRUE(takeLogged(kFacility).empty()) << "an unchanged value was written again";

    storeWith("DeviceId", "changed")->PersistToRegistry("DeviceId");
    const auto logged = takeLogged(kFacility);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, LogLevel::Error);
    // A changed value tries to open the key for writing and fails with the code for the denied
    // access; the stripped backslashes run the product and company names together.
    EXPECT_EQ(logged[0].message, "Failed to create/open registry key: SOFTWAREKorvane Remote Support Unattended" +
                                     std::string(kCompany) + ", error: 5");
}

}  // namespace
