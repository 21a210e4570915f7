// The state a module keeps for one run, owned by a type of that module.
//
// A module that must remember something from one call to the next in a run
// (the packet writer's counters, the Message-ID history, the echomail
// writer's split serial) declares a type for it in its own files and takes
// the run's instance from the run context:
//
//   struct PacketWriterState { ... };                  // in the module
//   auto& state = gateway.moduleState.Get<PacketWriterState>();
//
// Only the module that names the type sees its state; the run context
// holds it without knowing it. Each run context starts with none (an
// instance is made, value-initialised, on the first Get), so tests that
// build a fresh context never share state.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace kelpie {

class ModuleStates {
 public:
  ModuleStates() = default;
  ModuleStates(const ModuleStates&) = delete;
  ModuleStates& operator=(const ModuleStates&) = delete;
  ModuleStates(ModuleStates&&) = default;
  ModuleStates& operator=(ModuleStates&&) = default;

  /// The run's instance of T, made on first use.
  template <class T>
  T& Get() {
    if (Slot* slot = FindSlot(&Key<T>::tag)) return *static_cast<T*>(slot->get());
    slots_.emplace_back(&Key<T>::tag,
                        Slot(new T{}, Deleter{[](void* state) { delete static_cast<T*>(state); }}));
    return *static_cast<T*>(slots_.back().second.get());
  }
  /// The run's instance of T, or null when none was made yet.
  template <class T>
  const T* Find() const {
    const Slot* slot = const_cast<ModuleStates*>(this)->FindSlot(&Key<T>::tag);
    return slot == nullptr ? nullptr : static_cast<const T*>(slot->get());
  }

 private:
  // A type's key is the address of its own constant: one per type, compared
  // as a pointer (a run holds a handful of states, looked up many times a
  // message).
  template <class T>
  struct Key {
    static constexpr char tag = 0;
  };
  struct Deleter {
    void (*destroy)(void*) = nullptr;
    void operator()(void* state) const { destroy(state); }
  };
  using Slot = std::unique_ptr<void, Deleter>;
  Slot* FindSlot(const void* key) {
    for (auto& [slotKey, slot] : slots_)
      if (slotKey == key) return &slot;
    return nullptr;
  }
  std::vector<std::pair<const void*, Slot>> slots_;
};

}  // namespace kelpie
