/*
 * Declares the row that holds a user's privileges as archived bytes, and decodes those bytes anew
 * on each privilegesValue call.
 */
#include "kiv/channel/model/channel_user_privileges_model.h"

#include "kiv/channel/model/archived_value.h"

namespace kiv {

const StoreObjectSchema& KivChannelUserPrivilegesModel::storeSchema() {
  // The bytes are optional because an answer without "results" is stored as a row with a key and a
  // null value.
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivChannelUserPrivilegesModel")
                                 .string("_id")
                                 .primaryKey("_id")
                                 .bytes("privileges")
                                 .optional()
                                 .build<KivChannelUserPrivilegesModel>());
  return schema;
}

std::optional<nlohmann::json> KivChannelUserPrivilegesModel::privilegesValue() const {
  auto bytes = privileges();
  if (!bytes) return std::nullopt;
  return unarchivedValue(*bytes);
}

}  // namespace kiv
