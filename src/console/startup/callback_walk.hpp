#pragma once
// The service callbacks of a dependency struct, found by walking its members. A dependency struct
// is an aggregate (public members, no constructors of its own); its member count is found at
// compile time and its members are reached by a structured binding. Each struct has a name list,
// MemberNames<T>, that must name every member in order: a member added to the struct and not to
// the list stops the build, so no callback escapes the start-up's wiring check.
//
//     template <> struct MemberNames<ExampleDeps> {
//         static constexpr std::string_view type = "ExampleDeps";
//         static constexpr MemberName members[] = {{"prefs"}, {"onSaved"}, {"makeEngine", "empty: the real one"}};
//     };
//
// Members of std::function type and core::Slot references (or pointers) are the callbacks; a
// member that is itself an aggregate with a name list is walked under "outer.inner"; every other
// member is data and skipped.
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/slot.hpp"

namespace orvanta::console {

struct MemberName {
    std::string_view name;
    // Why the start-up may leave the callback empty; a callback without a reason must be filled.
    std::string_view emptyBecause = {};
};

// Specialised for every struct the wiring check walks (see above).
template <class T>
struct MemberNames;

// An aggregate member that holds data only, with no name list of its own: say so here.
template <class T>
inline constexpr bool kHoldsNoCallbacks = false;

namespace aggregate {

namespace detail {

// Converts to a reference to anything, so it initialises any member, a reference member too.
struct AnyMember {
    template <class T>
    operator T&() const;
};

template <class T, std::size_t... I>
constexpr bool bracesWith(std::index_sequence<I...>) {
    return requires {
        T{(void(I), AnyMember{})...};
    };
}

// The most initialisers T{...} takes, searched downwards: fewer than up to the last reference
// member do not compile either.
template <class T, std::size_t K>
constexpr std::size_t largestBraceCount() {
    if constexpr (K == 0)
        return 0;
    else if constexpr (bracesWith<T>(std::make_index_sequence<K>{}))
        return K;
    else
        return largestBraceCount<T, K - 1>();
}

}  // namespace detail

inline constexpr std::size_t kMaxMembers = 32;

template <class T>
inline constexpr std::size_t memberCount = detail::largestBraceCount<T, kMaxMembers + 1>();

// The members of t as a tuple of references, in declaration order. A binding of N names to a
// struct of another member count does not compile.
// clang-format off
#define ORVANTA_M8 a, b, c, d, e, f, g, h
#define ORVANTA_M16 ORVANTA_M8, i, j, k, l, m, n, o, p
#define ORVANTA_M24 ORVANTA_M16, q, r, s, u, v, w, x, y
#define ORVANTA_M32 ORVANTA_M24, z, A, B, C, D, E, F, G
#define ORVANTA_TIE(...)              \
    {                                 \
        auto& [__VA_ARGS__] = t;      \
        return std::tie(__VA_ARGS__); \
    }
template <std::size_t N, class T>
constexpr auto tie(T& t) {
    static_assert(N >= 1 && N <= kMaxMembers, "add a case below for a struct of this many members");
    if constexpr (N == 1) ORVANTA_TIE(a)
    else if constexpr (N == 2) ORVANTA_TIE(a, b)
    else if constexpr (N == 3) ORVANTA_TIE(a, b, c)
    else if constexpr (N == 4) ORVANTA_TIE(a, b, c, d)
    else if constexpr (N == 5) ORVANTA_TIE(a, b, c, d, e)
    else if constexpr (N == 6) ORVANTA_TIE(a, b, c, d, e, f)
    else if constexpr (N == 7) ORVANTA_TIE(a, b, c, d, e, f, g)
    else if constexpr (N == 8) ORVANTA_TIE(ORVANTA_M8)
    else if constexpr (N == 9) ORVANTA_TIE(ORVANTA_M8, i)
    else if constexpr (N == 10) ORVANTA_TIE(ORVANTA_M8, i, j)
    else if constexpr (N == 11) ORVANTA_TIE(ORVANTA_M8, i, j, k)
    else if constexpr (N == 12) ORVANTA_TIE(ORVANTA_M8, i, j, k, l)
    else if constexpr (N == 13) ORVANTA_TIE(ORVANTA_M8, i, j, k, l, m)
    else if constexpr (N == 14) ORVANTA_TIE(ORVANTA_M8, i, j, k, l, m, n)
    else if constexpr (N == 15) ORVANTA_TIE(ORVANTA_M8, i, j, k, l, m, n, o)
    else if constexpr (N == 16) ORVANTA_TIE(ORVANTA_M16)
    else if constexpr (N == 17) ORVANTA_TIE(ORVANTA_M16, q)
    else if constexpr (N == 18) ORVANTA_TIE(ORVANTA_M16, q, r)
    else if constexpr (N == 19) ORVANTA_TIE(ORVANTA_M16, q, r, s)
    else if constexpr (N == 20) ORVANTA_TIE(ORVANTA_M16, q, r, s, u)
    else if constexpr (N == 21) ORVANTA_TIE(ORVANTA_M16, q, r, s, u, v)
    else if constexpr (N == 22) ORVANTA_TIE(ORVANTA_M16, q, r, s, u, v, w)
    else if constexpr (N == 23) ORVANTA_TIE(ORVANTA_M16, q, r, s, u, v, w, x)
    else if constexpr (N == 24) ORVANTA_TIE(ORVANTA_M24)
    else if constexpr (N == 25) ORVANTA_TIE(ORVANTA_M24, z)
    else if constexpr (N == 26) ORVANTA_TIE(ORVANTA_M24, z, A)
    else if constexpr (N == 27) ORVANTA_TIE(ORVANTA_M24, z, A, B)
    else if constexpr (N == 28) ORVANTA_TIE(ORVANTA_M24, z, A, B, C)
    else if constexpr (N == 29) ORVANTA_TIE(ORVANTA_M24, z, A, B, C, D)
    else if constexpr (N == 30) ORVANTA_TIE(ORVANTA_M24, z, A, B, C, D, E)
    else if constexpr (N == 31) ORVANTA_TIE(ORVANTA_M24, z, A, B, C, D, E, F)
    else ORVANTA_TIE(ORVANTA_M32)
}
#undef ORVANTA_TIE
#undef ORVANTA_M32
#undef ORVANTA_M24
#undef ORVANTA_M16
#undef ORVANTA_M8
// clang-format on

template <class T>
struct IsFunction : std::false_type {};
template <class F>
struct IsFunction<std::function<F>> : std::true_type {};
template <class T>
struct IsSlot : std::false_type {};
template <class F>
struct IsSlot<core::Slot<F>> : std::true_type {};

}  // namespace aggregate

// One callback found by the walk: its name ("Type.member"), whether it is filled, and why it may
// be empty (empty: it must be filled).
struct CallbackEntry {
    std::string name;
    std::function<bool()> filled;
    std::string_view emptyBecause;
};

// Appends the callbacks of deps to out. A std::function is judged as it is now (the struct is about
// to be moved into its object); a slot is judged when `filled` is called, so it must outlive out.
template <class T>
void listCallbacks(const T& deps, std::string_view prefix, std::vector<CallbackEntry>& out) {
    using Names = MemberNames<T>;
    static_assert(std::is_aggregate_v<T>, "a dependency struct is an aggregate");
    static_assert(
        requires { Names::members; }, "give the struct a MemberNames list (or, holding data only, kHoldsNoCallbacks)");
    constexpr std::size_t count = std::size(Names::members);
    static_assert(count == aggregate::memberCount<T>, "the struct's name list must name each of its members");
    std::apply(
        [&](const auto&... members) {
            std::size_t i = 0;
            auto visit = [&](const auto& member) {
                const MemberName& n = Names::members[i++];
                std::string name = std::string(prefix) + "." + std::string(n.name);
                using M = std::remove_cvref_t<decltype(member)>;
                if constexpr (aggregate::IsFunction<M>::value) {
                    out.push_back(
                        {std::move(name), [filled = static_cast<bool>(member)] { return filled; }, n.emptyBecause});
                } else if constexpr (aggregate::IsSlot<M>::value) {
                    out.push_back({std::move(name), [&member] { return !member.empty(); }, n.emptyBecause});
                } else if constexpr (std::is_pointer_v<M> &&
                                     aggregate::IsSlot<std::remove_cv_t<std::remove_pointer_t<M>>>::value) {
                    out.push_back(
                        {std::move(name), [slot = member] { return slot && !slot->empty(); }, n.emptyBecause});
                } else if constexpr (std::is_class_v<M> && std::is_aggregate_v<M> && !kHoldsNoCallbacks<M>) {
                    listCallbacks(member, name, out);
                }
            };
            (visit(members), ...);
        },
        aggregate::tie<count>(deps));
}

template <class T>
std::vector<CallbackEntry> listCallbacks(const T& deps) {
    std::vector<CallbackEntry> out;
    listCallbacks(deps, MemberNames<T>::type, out);
    return out;
}

}  // namespace orvanta::console
