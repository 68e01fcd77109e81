#pragma once

// The notification rule of the state's observed properties: a write that
// changes the value by the type's own equality emits the change signal once;
// writing an equal value stores it silently.

#include <memory>
#include <utility>

namespace quillbrook {

template <class Owner, class T, class Signal>
bool assignNotifying(Owner* owner, T& field, T value, Signal signal) {
  if (field == value) {
    field = std::move(value);
    return false;
  }
  field = std::move(value);
  emit(owner->*signal)();
  return true;
}

// Shared values compare by what they point at; two nulls are equal.
template <class T>
bool samePointee(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (a == b)
    return true;
  if (!a || !b)
    return false;
  return *a == *b;
}

} // namespace quillbrook
