#ifndef KIV_FEED_INTERNAL_FEED_STORE_FIXTURE_H_
#define KIV_FEED_INTERNAL_FEED_STORE_FIXTURE_H_

// For the feed's unit tests: a data store on the main queue with the user and feed
// record classes, and imports that run in their own write.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/feed/model/post_model.h"
#include "kiv/feed/model/reaction_model.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/user/model/user_model.h"

namespace kiv::testing {

class FeedStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    c.objectClasses = StoreConfiguration::classes<KivHashFlagModel, KivPostModel, KivUserModel,
                                                  KivReactionModel>();
    c.deleteIfMigrationNeeded = true;
    store_ = Store::open(c);
    ASSERT_TRUE(store_);
  }

  // Imports one dictionary as a record of class Record, in a write of its own.
  template <class Record>
  std::shared_ptr<Record> import(const nlohmann::json& dictionary,
                                 std::optional<Error>* error = nullptr) {
    std::shared_ptr<Record> record;
    kivTransactionWithBlock(
        *store_, [&] { record = Record::kivCreateOrUpdateInStore(*store_, dictionary, error); });
    return record;
  }
  std::shared_ptr<KivPostModel> importPost(const nlohmann::json& dictionary,
                                           std::optional<Error>* error = nullptr) {
    return import <KivPostModel>(dictionary, error);
  }
  std::shared_ptr<KivReactionModel> importReaction(const nlohmann::json& dictionary,
                                                   std::optional<Error>* error = nullptr) {
    return import <KivReactionModel>(dictionary, error);
  }
  std::shared_ptr<KivPostModel> storedPost(const std::string& postId) {
    return store_->objectForPrimaryKey<KivPostModel>(StoreValue(postId));
  }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

}  // namespace kiv::testing

#endif  // KIV_FEED_INTERNAL_FEED_STORE_FIXTURE_H_
