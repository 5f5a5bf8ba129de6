#ifndef KIV_PLATFORM_MEMORY_SHARED_ONLY_H_
#define KIV_PLATFORM_MEMORY_SHARED_ONLY_H_

namespace kiv {

// The first parameter of the constructors of a class T whose objects must always have a
// shared owner (they hand out shared_from_this() to keep themselves alive): only T can
// make a key, so the constructors stay public for std::make_shared while only T's own
// factory can call them. An object made on the stack or with new would throw
// std::bad_weak_ptr at its first request.
template <class T>
class SharedOnlyKey {
  friend T;
  SharedOnlyKey() = default;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_MEMORY_SHARED_ONLY_H_
