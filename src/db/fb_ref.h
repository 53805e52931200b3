#pragma once
// One reference to an object of the Firebird client (statement, result
// set, metadata, attachment, transaction, blob, builder): released when
// the holder goes, on every path. Needs the object's full type only where
// a holder is destroyed or reset.
#include <utility>

namespace qen::fb {

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  ~Ref() { Reset(); }
  Ref(Ref&& other) noexcept : object_(other.Detach()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases the reference held (if any) and holds object instead.
  void Reset(T* object = nullptr) {
    if (object_) object_->release();
    object_ = object;
  }
  // Lets go without releasing: the client already ended the object (a
  // successful free, close, commit or detach releases it).
  T* Detach() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

}  // namespace qen::fb
