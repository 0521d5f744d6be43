// The renderer's resource store: at most one value per type, owned by the renderer and
// reached by paint callbacks. Not synchronised itself: everyone holds the renderer's lock
// (Renderer::lock()) while touching it. Values live until replaced or until the store goes.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace deruruzo::renderer {

class ResourceStore {
  public:
    // Stores `value` as the one value of type T; an earlier one is released.
    template <class T>
    void insert(T value) {
        values_[std::type_index(typeid(T))] = std::make_unique<Holder<T>>(std::move(value));
    }

    template <class T>
    T* get() {
        const auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : &static_cast<Holder<T>&>(*it->second).value;
    }
    template <class T>
    const T* get() const {
        return const_cast<ResourceStore*>(this)->get<T>();
    }

    template <class T>
    void remove() {
        values_.erase(std::type_index(typeid(T)));
    }

    // Releases every value.
    void clear() { values_.clear(); }

  private:
    struct HolderBase {
        virtual ~HolderBase() = default;
    };
    template <class T>
    struct Holder final : HolderBase {
        explicit Holder(T v) : value(std::move(v)) {}
        T value;
    };

    std::unordered_map<std::type_index, std::unique_ptr<HolderBase>> values_;
};

}  // namespace deruruzo::renderer
