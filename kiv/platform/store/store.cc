/*
 * Forwards the calls on a store handle to the shared StoreCore it holds, which runs the
 * transactions, imports, deletions and lookups. What is added here is the translation between the
 * two: class names become table indices, records and results become row keys, and an unknown class
 * becomes an error, null, an invalid result or zero, depending on the call. Opening builds the
 * core first and wraps it only on success, so a handle from open() has a core, and the other
 * methods use it without a null check.
 */
#include "kiv/platform/store/store.h"

#include "kiv/platform/store/internal/store_core.h"

namespace kiv {

using store_internal::StoreCore;

std::shared_ptr<Store> Store::open(const StoreConfiguration& configuration,
                                   std::optional<Error>* error) {
  // The null queue stands for "no queue given"; the core gets it as is and has to choose how to
  // deliver.
  return open(configuration, nullptr, error);
}

std::shared_ptr<Store> Store::open(const StoreConfiguration& configuration,
                                   std::shared_ptr<DispatchQueue> queue,
                                   std::optional<Error>* error) {
  auto core = StoreCore::open(configuration, std::move(queue), error);
  // The core's open has had `error` already, so nothing is added to it here.
  if (!core) return nullptr;
  return std::make_shared<Store>(std::move(core));
}

Store::Store(std::shared_ptr<StoreCore> core) : core_(std::move(core)) {}
Store::~Store() = default;

const StoreConfiguration& Store::configuration() const { return core_->configuration(); }

std::optional<Error> Store::write(const std::function<void()>& block) {
  return core_->write(block);
}

std::optional<Error> Store::compact() { return core_->compact(); }

bool Store::isInWriteTransaction() const { return core_->inWrite(); }

std::optional<Error> Store::groupWrites(const std::function<void()>& body) {
  return core_->groupWrites(body);
}

std::optional<Error> Store::groupWritesWhole(const std::function<void()>& body, bool& writeFailed) {
  // Passes a non-null flag pointer, so the core can report a failed write apart from the returned
  // error.
  return core_->groupWrites(body, false, &writeFailed);
}

std::shared_ptr<StoreObject> Store::createOrUpdate(const std::string& className,
                                                   const nlohmann::json& values,
                                                   StoreUpdatePolicy policy,
                                                   std::optional<Error>* error) {
  return createOrUpdate(className, values, policy, StoreAlsoSet{}, error);
}

std::shared_ptr<StoreObject> Store::createOrUpdate(const std::string& className,
                                                   const nlohmann::json& values,
                                                   StoreUpdatePolicy policy,
                                                   const StoreAlsoSet& alsoSet,
                                                   std::optional<Error>* error) {
  int table = core_->tableIndex(className);
  // A negative index means the store has no such class. It must be caught before the core call,
  // which takes the index as a valid table.
  if (table < 0) {
    if (error)
      *error = storeError(StoreErrorCode::unknownClass,
                          "no record class " + className + " in the store");
    return nullptr;
  }
  return core_->createOrUpdate(table, values, policy, alsoSet, error);
}

std::optional<Error> Store::add(const std::shared_ptr<StoreObject>& object,
                                std::optional<StoreUpdatePolicy> update) {
  return core_->add(object, update);
}

std::optional<Error> Store::deleteObject(const StoreObject& object) {
  // Checked before invalidation, so a foreign record is an error even when it is already
  // invalidated. Row keys mean something only within their own store: key 7 of another store could
  // name an unrelated row here.
  if (!object.belongsTo(core_.get()))
    return storeError(StoreErrorCode::invalidObject, "not a record of this store");
  // An already deleted record counts as success, so deleting twice is harmless.
  if (object.isInvalidated()) return std::nullopt;
  return core_->deleteKeys(core_->tableIndex(object.objectSchema().className), {object.storeKey()});
}

std::optional<Error> Store::deleteObjects(const StoreResults& results) {
  if (!results.isValid()) return std::nullopt;
  int table = core_->tableIndex(results.objectSchema()->className);
  // The rows that match now, whatever an observed result last delivered (in no order:
  // the order's values are not needed).
  StoreResults fresh =
      results.where(StorePredicate::alwaysTrue()).sorted(std::vector<StoreSortDescriptor>{});
  // The keys are gathered in full before the first row is deleted.
  std::vector<int64_t> keys = fresh.keys().toVector();
  return core_->deleteKeys(table, keys);
}

std::optional<Error> Store::deleteAllObjects() { return core_->deleteAll(); }

StoreResults Store::objects(const std::string& className) const {
  core_->assertOwner();
  int table = core_->tableIndex(className);
  if (table < 0) return StoreResults();
  // The state shares ownership of the core, so results keep it alive after this Store is
  // destroyed.
  auto state = std::make_shared<store_internal::ResultsState>();
  state->core = core_;
  state->table = table;
  return StoreResults(std::move(state));
}

std::shared_ptr<StoreObject> Store::objectForPrimaryKey(const std::string& className,
                                                        const StoreValue& key) const {
  core_->assertOwner();
  int table = core_->tableIndex(className);
  if (table < 0) return nullptr;
  // Two steps: the primary key value gives the row key, then the record is made from that row key.
  // No match gives null, as an unknown class does.
  auto found = core_->keyForPrimaryKey(table, key);
  if (!found) return nullptr;
  return core_->makeObject(table, *found);
}

size_t Store::count(const std::string& className) const {
  int table = core_->tableIndex(className);
  // Zero can mean an empty table or an unknown class; callers can't tell which.
  return table < 0 ? 0 : core_->count(table);
}

void Store::refresh() { core_->refresh(); }

}  // namespace kiv
