#ifndef KIV_PLATFORM_STORE_STORE_PREDICATE_H_
#define KIV_PLATFORM_STORE_STORE_PREDICATE_H_

#include <memory>
#include <string>
#include <vector>

#include "kiv/platform/store/store_sort_descriptor.h"
#include "kiv/platform/store/store_value.h"

namespace kiv {

struct StoreObjectSchema;

// A filter on the rows of one class. Values are always bound SQL parameters, never
// pasted into the query text. Null semantics follow NSPredicate: every condition is
// true or false, never unknown, so
//   equal(p, v)       is false where p is none (and v is not none)
//   notEqual(p, v)    is true where p is none
//   NOT containsCaseInsensitive(p, t) is true where p is none
//   less/greater      are false where p is none
// equal(p, none) is isNull(p). containsCaseInsensitive folds case with Unicode rules
// (utf8proc) and treats % _ * ? as plain characters.
class StorePredicate {
 public:
  enum class Op {
    truePredicate,
    falsePredicate,
    equal,
    notEqual,
    less,
    lessOrEqual,
    greater,
    greaterOrEqual,
    in,
    isNull,
    isNotNull,
    containsCI,
    contains,
    and_,
    or_,
    not_
  };

  static StorePredicate alwaysTrue();
  static StorePredicate alwaysFalse();
  static StorePredicate equal(std::string property, StoreValue value);
  static StorePredicate notEqual(std::string property, StoreValue value);
  static StorePredicate less(std::string property, StoreValue value);
  static StorePredicate lessOrEqual(std::string property, StoreValue value);
  static StorePredicate greater(std::string property, StoreValue value);
  static StorePredicate greaterOrEqual(std::string property, StoreValue value);
  static StorePredicate in(std::string property, std::vector<StoreValue> values);
  static StorePredicate isNull(std::string property);
  static StorePredicate isNotNull(std::string property);
  static StorePredicate containsCaseInsensitive(std::string property, std::string text);
  static StorePredicate contains(std::string property, std::string text);  // case-sensitive
  static StorePredicate and_(std::vector<StorePredicate> operands);
  static StorePredicate or_(std::vector<StorePredicate> operands);
  static StorePredicate not_(StorePredicate operand);

  friend StorePredicate operator&&(StorePredicate a, StorePredicate b) {
    return and_({std::move(a), std::move(b)});
  }
  friend StorePredicate operator||(StorePredicate a, StorePredicate b) {
    return or_({std::move(a), std::move(b)});
  }
  friend StorePredicate operator!(StorePredicate a) { return not_(std::move(a)); }

  // SQL text with ? placeholders for `schema`'s table, appending the bound values.
  // Throws std::invalid_argument (a programming error) for a property the class lacks.
  std::string toSql(const StoreObjectSchema& schema, std::vector<StoreValue>& bindings) const;
  // Names of the properties the predicate reads.
  void collectProperties(std::vector<std::string>& names) const;

 private:
  struct Node {
    Op op = Op::truePredicate;
    std::string property;
    std::vector<StoreValue> values;
    std::vector<StorePredicate> operands;
  };
  explicit StorePredicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  static StorePredicate leaf(Op op, std::string property, std::vector<StoreValue> values);
  std::shared_ptr<const Node> node_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_PREDICATE_H_
