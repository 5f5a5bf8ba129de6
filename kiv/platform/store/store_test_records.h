#ifndef KIV_PLATFORM_STORE_STORE_TEST_RECORDS_H_
#define KIV_PLATFORM_STORE_STORE_TEST_RECORDS_H_

// Record classes and helpers for the store's tests.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kiv/platform/store/store.h"

namespace kiv::testing {

class TestFlag : public StoreRecord<TestFlag> {
 public:
  static const StoreObjectSchema& storeSchema() {
    // Built on the first call and never deleted, so the reference stays good even for code that
    // runs while other statics are destroyed at exit.
    static const StoreObjectSchema& schema = *new StoreObjectSchema(
        StoreSchemaBuilder("TestFlag").int64("bits").bytes("hash").optional().build<TestFlag>());
    return schema;
  }
  int64_t bits() const { return intValue(index("bits")); }
  void setBits(int64_t v) { setValue(index("bits"), v); }
};

class TestUser : public StoreRecord<TestUser> {
 public:
  static const StoreObjectSchema& storeSchema() {
    static const StoreObjectSchema& schema =
        *new StoreObjectSchema(StoreSchemaBuilder("TestUser")
                                   .string("userId")
                                   .primaryKey("userId")
                                   .string("displayName")
                                   .optional()
                                   .indexed()
                                   .stringList("roles")
                                   .int64("flagCount")
                                   .indexed()
                                   .link("hashFlag", "TestFlag")
                                   .date("createdAt")
                                   .defaultNow()
                                   .indexed()
                                   .json("metadata")
                                   .optional()
                                   .int32("cachedIsFlagByMe")
                                   .double_("score")
                                   .defaultValue(1.5)
                                   .indexed()
                                   .string("membership")
                                   .defaultValue("none")
                                   .build<TestUser>());
    return schema;
  }
  std::string userId() const {
    static const int i = index("userId");
    return stringValue(i);
  }
  std::optional<std::string> displayName() const {
    static const int i = index("displayName");
    return optionalStringValue(i);
  }
  void setDisplayName(std::optional<std::string> v) {
    setValue(index("displayName"), StoreValue(v));
  }
  StoreStringList roles() const { return stringListValue(index("roles")); }
  int64_t flagCount() const {
    static const int i = index("flagCount");
    return intValue(i);
  }
  void setFlagCount(int64_t v) { setValue(index("flagCount"), v); }
  std::shared_ptr<TestFlag> hashFlag() const { return linkValueAs<TestFlag>(index("hashFlag")); }
  void setHashFlag(const std::shared_ptr<TestFlag>& f) { setLink(index("hashFlag"), f); }
  std::optional<StoreDate> createdAt() const { return dateValue(index("createdAt")); }
  std::optional<nlohmann::json> metadata() const { return jsonValue(index("metadata")); }
  int32_t cachedIsFlagByMe() const {
    return static_cast<int32_t>(intValue(index("cachedIsFlagByMe")));
  }
  double score() const { return doubleValue(index("score")); }
  std::string membership() const { return stringValue(index("membership")); }
  void setMembership(std::string v) { setValue(index("membership"), std::move(v)); }
};

// A second shape of TestUser, to make a file's schema mismatch.
class TestUserV2 : public StoreRecord<TestUserV2> {
 public:
  static const StoreObjectSchema& storeSchema() {
    // The name must stay "TestUser": under another name this would declare a separate class, not a
    // conflicting shape of the same one.
    static const StoreObjectSchema& schema = *new StoreObjectSchema(StoreSchemaBuilder("TestUser")
                                                                        .string("userId")
                                                                        .primaryKey("userId")
                                                                        .string("nickname")
                                                                        .optional()
                                                                        .build<TestUserV2>());
    return schema;
  }
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique suffix over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/kiv_store_test_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the test program. Declare a TempDir before the objects that
    // use its files, so that it is destroyed after them.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline StoreConfiguration testConfiguration(const std::string& path) {
  StoreConfiguration c;
  c.path = path;
  c.objectClasses = StoreConfiguration::classes<TestFlag, TestUser>();
  // A test that expects StoreErrorCode::schemaMismatch has to set this to false first.
  c.deleteIfMigrationNeeded = true;
  return c;
}

}  // namespace kiv::testing

#endif  // KIV_PLATFORM_STORE_STORE_TEST_RECORDS_H_
