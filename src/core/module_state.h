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

#include <map>
#include <memory>
#include <typeindex>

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
    Slot& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = Slot(new T{}, Deleter{[](void* state) { delete static_cast<T*>(state); }});
    return *static_cast<T*>(slot.get());
  }
  /// The run's instance of T, or null when none was made yet.
  template <class T>
  const T* Find() const {
    auto found = slots_.find(std::type_index(typeid(T)));
    return found == slots_.end() ? nullptr : static_cast<const T*>(found->second.get());
  }

 private:
  struct Deleter {
    void (*destroy)(void*) = nullptr;
    void operator()(void* state) const { destroy(state); }
  };
  using Slot = std::unique_ptr<void, Deleter>;
  std::map<std::type_index, Slot> slots_;
};

}  // namespace kelpie
