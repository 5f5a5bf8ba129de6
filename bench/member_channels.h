// The member channels both channel-list benchmarks store, and the channel list's own
// query run bare on the client's file beside the list.
#ifndef KIV_BENCH_MEMBER_CHANNELS_H_
#define KIV_BENCH_MEMBER_CHANNELS_H_

#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/offline_client.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/transactions/channel_query_transaction.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/internal/unicode_contains.h"
#include "kiv/platform/store/store.h"

namespace kiv::bench {

inline std::string memberChannelId(int64_t i) { return "channel" + std::to_string(i); }

// `count` member channels, one minute of activity apart, in one write.
inline void fillMemberChannels(Store& store, int64_t count) {
  kivTransactionWithBlock(store, [&] {
    for (int64_t i = 0; i < count; ++i) {
      KivChannelModel::kivCreateOrUpdateInStore(store, {{"channelId", memberChannelId(i)},
                                                        {"type", "standard"},
                                                        {"displayName", "Channel"},
                                                        {"currentUserMembership", "member"},
                                                        {"messageCount", i % 50},
                                                        {"lastActivity", serviceDate(i * 60)},
                                                        {"updatedAt", serviceDate(0)}});
    }
  });
}

// The member channel list's query (its filter as SQL, its order, its bound values) on a
// read-only connection of its own to `file`: `SELECT columns ... ORDER BY ... tail`.
struct BareMemberChannels {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string error;  // empty when the statement is ready

  BareMemberChannels(const std::string& file, const std::string& columns, const char* tail) {
    KivChannelQueryTransaction transaction(KivChannelQueryFilter::member, {}, {});
    std::vector<StoreValue> bindings;
    const std::string sql =
        "SELECT " + columns + " FROM \"KivChannelModel\" WHERE " +
        transaction.predicate()->toSql(KivChannelModel::storeSchema(), bindings) +
        " ORDER BY \"lastActivity\" DESC, _k DESC" + tail;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    store_internal::registerContainsFunctions(db);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return;
    }
    for (size_t i = 0; i < bindings.size(); ++i) {
      const std::string& text = *bindings[i].get<std::string>();
      sqlite3_bind_text(stmt, static_cast<int>(i) + 1, text.c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  ~BareMemberChannels() {
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
  BareMemberChannels(const BareMemberChannels&) = delete;
  BareMemberChannels& operator=(const BareMemberChannels&) = delete;
};

}  // namespace kiv::bench

#endif  // KIV_BENCH_MEMBER_CHANNELS_H_
