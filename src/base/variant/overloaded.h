// The overload set std::visit takes: one lambda per alternative, so a variant that gains an
// alternative no lambda takes fails to compile where it is visited.
#pragma once

namespace quillmark::base {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace quillmark::base
