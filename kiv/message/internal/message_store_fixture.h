#ifndef KIV_MESSAGE_INTERNAL_MESSAGE_STORE_FIXTURE_H_
#define KIV_MESSAGE_INTERNAL_MESSAGE_STORE_FIXTURE_H_

// For the message unit tests: a data store on the main queue with the record classes
// that messages touch (channels, hash flags, messages, users), and message imports that
// run in a write of their own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/channel/model/channel_model.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/user/model/user_model.h"

namespace kiv::testing {

class MessageStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    c.objectClasses = StoreConfiguration::classes<KivChannelModel, KivHashFlagModel,
                                                  KivMessageModel, KivUserModel>();
    c.deleteIfMigrationNeeded = true;
    store_ = Store::open(c);
    ASSERT_TRUE(store_);
  }

  std::shared_ptr<KivMessageModel> import(const nlohmann::json& dictionary,
                                          std::optional<Error>* error = nullptr) {
    std::shared_ptr<KivMessageModel> record;
    kivTransactionWithBlock(*store_, [&] {
      record = KivMessageModel::kivCreateOrUpdateInStore(*store_, dictionary, error);
    });
    return record;
  }
  std::shared_ptr<KivMessageModel> stored(const std::string& messageId) {
    return store_->objectForPrimaryKey<KivMessageModel>(StoreValue(messageId));
  }
  void write(const std::function<void()>& block) { ASSERT_FALSE(store_->write(block)); }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

}  // namespace kiv::testing

#endif  // KIV_MESSAGE_INTERNAL_MESSAGE_STORE_FIXTURE_H_
