#include "kiv/platform/store/internal/results_state.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "kiv/platform/store/internal/key_index.h"
#include "kiv/platform/store/internal/store_core.h"

namespace kiv::store_internal {
namespace {

// A change larger than this share of the result is cheaper to follow by running the
// query again than by placing each changed row (a read by key and a binary search).
bool worthPlacing(size_t changedRows, size_t resultRows) {
  return changedRows <= resultRows / 32 + 8;
}

// The rows a change set tells as modified when they stay: those written and those whose
// linked records changed.
std::vector<int64_t> modifiedKeys(const TableChanges& changes,
                                  const std::vector<int64_t>& linkedChanged) {
  std::vector<int64_t> modified;
  modified.reserve(changes.modified.size() + linkedChanged.size());
  for (const auto& [key, mask] : changes.modified) modified.push_back(key);
  modified.insert(modified.end(), linkedChanged.begin(), linkedChanged.end());
  return modified;
}

}  // namespace

ResultsState::~ResultsState() { releaseRecords(); }

void ResultsState::compile() {
  if (compiled_) return;
  const TableInfo& info = core->table(table);
  std::vector<bool> ascending;
  for (const auto& s : sort) {
    int index = info.schema->indexOf(s.property);
    if (index < 0) {
      throw std::invalid_argument("Sort by " + s.property + ", not a property of " +
                                  info.schema->className);
    }
    sortMask_ |= 1ull << index;
    sortProperties_.push_back(index);
    ascending.push_back(s.ascending);
  }
  if (predicate) {
    std::vector<std::string> names;
    predicate->collectProperties(names);
    for (const auto& name : names) {
      int index = info.schema->indexOf(name);
      if (index >= 0) predicateMask_ |= 1ull << index;
    }
  }
  rows = SortedRows(SortOrder(std::move(ascending)));
  bindings_.clear();
  // The rows of a window and one more, which tells whether there are rows past it.
  query_.emplace(core->db(), sql(bindings_) + " LIMIT ?");
  compiled_ = true;
}

std::string ResultsState::sql(std::vector<StoreValue>& bindingsOut, bool oneRow) const {
  const TableInfo& info = core->table(table);
  std::string columns = "_k", order;
  std::vector<bool> ascending;
  for (const auto& s : sort) {
    ascending.push_back(s.ascending);
    if (info.schema->indexOf(s.property) < 0) {
      throw std::invalid_argument("Sort by " + s.property + ", not a property of " +
                                  info.schema->className);
    }
    columns += ", " + quoteIdentifier(s.property);
    order += quoteIdentifier(s.property) + (s.ascending ? " ASC, " : " DESC, ");
  }
  std::string sql = "SELECT " + columns + " FROM " + info.quotedName;
  if (predicate) sql += " WHERE " + predicate->toSql(*info.schema, bindingsOut);
  if (oneRow) return sql + (predicate ? " AND _k = ?" : " WHERE _k = ?");
  return sql + " ORDER BY " + order + (SortOrder::keyAscending(ascending) ? "_k ASC" : "_k DESC");
}

int ResultsState::run(bool whole) {
  compile();
  if (!query_->ok()) return query_->prepareResult();
  sqlite3_stmt* stmt = query_->fresh();
  for (size_t i = 0; i < bindings_.size(); ++i)
    bindValue(stmt, static_cast<int>(i) + 1, bindings_[i]);
  sqlite3_bind_int64(
      stmt, static_cast<int>(bindings_.size()) + 1,
      windowed && !whole && window < SIZE_MAX / 2 ? static_cast<int64_t>(window) + 1 : -1);
  // Straight into the rows; on failure they are read again from the file.
  const size_t columns = sort.size();
  rows.start();
  more = false;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (windowed && !whole && rows.size() == window) {
      more = true;
      rc = SQLITE_DONE;
      break;
    }
    SortValue* values = rows.append(sqlite3_column_int64(stmt, 0));
    for (size_t c = 0; c < columns; ++c) values[c].read(stmt, static_cast<int>(c) + 1);
  }
  rows.finish();
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    rows.clear();
    return rc;
  }
  rowsIncludeUncommitted = core->inTransaction();
  return SQLITE_OK;
}

void ResultsState::ensureKeys() {
  core->assertOwner();
  if (observed) return;
  const uint64_t version = core->committedVersionPointer()->load(std::memory_order_acquire);
  const uint64_t epoch = core->localEpoch();
  if (version == keysVersion && epoch == keysEpoch) return;
  if (int rc = run(); rc != SQLITE_OK) {
    core->stepFailure(rc);
    rows.clear();
  }
  keysVersion = version;
  keysEpoch = epoch;
}

void ResultsState::prepareRefresh() {
  compile();
  if (rowQuery_) return;
  std::vector<StoreValue> bindings;  // the same as the query's
  rowQuery_.emplace(core->db(), sql(bindings, true));
}

void ResultsState::prepareForChanges() {
  prepareRefresh();
  // The keys are found through the index from the first change on: without it that
  // change would pass over all the keys, cold in the cache by then (a millisecond at
  // 100,000 rows).
  rows.buildIndex();
}

void ResultsState::indexLater() {
  if (indexPending_ || rows.indexed()) return;
  indexPending_ = true;
  std::weak_ptr<ResultsState> weak = weak_from_this();
  core->later([weak] {
    if (auto state = weak.lock()) {
      state->indexPending_ = false;
      state->rows.buildIndex();
    }
  });
}

int ResultsState::runFully(const TableChanges& changes, const std::vector<int64_t>& linkedChanged,
                           StoreChangeSet& out, bool whole) {
  // Held, the old list stays as it is while the query fills a new one.
  const auto oldKeys = rows.sharedKeys();
  if (int rc = run(whole); rc != SQLITE_OK) return rc;
  indexLater();  // new rows, no index yet
  out = computeStoreChangeSet(oldKeys->toVector(), rows.keys().toVector(),
                              modifiedKeys(changes, linkedChanged));
  return SQLITE_OK;
}

int ResultsState::refresh(const TableChanges& changes, const std::vector<int64_t>& linkedChanged,
                          StoreChangeSet& out) {
  compile();
  out = StoreChangeSet{};
  // Every row held by a list that grows with them: the window takes the rows that come.
  // A list that grows must know exactly whether rows lie past its window: with rows past
  // it, it reads its window again, which costs what the window holds.
  const bool grows = windowed && keepGrowing && !more;
  if (!worthPlacing(changes.size() + linkedChanged.size(), rows.size()) ||
      (windowed && more && keepGrowing)) {
    const int rc = runFully(changes, linkedChanged, out, grows);
    if (grows) window = std::max(window, rows.size());
    return rc;
  }
  bool unsure = false;
  if (!windowed) return place(changes, linkedChanged, out, unsure);

  const auto oldKeys = rows.sharedKeys();
  const bool hadMore = more;
  if (int rc = place(changes, linkedChanged, out, unsure); rc != SQLITE_OK) return rc;
  if (grows) {
    // Every row is in the window and none was dropped: the placed rows' change set is
    // the window's.
    window = std::max(window, rows.size());
    return SQLITE_OK;
  }
  if (rows.size() > window) {
    trimWindow();  // rows came into the window: the last ones leave it
  } else if (hadMore && (rows.size() < window || unsure)) {
    // Rows left the window (rows past it come in), or the rows past it may have gone.
    if (int rc = run(); rc != SQLITE_OK) return rc;
    indexLater();
  } else {
    return SQLITE_OK;  // the change set of the placed rows is the window's
  }
  out = computeStoreChangeSet(oldKeys->toVector(), rows.keys().toVector(),
                              modifiedKeys(changes, linkedChanged));
  return SQLITE_OK;
}

bool ResultsState::writtenPlace(const TableChanges& changes, int64_t key, uint64_t mask,
                                const SortValue* oldValues, std::vector<SortValue>& out) const {
  out.clear();
  out.reserve(sortProperties_.size());
  for (size_t c = 0; c < sortProperties_.size(); ++c) {
    const int property = sortProperties_[c];
    if (mask & (1ull << property)) {
      const SortValue* value = changes.writtenValue(key, property);
      if (!value) return false;
      out.push_back(*value);
    } else if (oldValues) {
      out.push_back(oldValues[c]);
    } else {
      return false;  // a value of a row not held, not written
    }
  }
  return true;
}

int ResultsState::place(const TableChanges& changes, const std::vector<int64_t>& linkedChanged,
                        StoreChangeSet& out, bool& unsure) {
  // Every changed row once, with what happened to it.
  struct Touch {
    int64_t key = 0;
    uint64_t mask = 0;  // properties written
    bool inserted = false, deleted = false, linked = false;
    int64_t oldIndex = -1;  // in the rows as they were
  };
  std::vector<Touch> touches;
  touches.reserve(changes.size() + linkedChanged.size());
  KeyIndex touchOf(touches.capacity());
  auto touch = [&](int64_t key) -> Touch& {
    if (uint32_t* i = touchOf.find(key)) return touches[*i];
    touchOf.put(key, static_cast<uint32_t>(touches.size()));
    touches.push_back(Touch{key});
    return touches.back();
  };
  for (int64_t key : changes.inserted) touch(key).inserted = true;
  for (int64_t key : changes.deleted) touch(key).deleted = true;
  for (const auto& [key, mask] : changes.modified) touch(key).mask |= mask;
  for (int64_t key : linkedChanged) touch(key).linked = true;

  // Where the changed rows were. A row inserted since the rows were read cannot be among
  // them (row keys are never reused), unless they were read inside the inserting write.
  // A row whose sort values did not change is found by them, by binary search; any other
  // row that may be there (deleted, or moved) by its key, through the rows' key index.
  bool byKey = false;
  for (const Touch& t : touches) {
    if (t.inserted && !rowsIncludeUncommitted) continue;
    if (t.inserted || t.deleted || (t.mask & sortMask_)) byKey = true;
  }
  // With the key index made, every changed row is found by its key: finding it by its
  // sort values would read them from SQLite, whose page cache another connection's
  // commit has emptied.
  if (rows.indexed() && (byKey || !sort.empty())) {
    for (Touch& t : touches) {
      if (t.inserted && !rowsIncludeUncommitted) continue;
      const size_t at = rows.indexOf(t.key);
      if (at < rows.size()) t.oldIndex = static_cast<int64_t>(at);
    }
  } else if (byKey) {
    // No index yet (the rows were just read afresh): one pass over the keys now, and the
    // index made after this delivery, on the handle's own queue, where it holds up no
    // change.
    rows.forEachKey([&](size_t i, int64_t key) {
      if (const uint32_t* t = touchOf.find(key)) touches[*t].oldIndex = static_cast<int64_t>(i);
    });
    indexLater();
  } else {
    if (!locateQuery_ && !sort.empty()) {
      const TableInfo& info = core->table(table);
      std::string columns;
      for (const auto& s : sort)
        columns += (columns.empty() ? "" : ", ") + quoteIdentifier(s.property);
      locateQuery_.emplace(core->db(),
                           "SELECT " + columns + " FROM " + info.quotedName + " WHERE _k = ?");
    }
    std::vector<SortValue> values(sort.size());
    for (Touch& t : touches) {
      if (t.inserted) continue;
      if (locateQuery_) {
        if (!locateQuery_->ok()) return locateQuery_->prepareResult();
        sqlite3_stmt* stmt = locateQuery_->fresh();
        sqlite3_bind_int64(stmt, 1, t.key);
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW) {
          sqlite3_reset(stmt);
          if (rc == SQLITE_DONE) continue;
          return rc;
        }
        for (size_t c = 0; c < values.size(); ++c)
          values[c] = SortValue::fromColumn(stmt, static_cast<int>(c));
        sqlite3_reset(stmt);
      }
      size_t at = rows.lowerBound(values.data(), t.key);
      if (at < rows.size() && rows.keyAt(at) == t.key) t.oldIndex = static_cast<int64_t>(at);
    }
  }

  // Each changed row read back through the result's own filter, by key.
  prepareRefresh();
  if (!rowQuery_->ok()) return rowQuery_->prepareResult();
  const size_t columns = sort.size();
  // A window with rows past it holds the rows up to its last row: a row placed after it
  // is past the window.
  const bool bounded = windowed && more && rows.size() > 0;
  std::vector<SortValue> boundary;
  const int64_t boundaryKey = bounded ? rows.keyAt(rows.size() - 1) : 0;
  if (bounded)
    boundary.assign(rows.valuesAt(rows.size() - 1), rows.valuesAt(rows.size() - 1) + columns);
  auto foreign = [&](const Touch& t) { return t.oldIndex < 0 && !t.inserted; };
  auto pastWindow = [&](const SortedRows::Row& r) {
    return bounded &&
           rows.order().compare(r.values.data(), r.key, boundary.data(), boundaryKey) > 0;
  };
  std::vector<size_t> removals;
  std::vector<SortedRows::Row> additions;
  std::vector<size_t> deletions, modifications;
  for (Touch& t : touches) {
    const bool was = t.oldIndex >= 0;
    if (t.deleted) {
      if (was) {
        removals.push_back(t.oldIndex);
        deletions.push_back(t.oldIndex);
      } else if (bounded && foreign(t)) {
        unsure = true;
      }
      continue;
    }
    const bool reorders = t.inserted || (t.mask & sortMask_);
    if (!reorders && !(t.mask & predicateMask_)) {
      if (was) modifications.push_back(t.oldIndex);  // in place: neither order nor filter moved
      continue;
    }
    // A row that moved, its filter's properties untouched, matches as it did: its new place
    // follows from the values the commit wrote, without reading it back.
    SortedRows::Row row;
    row.key = t.key;
    bool placed = !t.inserted && !t.linked && !(t.mask & predicateMask_) &&
                  writtenPlace(changes, t.key, t.mask, was ? rows.valuesAt(t.oldIndex) : nullptr,
                               row.values);
    if (placed && !was) {
      // It was not in the result, and is not. In a window with rows past it, it may have
      // been one of them: placed past the window it stays there, placed inside it is read.
      if (!bounded || pastWindow(row)) continue;
      placed = false;
    }
    if (!placed) {
      sqlite3_stmt* stmt = rowQuery_->fresh();
      for (size_t i = 0; i < bindings_.size(); ++i)
        bindValue(stmt, static_cast<int>(i) + 1, bindings_[i]);
      sqlite3_bind_int64(stmt, static_cast<int>(bindings_.size()) + 1, t.key);
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        sqlite3_reset(stmt);
        return rc;
      }
      const bool matches = rc == SQLITE_ROW;
      if (!matches) {
        sqlite3_reset(stmt);
        if (was) {
          removals.push_back(t.oldIndex);
          deletions.push_back(t.oldIndex);
        } else if (bounded && foreign(t)) {
          unsure = true;
        }
        continue;
      }
      if (was && !reorders) {
        sqlite3_reset(stmt);
        modifications.push_back(t.oldIndex);  // still matches, and its sort values are the same
        continue;
      }
      row.values.clear();
      row.values.reserve(columns);
      for (size_t c = 0; c < columns; ++c)
        row.values.push_back(SortValue::fromColumn(stmt, static_cast<int>(c) + 1));
      sqlite3_reset(stmt);
    }
    if (was) removals.push_back(t.oldIndex);  // placed again below; it may stay where it was
    if (pastWindow(row)) {
      if (was) deletions.push_back(t.oldIndex);  // moved past the window
      continue;
    }
    if (bounded && foreign(t)) unsure = true;  // came in from past the window
    additions.push_back(std::move(row));
  }

  std::sort(removals.begin(), removals.end());
  std::vector<size_t> places = rows.apply(removals, additions);

  // A row placed again that lands between the same remaining rows as before, in the same
  // order as the others placed there, has not moved: a modification, not a move. Rows
  // sharing a gap keep the longest run whose old order holds (usually the only one).
  std::vector<size_t> insertions;
  insertions.reserve(additions.size());
  size_t i = 0;
  while (i < additions.size()) {
    const size_t gap = places[i] - i;
    size_t end = i;
    while (end < additions.size() && places[end] - end == gap) ++end;
    // Rows of this gap that were in it before too: their old indices in new order.
    std::vector<size_t> stayed;  // indices into additions
    for (size_t a = i; a < end; ++a) {
      const Touch& t = touches[*touchOf.find(additions[a].key)];
      if (t.oldIndex < 0) continue;
      size_t removedBefore = static_cast<size_t>(
          std::lower_bound(removals.begin(), removals.end(), static_cast<size_t>(t.oldIndex)) -
          removals.begin());
      if (static_cast<size_t>(t.oldIndex) - removedBefore == gap) stayed.push_back(a);
    }
    std::vector<bool> kept(end - i, false);
    if (!stayed.empty()) {
      // Longest increasing run of old indices among them.
      auto oldOf = [&](size_t a) { return touches[*touchOf.find(additions[a].key)].oldIndex; };
      std::vector<size_t> tails;
      std::vector<int64_t> previous(stayed.size(), -1);
      for (size_t s = 0; s < stayed.size(); ++s) {
        auto pos = std::lower_bound(tails.begin(), tails.end(), oldOf(stayed[s]),
                                    [&](size_t t, int64_t v) { return oldOf(stayed[t]) < v; });
        if (pos != tails.begin()) previous[s] = static_cast<int64_t>(*(pos - 1));
        if (pos == tails.end()) {
          tails.push_back(s);
        } else {
          *pos = s;
        }
      }
      for (int64_t s = tails.empty() ? -1 : static_cast<int64_t>(tails.back()); s >= 0;
           s = previous[s]) {
        kept[stayed[s] - i] = true;
      }
    }
    for (size_t a = i; a < end; ++a) {
      const Touch& t = touches[*touchOf.find(additions[a].key)];
      if (kept[a - i]) {
        if (t.mask || t.linked) modifications.push_back(t.oldIndex);
        continue;
      }
      if (t.oldIndex >= 0) deletions.push_back(t.oldIndex);
      insertions.push_back(places[a]);
    }
    i = end;
  }

  std::sort(deletions.begin(), deletions.end());
  std::sort(insertions.begin(), insertions.end());
  std::sort(modifications.begin(), modifications.end());
  out.deletions = std::move(deletions);
  out.insertions = std::move(insertions);
  out.modifications = std::move(modifications);
  rowsIncludeUncommitted = false;
  return SQLITE_OK;
}

void ResultsState::keepRecordsInStep(const std::vector<int64_t>& changedKeys, size_t previousSize,
                                     const StoreChangeSet* changes) {
  if (keepGrowing && previousSize <= keepCount && rows.size() > keepCount) keepCount = rows.size();
  const size_t n = std::min(keepCount, rows.size());
  if (changes && keepRecordsAlong(*changes, changedKeys, n)) return;
  const StoreKeptRows& before = *keptRecords;
  // Each kept record's place in `before`, and whether its row is to be read again.
  std::vector<const std::shared_ptr<StoreObject>*> records;
  records.reserve(before.size());
  before.forEach([&](const std::shared_ptr<StoreObject>& record) { records.push_back(&record); });
  KeyIndex place(records.size());
  for (size_t i = 0; i < records.size(); ++i)
    place.put((*records[i])->storeKey(), static_cast<uint32_t>(2 * i));
  for (int64_t key : changedKeys) {
    if (uint32_t* at = place.find(key)) *at |= 1;
  }
  auto next = std::make_shared<StoreKeptRows>();
  std::vector<bool> stays(records.size(), false);
  bool same = n == records.size();
  rows.forEachKeyBefore(n, [&](size_t i, int64_t key) {
    const uint32_t* at = place.find(key);
    if (!at) {
      next->append(core->frozenObject(table, key));
      same = false;
      return;
    }
    const size_t from = *at / 2;
    stays[from] = true;
    next->append(*records[from]);
    same = same && from == i;
    if (*at & 1) {
      StoreKeptRows::Update update{*records[from], {}};
      core->readValues(table, key, update.values);
      next->updates_.push_back(std::move(update));
      same = false;
    }
  });
  if (same) return;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!stays[i]) next->released_.push_back(*records[i]);
  }
  replaceKeptRecords(std::move(next));
}

bool ResultsState::keepRecordsAlong(const StoreChangeSet& changes,
                                    const std::vector<int64_t>& changedKeys, size_t n) {
  // A list that shows many rows would otherwise pass over every kept record at each
  // change: the runs of records the change does not touch are shared as they are.
  const StoreKeptRows& before = *keptRecords;
  if (!changedKeys.empty() && !rows.indexed()) return false;  // rows read again: no index yet
  const auto& deletions = changes.deletions;                  // old indices, ascending
  const auto& insertions = changes.insertions;                // new indices, ascending
  // A moved row is a deletion and an insertion: it keeps its record.
  KeyIndex movedFrom(deletions.size());
  for (size_t d : deletions) {
    if (d < before.size()) movedFrom.put(before.at(d)->storeKey(), static_cast<uint32_t>(d));
  }
  std::unordered_set<size_t> reused;            // old indices of moved rows' records
  std::unordered_set<const StoreObject*> made;  // records read afresh by this pass
  auto next = std::make_shared<StoreKeptRows>();
  size_t j = 0, oldIndex = 0, d = 0, i = 0;
  // The rows inserted at the new index reached.
  auto insertHere = [&] {
    while (j < n && i < insertions.size() && insertions[i] == j) {
      const int64_t key = rows.keyAt(j);
      if (const uint32_t* from = movedFrom.find(key)) {
        reused.insert(*from);
        next->append(before.at(*from));
      } else {
        next->append(core->frozenObject(table, key));
        made.insert(next->at(j).get());
      }
      ++i;
      ++j;
    }
  };
  for (const auto& run : before.runs_) {
    insertHere();
    if (j >= n) break;
    const size_t end = oldIndex + run->size();
    const bool untouched = (d == deletions.size() || deletions[d] >= end) &&
                           (i == insertions.size() || insertions[i] >= j + run->size()) &&
                           j + run->size() <= n;
    if (untouched) {
      // Still the same rows in the same order (their first and last rows show it).
      if (run->front()->storeKey() != rows.keyAt(j) ||
          run->back()->storeKey() != rows.keyAt(j + run->size() - 1))
        return false;
      next->appendRun(run);
      j += run->size();
      oldIndex = end;
      continue;
    }
    for (const auto& record : *run) {
      insertHere();
      if (j >= n) break;
      if (d < deletions.size() && deletions[d] == oldIndex) {
        ++d;
        ++oldIndex;
        continue;
      }
      if (record->storeKey() != rows.keyAt(j)) return false;  // not the rows they were
      next->append(record);
      ++oldIndex;
      ++j;
    }
  }
  // Rows past those kept before.
  for (insertHere(); j < n; insertHere()) {
    next->append(core->frozenObject(table, rows.keyAt(j)));
    made.insert(next->at(j).get());
    ++j;
  }
  // Rows written since: their kept records read again (a record just made reads them now).
  for (int64_t key : changedKeys) {
    const size_t at = rows.indexOf(key);
    if (at >= n) continue;
    const auto& record = next->at(at);
    if (made.count(record.get())) continue;
    StoreKeptRows::Update update{record, {}};
    core->readValues(table, key, update.values);
    next->updates_.push_back(std::move(update));
  }
  // Records no longer kept: rows deleted, and those past the rows kept now.
  for (size_t at : deletions) {
    if (at >= std::min(oldIndex, before.size())) break;
    if (!reused.count(at)) next->released_.push_back(before.at(at));
  }
  for (size_t at = oldIndex; at < before.size(); ++at) {
    if (!reused.count(at)) next->released_.push_back(before.at(at));
  }
  if (next->size() == before.size() && next->updates_.empty() && next->released_.empty() &&
      reused.empty() && made.empty())
    return true;  // the same records, as they were
  replaceKeptRecords(std::move(next));
  return true;
}

void ResultsState::keepFirstRecords(size_t count) {
  const StoreKeptRows& had = *keptRecords;
  if (count >= had.size()) return;
  auto next = std::make_shared<StoreKeptRows>();
  size_t at = 0;
  for (const auto& run : had.runs_) {
    if (at + run->size() <= count) {
      next->appendRun(run);
    } else {
      for (size_t k = 0; k < run->size(); ++k) {
        if (at + k < count) {
          next->append((*run)[k]);
        } else {
          next->released_.push_back((*run)[k]);
        }
      }
    }
    at += run->size();
  }
  replaceKeptRecords(std::move(next));
}

void ResultsState::replaceKeptRecords(std::shared_ptr<StoreKeptRows> next) {
  // Kept rows made again before the last ones were shown (more rows kept, or fewer, after
  // a refresh and before its delivery) take over what showing those still owed: the
  // values read then for the records kept on, unless read again since, and the records
  // let go then. Without them a holder that shows only the newest would keep a row's
  // values from before that refresh.
  const StoreKeptRows& before = *keptRecords;
  if (!before.shown_.load(std::memory_order_acquire)) {
    std::unordered_set<const StoreObject*> kept, readAgain;
    if (!before.updates_.empty())
      next->forEach([&](const std::shared_ptr<StoreObject>& record) { kept.insert(record.get()); });
    for (const auto& update : next->updates_) readAgain.insert(update.record.get());
    std::vector<StoreKeptRows::Update> owed;
    for (const auto& update : before.updates_) {
      if (kept.count(update.record.get()) && !readAgain.count(update.record.get()))
        owed.push_back(update);
    }
    next->updates_.insert(next->updates_.begin(), owed.begin(), owed.end());
    next->released_.insert(next->released_.end(), before.released_.begin(), before.released_.end());
  }
  keptRecords = std::move(next);
}

void ResultsState::trimWindow() {
  if (!windowed) return;
  window = std::min(window, keepCount);
  if (rows.size() <= window) return;
  std::vector<size_t> tail;
  for (size_t i = window; i < rows.size(); ++i) tail.push_back(i);
  std::vector<SortedRows::Row> none;
  rows.apply(tail, none);
  more = true;
}

int ResultsState::growWindow() {
  if (!windowed || keepCount <= window) return SQLITE_OK;
  window = keepCount;
  if (!more) return SQLITE_OK;  // every row is held already
  const int rc = run();
  if (rc == SQLITE_OK) indexLater();
  return rc;
}

void ResultsState::releaseRecords() {
  keptRecords->forEach(
      [](const std::shared_ptr<StoreObject>& record) { StoreCore::release(*record); });
  // Records let go by kept rows that were never shown are still as of then.
  for (const auto& record : keptRecords->released_) StoreCore::release(*record);
  keptRecords = std::make_shared<const StoreKeptRows>();
}

std::string queryPlanOf(const StoreResults& results) {
  const ResultsState* state = results.internalState();
  if (!state) return {};
  std::vector<StoreValue> bindings;
  Statement explain(state->core->db(), "EXPLAIN QUERY PLAN " + state->sql(bindings));
  if (!explain.ok()) return {};
  sqlite3_stmt* stmt = explain.fresh();
  for (size_t i = 0; i < bindings.size(); ++i)
    bindValue(stmt, static_cast<int>(i) + 1, bindings[i]);
  std::string plan;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += "\n";
  }
  return plan;
}

}  // namespace kiv::store_internal
