// Live results kept up to date by placing the changed rows: their order must be exactly
// the order of the query SQLite runs, and their change sets exactly what happened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv/platform/store/internal/sort_value.h"
#include "kiv/platform/store/store.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv {
namespace {

using store_internal::compareSortValues;
using store_internal::SortValue;
using testing::TempDir;
using testing::testConfiguration;
using testing::TestFlag;
using testing::TestUser;
using Json = nlohmann::json;

// Values of every storage class, mixed in one untyped column, sorted by SQLite and by
// the comparison the results use: the same order, ascending and descending, with ties
// in the order's own direction.
TEST(StoreRefreshTest, SortValuesCompareExactlyAsSqliteOrdersThem) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE v(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO v(x) VALUES(?)", -1, &insert, nullptr), SQLITE_OK);
  std::mt19937_64 random(7);
  const std::vector<int64_t> integers = {
      0, 1, -1, 2, 3, 9007199254740992, 9007199254740993, INT64_MAX, INT64_MIN, INT64_MAX - 1};
  const std::vector<double> reals = {0.0,
                                     -0.0,
                                     0.5,
                                     -0.5,
                                     1.0,
                                     2.5,
                                     9007199254740992.0,
                                     9007199254740994.0,
                                     9.3e18,
                                     -9.3e18,
                                     1e300,
                                     -1e300,
                                     9223372036854775807.0};
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "A",
                                          "ab",
                                          "b",
                                          "a\xff",
                                          "\xc3\xa6",
                                          "\x7f",
                                          std::string("a\0b", 3),
                                          std::string("a\0", 2)};
  for (int i = 0; i < 400; ++i) {
    sqlite3_reset(insert);
    switch (random() % 5) {
      case 0:
        sqlite3_bind_null(insert, 1);
        break;
      case 1:
        sqlite3_bind_int64(insert, 1, integers[random() % integers.size()]);
        break;
      case 2:
        sqlite3_bind_double(insert, 1, reals[random() % reals.size()]);
        break;
      case 3: {
        const auto& t = texts[random() % texts.size()];
        sqlite3_bind_text(insert, 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      default: {
        const auto& t = texts[random() % texts.size()];
        sqlite3_bind_blob(insert, 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      }
    }
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  }
  sqlite3_finalize(insert);
  auto query = [&](const char* sql) {
    std::vector<std::pair<int64_t, SortValue>> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      rows.emplace_back(sqlite3_column_int64(stmt, 0), SortValue::fromColumn(stmt, 1));
    sqlite3_finalize(stmt);
    return rows;
  };
  for (bool ascending : {true, false}) {
    auto expected = query(ascending ? "SELECT rowid, x FROM v ORDER BY x ASC, rowid ASC"
                                    : "SELECT rowid, x FROM v ORDER BY x DESC, rowid DESC");
    auto ours = query("SELECT rowid, x FROM v");
    store_internal::SortOrder order({ascending});
    std::sort(ours.begin(), ours.end(), [&](const auto& a, const auto& b) {
      return order.compare(&a.second, a.first, &b.second, b.first) < 0;
    });
    ASSERT_EQ(ours.size(), expected.size());
    for (size_t i = 0; i < ours.size(); ++i)
      ASSERT_EQ(ours[i].first, expected[i].first) << "row " << i << (ascending ? " asc" : " desc");
  }
  sqlite3_close(db);
}

// Applies a change set the way a table view does: deletions from the old list, then
// insertions at their new indices, taken from the new list.
std::vector<int64_t> applyChanges(const std::vector<int64_t>& oldKeys,
                                  const std::vector<int64_t>& newKeys, const StoreChangeSet& c) {
  // Deletions are indices into the old list and insertions indices into the new one. With old 5 6
  // 7, new 5 8 7, deletion 1 and insertion 1, kept is 5 7 and the result 5 8 7.
  std::set<size_t> deleted(c.deletions.begin(), c.deletions.end());
  std::vector<int64_t> kept;
  for (size_t i = 0; i < oldKeys.size(); ++i) {
    if (!deleted.count(i)) kept.push_back(oldKeys[i]);
  }
  std::set<size_t> inserted(c.insertions.begin(), c.insertions.end());
  std::vector<int64_t> out;
  size_t k = 0;
  for (size_t j = 0; j < newKeys.size(); ++j) {
    if (inserted.count(j)) {
      out.push_back(newKeys[j]);
    } else if (k < kept.size()) {
      out.push_back(kept[k++]);
    } else {
      // -1 marks a place that is neither inserted nor covered by a kept key, so the comparison
      // with the new list shows it.
      out.push_back(-1);
    }
  }
  // Kept keys left over mean a deletion is missing. Without this check old 1 2, new 1 and an empty
  // change set would give 1 and pass.
  return k == kept.size() ? out : std::vector<int64_t>{-2};
}

// One query to test. No filter takes each row of the class, an empty order sorts by row key alone,
// and the name appears in failure messages.
struct Shape {
  const char* name;
  std::optional<StorePredicate> filter;
  std::vector<StoreSortDescriptor> order;
};

std::vector<Shape> shapes() {
  using P = StorePredicate;
  return {
      {"by display name", std::nullopt, {{"displayName", true}}},
      {"not banned, by flag count down and score",
       P::notEqual("membership", "banned"),
       {{"flagCount", false}, {"score", true}}},
      {"containing a, by creation",
       P::containsCaseInsensitive("displayName", "a"),
       {{"createdAt", true}}},
      {"more than 3 flags, by row", P::greater("flagCount", 3), {}},
      {"by flag link, then display name down",
       std::nullopt,
       {{"hashFlag", true}, {"displayName", false}}},
      {"members or nameless, by metadata down",
       P::equal("membership", "member") || P::isNull("displayName"),
       {{"metadata", false}}},
      {"fewer than 5 flags, by score down, roles",
       P::less("flagCount", 5),
       {{"score", false}, {"roles", true}}},
      // Long runs of ties, newest first and oldest first.
      {"by creation down", std::nullopt, {{"createdAt", false}}},
      {"by flag count", std::nullopt, {{"flagCount", true}}},
  };
}

// The order a shape's rows must have, worked out apart from the store: each row's sort
// values read from the file, rows compared column by column, and equal rows by their
// key in the direction of the last column (a descending list shows the row stored last
// first).
std::vector<int64_t> independentOrder(sqlite3* db, const Shape& shape, std::vector<int64_t> keys) {
  std::string sql = "SELECT _k";
  for (const auto& key : shape.order) sql += ", \"" + key.property + "\"";
  sql += " FROM TestUser";
  std::map<int64_t, std::vector<SortValue>> values;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto& row = values[sqlite3_column_int64(stmt, 0)];
    for (size_t c = 0; c < shape.order.size(); ++c)
      row.push_back(SortValue::fromColumn(stmt, static_cast<int>(c) + 1));
  }
  sqlite3_finalize(stmt);
  const bool keyAscending = shape.order.empty() || shape.order.back().ascending;
  std::sort(keys.begin(), keys.end(), [&](int64_t a, int64_t b) {
    for (size_t c = 0; c < shape.order.size(); ++c) {
      const int order = compareSortValues(values[a][c], values[b][c]);
      if (order != 0) return shape.order[c].ascending ? order < 0 : order > 0;
    }
    return keyAscending ? a < b : a > b;
  });
  return keys;
}

// One observed result of a shape, with what its observer saw last.
struct Observed {
  Shape shape;
  StoreResults results;
  StoreNotificationToken token;
  std::vector<int64_t> shown;  // the keys as of the last call
  std::optional<StoreChangeSet> lastChange;
  std::vector<int64_t> atChange;  // the keys as the last change set was told
  int calls = 0;
  // The records of the first rows it keeps, and their values as of its last call.
  size_t keep = 0;
  bool growing = false;
  // A list's window: the result holds the first `keep` rows alone (`total` is the whole
  // query's count as of the last call). A window made larger while commits wait is
  // brought up to date first: that change set is the first `changed` rows'.
  bool windowed = false;
  size_t total = 0;
  size_t changed = SIZE_MAX;
  std::shared_ptr<const StoreKeptRows> kept;
  std::vector<std::vector<StoreValue>> keptValues;
};

std::vector<StoreValue> valuesOf(const StoreObject& record) {
  std::vector<StoreValue> values;
  for (size_t i = 0; i < record.objectSchema().properties.size(); ++i)
    values.push_back(record.value(static_cast<int>(i)));
  return values;
}

// The kept records are the first rows' own, each with its row's values as of the call.
void checkKeptRecords(Observed& o, const std::vector<int64_t>& rows, bool allKeptBefore,
                      int commit) {
  o.kept = o.results.keptRecords();
  o.kept->show();
  const size_t expected = o.growing && allKeptBefore ? rows.size() : std::min(o.keep, rows.size());
  ASSERT_EQ(o.kept->size(), expected) << o.shape.name << ", commit " << commit;
  o.keptValues.clear();
  for (size_t i = 0; i < o.kept->size(); ++i) {
    const StoreObject& record = *o.kept->at(i);
    ASSERT_EQ(record.storeKey(), rows[i]) << o.shape.name << ", commit " << commit;
    o.keptValues.push_back(valuesOf(record));
    ASSERT_TRUE(o.keptValues.back() == valuesOf(*o.results.objectForKey(rows[i])))
        << o.shape.name << ", row " << i << ", commit " << commit;
  }
}

// Kept rows made again after a refresh and before anyone showed them (the list asks for
// more rows, or fewer, before the refresh's delivery): showing the newest still shows
// every row as that refresh read it, and lets go of the records it let go of.
// A window whose rows past it go (deleted, or moved into it while a row of it goes) knows
// it has none left: once it grows with its rows, a row that comes is shown.
TEST(StoreRefreshTest, AWindowWhoseLastRowsPastItWentGrowsWithTheRowsThatCome) {
  struct Case {
    const char* name;
    std::function<void(Store&)> write;
    std::vector<std::string> shown;  // after the write
  };
  const std::vector<Case> cases = {
      {"the row past it deleted",
       [](Store& store) {
         store.deleteObject(*store.objectForPrimaryKey<TestUser>(StoreValue("u2")));
       },
       {"u0", "u1"}},
      {"the row past it moved in, a row of it deleted",
       [](Store& store) {
         store.createOrUpdate<TestUser>({{"userId", "u2"}, {"score", -1}});
         store.deleteObject(*store.objectForPrimaryKey<TestUser>(StoreValue("u0")));
       },
       {"u2", "u1"}},
  };
  for (const Case& c : cases) {
    std::thread t([&] {
      SCOPED_TRACE(c.name);
      TempDir dir;
      auto store = Store::open(testConfiguration(dir.file("s.sqlite")));  // refreshed by hand
      ASSERT_TRUE(store);
      ASSERT_FALSE(store->write([&] {
        for (int i = 0; i < 3; ++i)
          store->createOrUpdate<TestUser>({{"userId", "u" + std::to_string(i)}, {"score", i}});
      }));
      StoreResults results = store->objects<TestUser>().sorted("score");
      results.keepRecords(2, false, true);
      auto token = results.observe([](const StoreResults&, const auto&, const auto&) {});
      store->refresh();
      auto ids = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < results.count(); ++i)
          out.push_back(results.at<TestUser>(i)->userId());
        return out;
      };
      ASSERT_EQ(ids(), (std::vector<std::string>{"u0", "u1"}));
      ASSERT_FALSE(store->write([&] { c.write(*store); }));
      store->refresh();
      ASSERT_EQ(ids(), c.shown);
      results.keepRecords(2, true, true);  // every row shown: it grows from now on
      ASSERT_FALSE(store->write([&] {
        store->createOrUpdate<TestUser>({{"userId", "u3"}, {"score", 50}});
      }));
      store->refresh();
      std::vector<std::string> grown = c.shown;
      grown.push_back("u3");
      EXPECT_EQ(ids(), grown);
    });
    t.join();
  }
}

TEST(StoreRefreshTest, KeptRowsMadeAgainBeforeTheyAreShownShowTheRefresh) {
  for (size_t keepAfter : {2u, 5u}) {
    std::thread t([&] {
      SCOPED_TRACE("kept rows made again for " + std::to_string(keepAfter) + " rows");
      TempDir dir;
      auto store = Store::open(testConfiguration(dir.file("s.sqlite")));  // refreshed by hand
      ASSERT_TRUE(store);
      ASSERT_FALSE(store->write([&] {
        for (int i = 0; i < 5; ++i)
          store->createOrUpdate<TestUser>(
              {{"userId", "u" + std::to_string(i)}, {"flagCount", 0}, {"score", i}});
      }));
      StoreResults results = store->objects<TestUser>().sorted("score");
      auto token = results.observe([](const StoreResults&, const auto&, const auto&) {});
      results.keepRecords(3);
      store->refresh();
      auto first = results.keptRecords();
      first->show();
      ASSERT_EQ(first->size(), 3u);
      auto user = [&](size_t i) { return std::dynamic_pointer_cast<TestUser>(first->at(i)); };
      ASSERT_TRUE(user(0) && user(1));

      // The first row's flags change in place; the second row moves out of the kept rows.
      ASSERT_FALSE(store->write([&] {
        store->createOrUpdate<TestUser>({{"userId", "u0"}, {"flagCount", 7}});
        store->createOrUpdate<TestUser>({{"userId", "u1"}, {"score", 100}});
      }));
      store->refresh();
      EXPECT_EQ(user(0)->flagCount(), 0);  // not shown yet
      results.keepRecords(keepAfter);
      auto kept = results.keptRecords();
      kept->show();
      ASSERT_EQ(kept->size(), keepAfter);
      EXPECT_EQ(kept->at(0), first->at(0));
      EXPECT_EQ(user(0)->flagCount(), 7);
      EXPECT_EQ(user(1)->score(), 100.0);  // no longer kept: it reads the file
      for (size_t i = 0; i < kept->size(); ++i) {
        EXPECT_TRUE(valuesOf(*kept->at(i)) ==
                    valuesOf(*results.objectForKey(results.keys().toVector()[i])))
            << "row " << i;
      }
    });
    t.join();
  }
}

// Random commits of every kind (inserts, deletions, changes of sorted, filtered and other
// properties, changes and deletions of linked records, large changes, everything deleted,
// several commits before one refresh), each refresh checked against the query run afresh:
// the same rows in the same order, a change set that turns the old rows into the new
// ones, and modifications exactly for the rows written that stayed in place.
void runDifferential(uint32_t seed, int initialRows, int commits,
                     const std::vector<std::string>& names) {
  TempDir dir;
  auto store = Store::open(testConfiguration(dir.file("s.sqlite")));  // refreshed by hand
  ASSERT_TRUE(store);
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int nextUser = 0;
  const std::vector<double> scores = {-1.5, 0.0, 0.5, 2.0, 1e300, -0.0, 7.25};
  const std::vector<const char*> memberships = {"member", "banned", "none", "moderator"};
  auto randomUser = [&](const std::string& id) {
    Json user = {{"userId", id}};
    int name = pick(static_cast<int>(names.size()) + 1);
    user["displayName"] = name == 0 ? Json(nullptr) : Json(names[name - 1]);
    user["flagCount"] = pick(9);
    user["score"] = scores[pick(static_cast<int>(scores.size()))];
    user["membership"] = memberships[pick(static_cast<int>(memberships.size()))];
    user["createdAt"] = pick(50) * 1000.0;
    if (pick(3) == 0) {
      user["metadata"] = nullptr;
    } else if (pick(2) == 0) {
      user["metadata"] = Json{{"x", pick(5)}};
    }
    if (pick(3) == 0) user["roles"] = Json::array({names[pick(static_cast<int>(names.size()))]});
    if (pick(3) == 0) user["hashFlag"] = Json{{"bits", pick(4)}};
    return user;
  };
  ASSERT_FALSE(store->write([&] {
    for (int i = 0; i < initialRows; ++i)
      store->createOrUpdate<TestUser>(randomUser("u" + std::to_string(nextUser++)));
  }));
  sqlite3* reader = nullptr;  // reads the committed rows beside the store
  ASSERT_EQ(sqlite3_open_v2(dir.file("s.sqlite").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{reader};

  std::vector<std::unique_ptr<Observed>> observed;
  // `window` (when given) is the window made before the registration, as a list makes it.
  auto observe = [&](const Shape& shape, std::optional<size_t> window = std::nullopt) {
    auto o = std::make_unique<Observed>();
    o->shape = shape;
    StoreResults r = store->objects<TestUser>();
    if (shape.filter) r = r.where(*shape.filter);
    o->results = r.sorted(shape.order);
    if (window) {
      o->windowed = true;
      o->keep = *window;
      o->growing = observed.size() % 3 == 0;
      o->results.keepRecords(o->keep, o->growing, true);
    }
    Observed* raw = o.get();
    o->token = o->results.observe(
        [raw](const StoreResults& results, const auto& change, const auto& error) {
          EXPECT_FALSE(error);
          raw->lastChange = change;
          raw->atChange = results.keys().toVector();
          ++raw->calls;
        });
    observed.push_back(std::move(o));
  };
  for (const auto& shape : shapes()) observe(shape);
  // Each keeps the records of some of its first rows; two keep all once all are kept.
  for (size_t i = 0; i < observed.size(); ++i) {
    observed[i]->keep = i % 3 == 0 ? 0 : 1 + static_cast<size_t>(pick(initialRows + 10));
    observed[i]->growing = i % 4 == 1;
    observed[i]->results.keepRecords(observed[i]->keep, observed[i]->growing);
  }
  // And every shape again through a window (made before the registration, as a list
  // makes it) small enough that rows move into and out of it.
  for (const auto& shape : shapes())
    observe(shape, 1 + static_cast<size_t>(pick(std::min(initialRows, 30))));
  // The rows a windowed result must hold: its window of the whole query's, which grows
  // with the rows when every row was held and it grows.
  auto windowOf = [](Observed& o, const std::vector<int64_t>& all) {
    if (o.growing && o.total <= o.keep && all.size() > o.keep) o.keep = all.size();
    o.total = all.size();
    return std::vector<int64_t>(
        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(o.keep, all.size())));
  };
  auto freshOf = [&](const Shape& shape) {
    StoreResults fresh = store->objects<TestUser>();
    if (shape.filter) fresh = fresh.where(*shape.filter);
    return fresh.sorted(shape.order).keys().toVector();
  };
  // One more, registered inside a write: its rows include that write's own insert.
  ASSERT_FALSE(store->write([&] {
    store->createOrUpdate<TestUser>(randomUser("u" + std::to_string(nextUser++)));
    observe(shapes()[0]);
  }));
  store->refresh();
  for (auto& o : observed) {
    ASSERT_EQ(o->calls, 1) << o->shape.name;
    o->shown = o->results.keys().toVector();
    if (o->windowed) {
      o->total = SIZE_MAX;  // nothing grows at the registration
      ASSERT_EQ(o->shown, windowOf(*o, freshOf(o->shape))) << o->shape.name;
    }
    ASSERT_NO_FATAL_FAILURE(checkKeptRecords(*o, o->shown, false, -1));
  }

  for (int commit = 0; commit < commits;) {
    // The rows written since the last refresh, as the store counts a modification.
    std::set<int64_t> written, modifiedFlags;
    const int batch = 1 + pick(3);
    for (int b = 0; b < batch && commit < commits; ++b, ++commit) {
      const int kind = pick(100);
      auto error = store->write([&] {
        auto someUser = [&]() -> std::shared_ptr<TestUser> {
          auto all = store->objects<TestUser>().sorted(std::vector<StoreSortDescriptor>{});
          if (all.count() == 0) return nullptr;
          return all.at<TestUser>(static_cast<size_t>(pick(static_cast<int>(all.count()))));
        };
        if (kind < 25) {  // inserts
          for (int n = 1 + pick(3); n > 0; --n)
            store->createOrUpdate<TestUser>(randomUser("u" + std::to_string(nextUser++)));
        } else if (kind < 40) {  // deletions
          for (int n = 1 + pick(2); n > 0; --n) {
            if (auto u = someUser()) store->deleteObject(*u);
          }
        } else if (kind < 70) {  // changes of one or more properties, through the import
          for (int n = 1 + pick(3); n > 0; --n) {
            auto u = someUser();
            if (!u) break;
            Json full = randomUser(u->userId()), change = {{"userId", u->userId()}};
            for (const char* key : {"displayName", "flagCount", "score", "membership", "createdAt",
                                    "metadata", "roles"}) {
              if (pick(3) == 0 && full.contains(key)) change[key] = full[key];
            }
            if (change.size() == 1) change["flagCount"] = pick(9);
            store->createOrUpdate<TestUser>(change);
            written.insert(u->storeKey());
          }
        } else if (kind < 78) {  // setters
          if (auto u = someUser()) {
            u->setFlagCount(pick(9));
            if (pick(2))
              u->setDisplayName(
                  pick(4) ? std::optional<std::string>(names[pick(static_cast<int>(names.size()))])
                          : std::nullopt);
            written.insert(u->storeKey());
          }
        } else if (kind < 84) {  // a linked record changes
          auto all = store->objects<TestFlag>();
          if (all.count() > 0) {
            auto flag = all.at<TestFlag>(static_cast<size_t>(pick(static_cast<int>(all.count()))));
            flag->setBits(pick(9));
            modifiedFlags.insert(flag->storeKey());
          }
        } else if (kind < 89) {  // a linked record goes: its links become none
          auto all = store->objects<TestFlag>();
          if (all.count() > 0) {
            auto flag = all.at<TestFlag>(static_cast<size_t>(pick(static_cast<int>(all.count()))));
            auto linking = store->objects<TestUser>().where(
                StorePredicate::equal("hashFlag", StoreValue(StoreLink{flag->storeKey()})));
            for (int64_t k : linking.keys()) written.insert(k);
            modifiedFlags.erase(flag->storeKey());
            store->deleteObject(*flag);
          }
        } else if (kind < 94) {  // a large change: many rows at once
          auto all = store->objects<TestUser>().sorted(std::vector<StoreSortDescriptor>{});
          for (size_t i = 0; i < all.count(); ++i) {
            if (pick(3)) continue;
            auto u = all.at<TestUser>(i);
            u->setFlagCount(pick(9));
            written.insert(u->storeKey());
          }
        } else if (kind < 97) {  // inserted and changed, changed and deleted, in one commit
          auto made = store->createOrUpdate<TestUser>(randomUser("u" + std::to_string(nextUser++)));
          made->setFlagCount(pick(9));
          if (auto u = someUser()) {
            u->setFlagCount(pick(9));
            store->deleteObject(*u);
          }
        } else if (kind < 99) {  // the same values written again: still a modification
          if (auto u = someUser()) {
            store->createOrUpdate<TestUser>(
                {{"userId", u->userId()}, {"flagCount", u->flagCount()}});
            written.insert(u->storeKey());
          }
        } else {
          store->deleteObjects(store->objects<TestUser>());
        }
      });
      ASSERT_FALSE(error) << "commit " << commit;
    }
    // Until the refresh the kept records read as they were, however the rows changed.
    std::vector<bool> allKept;
    for (auto& o : observed) {
      for (size_t i = 0; i < o->kept->size(); ++i)
        ASSERT_TRUE(o->keptValues[i] == valuesOf(*o->kept->at(i)))
            << o->shape.name << ", row " << i;
      allKept.push_back(o->kept->size() == o->shown.size());
      // Now and then more rows kept, or fewer: more are read as of the rows, which the
      // file has moved on from, so the refresh comes first.
      if (!o->growing && o->keep > 0 && pick(8) == 0) {
        const size_t before = o->keep;
        const bool told = o->lastChange.has_value();
        o->keep = 1 + static_cast<size_t>(pick(o->windowed ? 40 : initialRows + 10));
        // A window may start to grow with its rows (its list's last page came).
        o->growing = o->windowed && pick(3) == 0;
        o->results.keepRecords(o->keep, o->growing, o->windowed);
        // A smaller window drops its last rows at once. A larger one, when this result
        // has not been brought up to date yet (another's larger window may have done it),
        // is read after its change set is made.
        if (o->windowed && !told && o->keep < before && o->shown.size() > o->keep) {
          o->shown.resize(o->keep);
        } else if (o->windowed && !told && o->keep > before) {
          o->changed = before;
        }
      }
    }
    store->refresh();

    // Rows that read a changed linked record count as modified.
    std::set<int64_t> expectedModified = written;
    for (int64_t flag : modifiedFlags) {
      auto linking = store->objects<TestUser>().where(
          StorePredicate::equal("hashFlag", StoreValue(StoreLink{flag})));
      for (int64_t k : linking.keys()) expectedModified.insert(k);
    }
    for (auto& o : observed) {
      const std::vector<int64_t> all = freshOf(o->shape);
      const std::vector<int64_t> now = o->results.keys().toVector();
      ASSERT_EQ(now, o->windowed ? windowOf(*o, all) : all)
          << o->shape.name << (o->windowed ? ", windowed" : "") << ", seed " << seed << ", commit "
          << commit;
      ASSERT_EQ(now, independentOrder(reader, o->shape, now))
          << o->shape.name << ", seed " << seed << ", commit " << commit;
      ASSERT_NO_FATAL_FAILURE(
          checkKeptRecords(*o, now, !o->windowed && allKept[&o - &observed[0]], commit));
      // What the change set turns the rows shown into: a window's rows as they were told
      // (its size may have changed since), without the rows a larger window read after.
      const std::vector<int64_t>& told = o->windowed && o->lastChange ? o->atChange : now;
      const std::vector<int64_t> target(
          told.begin(),
          told.begin() + static_cast<std::ptrdiff_t>(std::min(o->changed, told.size())));
      o->changed = SIZE_MAX;
      if (!o->lastChange) {
        ASSERT_EQ(o->shown, target) << o->shape.name << ": a change with no call";
        o->shown = now;
        continue;
      }
      const StoreChangeSet& c = *o->lastChange;
      ASSERT_EQ(applyChanges(o->shown, target, c), target)
          << o->shape.name << (o->windowed ? ", windowed" : "") << ", seed " << seed << ", commit "
          << commit;
      std::set<int64_t> inNew(target.begin(), target.end());
      std::set<int64_t> moved;
      for (size_t d : c.deletions) moved.insert(o->shown[d]);
      std::set<int64_t> reported, expected;
      for (size_t m : c.modifications) {
        ASSERT_LT(m, o->shown.size()) << o->shape.name << (o->windowed ? ", windowed" : "")
                                      << ", seed " << seed << ", commit " << commit;
        reported.insert(o->shown[m]);
      }
      for (int64_t k : o->shown) {
        if (inNew.count(k) && !moved.count(k) && expectedModified.count(k)) expected.insert(k);
      }
      ASSERT_EQ(reported, expected) << o->shape.name << ", commit " << commit;
      o->shown = now;
      o->lastChange.reset();
    }
  }
}

TEST(StoreRefreshTest, PlacedRowsMatchTheQueryOverRandomCommits) {
  const std::vector<std::string> names = {"Ann",
                                          "ann",
                                          "ANN",
                                          "Bob",
                                          "",
                                          "a",
                                          "b",
                                          "Ærø",
                                          "ærø",
                                          "Zoë",
                                          "anna",
                                          "Bo",
                                          "\xff"
                                          "x"};
  // All store work runs on this one thread, to which its results are bound; join() comes before
  // `names`, captured by reference, goes away.
  std::thread t([&] { runDifferential(11, 120, 2000, names); });
  t.join();
}

// Many rows sharing few values: rows are placed among long runs of ties (the row key
// decides) and blocks of rows fill, split and empty.
TEST(StoreRefreshTest, PlacedRowsMatchTheQueryInALargeResultWithTies) {
  // With null there are six draws and three give "m", so about 300 of the 600 users share one
  // name, and sorted by name only their row keys order them.
  const std::vector<std::string> names = {"m", "m", "m", "n", "mm"};
  std::thread t([&] { runDifferential(23, 600, 300, names); });
  t.join();
}

}  // namespace
}  // namespace kiv
