/*
 * Builds query conditions as a tree of nodes and turns the tree into an SQL expression. The
 * factories only record an operation with its property, values or operands; names are checked
 * against a schema when toSql walks the tree. Values never enter the SQL text: each becomes a ?
 * and is appended to the bindings in the same order, so the two must be used together. Comparisons
 * are written to give 0 or 1 for a NULL column, which keeps them right under a NOT.
 */
#include "kiv/platform/store/store_predicate.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "kiv/platform/store/store_schema.h"

namespace kiv {
namespace {

// Appends the parts in order; literal-plus-string chains trip a false -Wrestrict in
// g++ 12 at -O2 and above.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

// Names cannot be bound like values, so they go into the text, checked and quoted. The check
// matters because SQLite may take an unknown name in double quotes for a string literal instead of
// failing. A quote inside a name is doubled: a"b becomes "a""b".
std::string column(const StoreObjectSchema& schema, const std::string& name) {
  if (schema.indexOf(name) < 0) {
    throw std::invalid_argument("Property " + name + " is not part of " + schema.className);
  }
  std::string quoted = "\"";
  for (char c : name) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

// No schema is at hand here, so an unknown property is reported only by toSql, as an exception.
StorePredicate StorePredicate::leaf(Op op, std::string property, std::vector<StoreValue> values) {
  auto node = std::make_shared<Node>();
  node->op = op;
  node->property = std::move(property);
  node->values = std::move(values);
  return StorePredicate(std::move(node));
}

StorePredicate StorePredicate::alwaysTrue() { return leaf(Op::truePredicate, {}, {}); }
StorePredicate StorePredicate::alwaysFalse() { return leaf(Op::falsePredicate, {}, {}); }
StorePredicate StorePredicate::equal(std::string p, StoreValue v) {
  // A none turns into a NULL test, so an equal node always has a real value to bind.
  if (v.isNone()) return isNull(std::move(p));
  return leaf(Op::equal, std::move(p), {std::move(v)});
}
StorePredicate StorePredicate::notEqual(std::string p, StoreValue v) {
  if (v.isNone()) return isNotNull(std::move(p));
  return leaf(Op::notEqual, std::move(p), {std::move(v)});
}
StorePredicate StorePredicate::less(std::string p, StoreValue v) {
  return leaf(Op::less, std::move(p), {std::move(v)});
}
StorePredicate StorePredicate::lessOrEqual(std::string p, StoreValue v) {
  return leaf(Op::lessOrEqual, std::move(p), {std::move(v)});
}
StorePredicate StorePredicate::greater(std::string p, StoreValue v) {
  return leaf(Op::greater, std::move(p), {std::move(v)});
}
StorePredicate StorePredicate::greaterOrEqual(std::string p, StoreValue v) {
  return leaf(Op::greaterOrEqual, std::move(p), {std::move(v)});
}
// The list may be empty, which matches nothing, or hold a none, which matches NULL; toSql treats
// both apart.
StorePredicate StorePredicate::in(std::string p, std::vector<StoreValue> values) {
  return leaf(Op::in, std::move(p), std::move(values));
}
StorePredicate StorePredicate::isNull(std::string p) { return leaf(Op::isNull, std::move(p), {}); }
StorePredicate StorePredicate::isNotNull(std::string p) {
  return leaf(Op::isNotNull, std::move(p), {});
}
StorePredicate StorePredicate::containsCaseInsensitive(std::string p, std::string text) {
  return leaf(Op::containsCI, std::move(p), {StoreValue(std::move(text))});
}
StorePredicate StorePredicate::contains(std::string p, std::string text) {
  return leaf(Op::contains, std::move(p), {StoreValue(std::move(text))});
}
StorePredicate StorePredicate::and_(std::vector<StorePredicate> operands) {
  auto node = std::make_shared<Node>();
  node->op = Op::and_;
  node->operands = std::move(operands);
  return StorePredicate(std::move(node));
}
StorePredicate StorePredicate::or_(std::vector<StorePredicate> operands) {
  auto node = std::make_shared<Node>();
  node->op = Op::or_;
  node->operands = std::move(operands);
  return StorePredicate(std::move(node));
}
StorePredicate StorePredicate::not_(StorePredicate operand) {
  auto node = std::make_shared<Node>();
  node->op = Op::not_;
  node->operands.push_back(std::move(operand));
  return StorePredicate(std::move(node));
}

// Names come in tree order and may repeat. Constants and the and, or and not nodes have no
// property of their own and add none.
void StorePredicate::collectProperties(std::vector<std::string>& names) const {
  if (!node_->property.empty()) names.push_back(node_->property);
  for (const auto& operand : node_->operands) operand.collectProperties(names);
}

// Appends to the bindings without clearing them, so values for earlier parts of a statement may
// already be there. If an unknown name throws, some values may have been appended, so discard the
// bindings then.
std::string StorePredicate::toSql(const StoreObjectSchema& schema,
                                  std::vector<StoreValue>& bindings) const {
  const Node& n = *node_;
  auto compare = [&](const char* op) {
    std::string c = column(schema, n.property);
    bindings.push_back(n.values[0]);
    // Without the NULL test, a NULL column would make the comparison NULL, and so would its NOT,
    // and the row would match neither. With it, the comparison gives 0 and its NOT gives 1.
    return "(" + c + " IS NOT NULL AND " + c + " " + op + " ?)";
  };
  switch (n.op) {
    case Op::truePredicate:
      return "1";
    case Op::falsePredicate:
      return "0";
    case Op::equal:
      bindings.push_back(n.values[0]);
      return concat({"(", column(schema, n.property), " IS ?)"});
    case Op::notEqual:
      bindings.push_back(n.values[0]);
      // IS NOT also matches rows where the column is NULL, which <> would leave out.
      return concat({"(", column(schema, n.property), " IS NOT ?)"});
    case Op::less:
      return compare("<");
    case Op::lessOrEqual:
      return compare("<=");
    case Op::greater:
      return compare(">");
    case Op::greaterOrEqual:
      return compare(">=");
    case Op::in: {
      std::string c = column(schema, n.property);
      std::string list;
      bool matchesNone = false;
      for (const auto& v : n.values) {
        // A NULL inside IN (...) never matches, so a none is taken out of the list and tested on
        // its own. Values 1, none, 2 on column c give (("c" IS NOT NULL AND "c" IN (?,?)) OR "c"
        // IS NULL) with 1 and 2 bound.
        if (v.isNone()) {
          matchesNone = true;
          continue;
        }
        list += list.empty() ? "?" : ",?";
        bindings.push_back(v);
      }
      std::string sql =
          list.empty() ? "0" : concat({"(", c, " IS NOT NULL AND ", c, " IN (", list, "))"});
      if (matchesNone) sql = concat({"(", sql, " OR ", c, " IS NULL)"});
      return sql;
    }
    case Op::isNull:
      return concat({"(", column(schema, n.property), " IS NULL)"});
    case Op::isNotNull:
      return concat({"(", column(schema, n.property), " IS NOT NULL)"});
    case Op::containsCI:
      bindings.push_back(n.values[0]);
      // This function and kiv_contains are not built into SQLite, so the connection that runs the
      // SQL must have them registered.
      return concat({"kiv_contains_ci(", column(schema, n.property), ", ?)"});
    case Op::contains:
      bindings.push_back(n.values[0]);
      return concat({"kiv_contains(", column(schema, n.property), ", ?)"});
    case Op::and_:
    case Op::or_: {
      // With no operands, "and" is true and "or" is false, so adding an empty group of the same
      // kind changes nothing.
      if (n.operands.empty()) return n.op == Op::and_ ? "1" : "0";
      std::string sql = "(";
      for (size_t i = 0; i < n.operands.size(); ++i) {
        if (i) sql += n.op == Op::and_ ? " AND " : " OR ";
        // Operands append their values from left to right, matching the order of their
        // placeholders. An "and" of a = 1 and an empty "or" gives (("a" IS ?) AND 0).
        sql += n.operands[i].toSql(schema, bindings);
      }
      return sql + ")";
    }
    case Op::not_:
      return "(NOT " + n.operands[0].toSql(schema, bindings) + ")";
  }
  // An operation that no case handles matches no rows.
  return "0";
}

}  // namespace kiv
