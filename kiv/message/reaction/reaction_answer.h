#ifndef KIV_MESSAGE_REACTION_REACTION_ANSWER_H_
#define KIV_MESSAGE_REACTION_REACTION_ANSWER_H_

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store.h"

namespace kiv {

// What a successful "reaction.add" or "reaction.remove" writes, for messages and posts
// alike: the removed reaction's id ("removedId"), or the added reaction as the request
// parameters plus "_id" (the answer's "addedId"), "reactorId" and "reactorDisplayName".
// An addition answered without a non-empty "addedId" writes nothing: there is no key to
// store the reaction under.
struct KivReactionAnswer {
  std::optional<std::string> removedId;
  std::optional<nlohmann::json> added;

  static KivReactionAnswer of(const nlohmann::json& params, bool isRemoving,
                              const std::optional<nlohmann::json>& result,
                              const std::optional<std::string>& reactorId,
                              const std::optional<std::string>& reactorDisplayName);
  bool writesNothing() const { return !removedId && !added; }

  // Deletes or stores the reaction record of class Record, inside a write of `store`.
  template <class Record>
  void writeInStore(Store& store) const {
    if (removedId) {
      if (auto stored = store.objectForPrimaryKey<Record>(StoreValue(*removedId))) {
        store.deleteObject(*stored);
      }
    }
    if (added) Record::kivCreateOrUpdateInStore(store, *added);
  }
};

class KivClient;
class KivReactionChange;

// How a reactor reads the counters of its stored record (a message or a post) as a
// reaction state, and writes a state into it, inside a write of a background handle.
// `read` answers none when the record is not stored.
struct KivReactionCounters {
  std::function<std::optional<nlohmann::json>(Store& store)> read;
  std::function<void(Store& store, const nlohmann::json& state)> write;
};

// Makes `change` (with `undo`: takes it back) on the stored counters as they stand, in a
// background write of the client; a failed change is kept in it for the call's
// completion. `done`, when given, then runs on the main queue with the write's failure.
void writeReactionChange(KivClient& client, KivReactionCounters counters,
                         std::shared_ptr<KivReactionChange> change, bool undo,
                         std::function<void(const std::optional<Error>& failure)> done);

// The end of a call the service accepted: the reaction record of class Record is written
// in a background write, then the completion runs on the main queue, with (false, the
// failure) when the change's write or this one failed.
void completeAcceptedReaction(KivClient& client, std::function<void(Store& store)> writeRecord,
                              std::shared_ptr<KivReactionChange> change,
                              std::function<void(bool, const std::optional<Error>&)> completion);
template <class Record>
void completeAcceptedReaction(KivClient& client, const KivReactionAnswer& writes,
                              std::shared_ptr<KivReactionChange> change,
                              std::function<void(bool, const std::optional<Error>&)> completion) {
  std::function<void(Store&)> writeRecord;
  if (!writes.writesNothing()) {
    writeRecord = [writes](Store& store) { writes.writeInStore<Record>(store); };
  }
  completeAcceptedReaction(client, std::move(writeRecord), std::move(change),
                           std::move(completion));
}

// Sends "reaction.add" or "reaction.remove" for a message or post reactor: the reactor
// keeps itself alive (through its `keepAlive` member) until the answer has gone through
// its answer step and the app's completion ran.
template <class Reactor, class KeepAlive, class Completion, class Change>
void sendReactionRequest(
    Reactor& reactor, KeepAlive Reactor::*keepAlive, KivNetworkCoordinator& coordinator,
    nlohmann::json params, bool isRemoving, Change snapshot, Completion completion,
    void (Reactor::*answer)(const nlohmann::json&, bool, const std::optional<nlohmann::json>&,
                            const Change&, const std::optional<Error>&, Completion)) {
  (reactor.*keepAlive).begin(reactor.shared_from_this());
  std::weak_ptr<Reactor> weak = reactor.weak_from_this();
  auto request = KivNetworkRequest::requestWithEndpoint(
      isRemoving ? "reaction.remove" : "reaction.add", params);
  coordinator.beginRequest(
      std::move(request),
      [weak, keepAlive, answer, params = std::move(params), isRemoving,
       snapshot = std::move(snapshot), completion = std::move(completion)](
          const std::shared_ptr<KivNetworkRequest>&, const std::optional<nlohmann::json>& result,
          const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        ((*self).*answer)(
            params, isRemoving, result, snapshot, error,
            [weak, keepAlive, completion](bool success, const std::optional<Error>& outcome) {
              if (completion) completion(success, outcome);
              if (auto owner = weak.lock()) ((*owner).*keepAlive).end();
            });
      });
}

}  // namespace kiv

#endif  // KIV_MESSAGE_REACTION_REACTION_ANSWER_H_
